"""Hostile inputs at n, 2n and 4n: time must grow linearly and memory with the input.

    python scripts/adversarial.py [--quick] [--family NAME ...] [--cap-mb 4096] [--timeout 60]

Every case (a family of hostile input and one chunker or call) runs once per size in a fresh child
process whose address space is capped (--cap-mb), so that a blow-up ends as MemoryError or a
signal rather than taking the machine down. The child builds the input, notes its peak resident
memory, times the call (the median of three runs when one is short) and reports the growth of its
peak resident memory, which is divided by the input's size. Time is the child's CPU time (all its
threads) unless --clock wall: the machines are shared, and their load swamps the wall time of a
call of a few milliseconds.

The base size n is the starting size of the case doubled until, judged from one call at the
starting size, a call should take --min-seconds (or n reaches the case's ceiling); n, 2n and 4n are
then timed. The table
shows t(2n)/t(n), t(4n)/t(2n) and the peak memory at 4n per input byte. A ratio over the limit is
measured once more and the smaller kept. The run fails (exit 1) when a time ratio exceeds 2.5
(5 for a family whose output grows with the square of its input), when a child dies by a signal or runs past --timeout, or when a call
raises (MemoryError included: at these sizes a linear algorithm stays far below the cap).

The "abort-check" family is different: it chunks an 84 MB document carrying a 1536-float list in
its metadata under a low cap (--abort-cap-mb) and passes when the call either succeeds or raises
MemoryError; only a death by signal fails it. --quick makes every size small (for the test suite;
its ratios mean little).
"""
from __future__ import annotations

import argparse
import json
import os
import random
import resource
import signal
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))

RATIO_LIMIT = 2.5
SHORT_CALL = 0.1  # seconds; shorter calls are timed three times


@dataclass(frozen=True)
class Case:
    family: str
    label: str  # the chunker or call
    # Builds the input of size n (untimed) and returns the timed call and the input's size in bytes.
    make: Callable[[int], tuple[Callable[[], object], int]]
    start: int  # smallest n tried
    ceiling: int  # n is not doubled beyond this while calibrating
    quick: int  # n under --quick
    fixed: bool = False  # n is not calibrated (sizes that grow exponentially, or one size only)
    # How the output grows with n: 2 for a family whose output text itself grows with n squared
    # (each proposition repeats a subject as long as the input), so that time may grow 4x a step.
    order: int = 1

    @property
    def key(self) -> str:
        return f"{self.family}/{self.label}"


# ---------------------------------------------------------------------------------------------
# Inputs


def utf8_size(text: str) -> int:
    return len(text.encode("utf-8", "surrogatepass"))


def python_size(value) -> int:
    """Bytes of the distinct Python objects reachable from `value` (shared ones counted once)."""
    seen, stack, total = set(), [value], 0
    while stack:
        v = stack.pop()
        if id(v) in seen:
            continue
        seen.add(id(v))
        total += sys.getsizeof(v)
        if isinstance(v, dict):
            stack.extend(v.keys())
            stack.extend(v.values())
        elif isinstance(v, (list, tuple)):
            stack.extend(v)
    return total


def repeat_to(unit: str, n: int) -> str:
    """`unit` repeated and cut to n characters."""
    return (unit * (n // len(unit) + 1))[:n]


def prose() -> str:
    samples = ROOT / "examples" / "samples"
    text = "\n\n".join(p.read_text(encoding="utf-8") for p in sorted(samples.glob("*.txt")) + sorted(samples.glob("*.md")))
    return text.encode("ascii", "replace").decode("ascii")


def fragments(n: int) -> str:
    import catalog

    rng = random.Random(n)
    # Lone surrogates cannot reach a chunker (the call fails while converting the str).
    pieces = [f for f in catalog.FRAGMENTS if not any("\ud800" <= c <= "\udfff" for c in f)]
    parts, size = [], 0
    while size < n:
        piece = rng.choice(pieces)
        parts.append(piece)
        size += len(piece)
    return "".join(parts)


def random_text(n: int, alphabet: str) -> str:
    rng = random.Random(n)
    return "".join(rng.choices(alphabet, k=n))


# One text family: a name and the text of about n characters.
TEXT_FAMILIES: dict[str, Callable[[int], str]] = {
    "prose": lambda n: repeat_to(prose(), n),
    "huge-word": lambda n: "x" * n,
    "white-space-run": lambda n: "start" + repeat_to(" \t\n\u3000", n) + "end",
    "punctuation-run": lambda n: "Yes" + repeat_to("?!.;,", n) + " no.",
    "blank-lines": lambda n: repeat_to("line\n\n\n\n", n),
    "cjk-no-spaces": lambda n: repeat_to("漢字仮名交じり文の段落", n),
    "tiny-sentences": lambda n: repeat_to(". ", n),
    "div-run": lambda n: repeat_to("<div>", n),
    "hash-run": lambda n: repeat_to("#", n),
    "bracket-run": lambda n: repeat_to("[", n),
    "fence-run": lambda n: repeat_to("```", n),
    "fence-lines": lambda n: repeat_to("```\n", n),
    "fuzz-fragments": fragments,
    "random-unicode": lambda n: random_text(n, "aé日😀 .\n" + "".join(map(chr, range(0x370, 0x3ff)))),
}


def chunker_for(name: str):
    import slivr

    cls = getattr(slivr, name)
    return cls("text chunk") if name == "QueryAwareChunker" else cls()


def text_case(family: str, name: str) -> Case:
    build = TEXT_FAMILIES[family]

    def make(n: int):
        chunker, text = chunker_for(name), build(n)
        return (lambda: chunker.chunk(text)), utf8_size(text)

    return Case(family, name, make, start=1 << 15, ceiling=1 << 23, quick=1 << 12)


def chunk_case(family: str, label: str, build_chunker, build_text, start, ceiling, quick, **kw) -> Case:
    def make(n: int):
        chunker, text = build_chunker(), build_text(n)
        return (lambda: chunker.chunk(text)), utf8_size(text)

    return Case(family, label, make, start, ceiling, quick, **kw)


def embedding_documents(method: str):
    def make(n: int):
        import slivr

        doc = slivr.Document(repeat_to("lorem ipsum dolor sit amet. ", n), {"embedding": [0.125] * 1536})
        chunker = slivr.CharacterChunker(1000, 0)
        call = getattr(chunker, method)
        return (lambda: call([doc])), len(doc)

    return make


def json_paths(n: int) -> str:
    k, m = n // 2, n // 12
    return '{"' + "k" * k + '": [' + ",".join(["[1,2]"] * m) + "]}"


def json_long_strings(n: int) -> str:
    return '{"' + "k" * n + '": [' + ",".join(['"' + "x" * 152 + '"'] * (n // 155)) + "]}"


def proposition_text(n: int) -> str:
    k = n // 4
    return "w " * k + "is big" + ", and is ok" * (k // 5) + "."


def query_prefix(n: int):
    import slivr

    query, text = "a" * n + "b", "a" * (2 * n)
    return (lambda: slivr.QueryAwareChunker(query).chunk(text)), utf8_size(query) + utf8_size(text)


def long_query(n: int):
    import slivr

    chunker, text = slivr.QueryAwareChunker("needle " * 30_000), repeat_to(prose(), n)
    return (lambda: chunker.chunk(text)), utf8_size(text)


def aliased_levels(n: int):
    import slivr

    level: list = [0]
    for _ in range(n):
        level = [level, level]
    metadata = {"k": level}
    return (lambda: slivr.Document("x", metadata)), python_size(metadata)


def aliased_rows(n: int):
    import slivr

    metadata = {"k": [list(range(1000))] * n}
    return (lambda: slivr.Document("x", metadata)), python_size(metadata)


def token_chunker():
    import slivr

    return slivr.TokenChunker()


def extra_chunkers() -> dict[str, Callable[[], object]]:
    """The extras' chunkers that count with a length function, and positions over a core chunker."""
    import slivr
    from slivr import extra

    return {
        "extra.BalancedChunker(400, characters)": lambda: extra.BalancedChunker(400, length="characters"),
        "extra.BalancedChunker(128, cl100k_base)": lambda: extra.BalancedChunker(128, length="cl100k_base"),
        "extra.RecursiveChunker(256, 32, cl100k_base)": lambda: extra.RecursiveChunker(256, 32, length="cl100k_base"),
        "extra.MarkdownChunker(500, 50, characters)": lambda: extra.MarkdownChunker(500, 50, length="characters"),
        "extra.Positioned(SentenceChunker)": lambda: extra.Positioned(slivr.SentenceChunker()),
    }


def cases() -> list[Case]:
    import catalog
    import slivr

    out = [
        chunk_case("long-line", "ContextualChunker", lambda: slivr.ContextualChunker(), lambda n: "word " * (n // 5),
                   1 << 16, 1 << 23, 1 << 12),
        Case("list-metadata", "CharacterChunker.chunk_documents", embedding_documents("chunk_documents"),
             1 << 18, 1 << 25, 1 << 14),
        Case("list-metadata", "CharacterChunker.par_chunk_documents", embedding_documents("par_chunk_documents"),
             1 << 18, 1 << 25, 1 << 14),
        chunk_case("heading-only", "MarkdownChunker", lambda: slivr.MarkdownChunker(), lambda n: "# " + "x" * n,
                   1 << 16, 1 << 24, 1 << 12),
        chunk_case("json-paths", "JsonChunker(11)", lambda: slivr.JsonChunker(11), json_paths,
                   1 << 14, 1 << 22, 1 << 11),
        chunk_case("json-long-strings", "JsonChunker(151)", lambda: slivr.JsonChunker(151), json_long_strings,
                   1 << 14, 1 << 22, 1 << 11),
        chunk_case("coordination", "PropositionChunker", lambda: slivr.PropositionChunker(), proposition_text,
                   1 << 12, 1 << 16, 1 << 11, order=2),
        Case("long-query", "QueryAwareChunker", long_query, 1 << 16, 1 << 23, 1 << 12),
        Case("query-prefix", "QueryAwareChunker", query_prefix, 1 << 12, 1 << 21, 1 << 9),
        Case("aliased-levels", "Document", aliased_levels, 8, 8, 4, fixed=True),
        Case("aliased-rows", "Document", aliased_rows, 1 << 8, 1 << 16, 1 << 4),
        chunk_case("one-letter", "TokenChunker", token_chunker, lambda n: "a" * n, 1 << 14, 1 << 23, 1 << 10),
        chunk_case("random-letters", "TokenChunker", token_chunker,
                   lambda n: random_text(n, "abcdefghijklmnopqrstuvwxyz"), 1 << 14, 1 << 23, 1 << 10),
    ]
    for family, build in TEXT_FAMILIES.items():
        out += [text_case(family, e.name) for e in catalog.present()]
        out += [chunk_case(family, label, make, build, 1 << 15, 1 << 23, 1 << 12)
                for label, make in extra_chunkers().items()]
    return out


ABORT_TEXT = "lorem ipsum dolor sit amet. " * 3_000_000  # 84 MB
ABORT_METHODS = ("chunk_documents", "par_chunk_documents")


# ---------------------------------------------------------------------------------------------
# The child


def memory_kib(field: str) -> int:
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field + ":"))


def reset_peak() -> None:
    """Makes the peak resident memory the current one, so that the transient copies made while
    building the input do not hide what the call itself needs."""
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


# The CPU time of the whole child (every thread) grows with the work the call does and hardly at
# all with the load of the machine, which on a shared machine swamps wall time of small calls.
CLOCKS = {"cpu": time.process_time, "wall": time.perf_counter}


def child(key: str, n: int, quick: bool, clock_name: str) -> dict:
    if key.startswith("abort-check/"):
        return abort_child(key.split(".")[-1], quick)
    case = next(c for c in cases() if c.key == key)
    call, size = case.make(n)
    clock = CLOCKS[clock_name]
    reset_peak()
    before = memory_kib("VmRSS")
    # Untimed first: every timed run then finds the memory it needs already mapped, as the short
    # calls' later runs would anyway.
    call()
    times = []
    while len(times) < (3 if not times or times[0] < SHORT_CALL else 1):
        started = clock()
        result = call()
        times.append(clock() - started)
        del result
    return {"seconds": statistics.median(times), "bytes": size, "peak_growth": (memory_kib("VmHWM") - before) * 1024}


def abort_child(method: str, quick: bool) -> dict:
    import slivr

    text = ABORT_TEXT[: len(ABORT_TEXT) // 16] if quick else ABORT_TEXT
    doc = slivr.Document(text, {"embedding": [0.125] * 1536})
    reset_peak()
    before = memory_kib("VmRSS")
    started = time.perf_counter()
    chunks = getattr(slivr.CharacterChunker(1000, 0), method)([doc])
    return {"seconds": time.perf_counter() - started, "bytes": len(doc), "chunks": len(chunks),
            "peak_growth": (memory_kib("VmHWM") - before) * 1024}


# glibc serves blocks of 32 MB and more with mmap and gives them back on free, so every call
# whose result crosses that size pays fresh page faults that a smaller call does not, which reads
# as a ratio of 5 to 10 on a linear call. Taking all memory from the heap and keeping it makes the
# timed runs comparable; peak memory is unaffected.
CHILD_ENV = {**os.environ, "GLIBC_TUNABLES": "glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=68719476736"}


def run_child(args, key: str, n: int, cap_mb: int) -> dict:
    """One child's report, or {"failure": ...} / {"error": ...} when it did not finish."""
    command = [sys.executable, __file__, "--child", key, str(n), "--cap-mb", str(cap_mb), "--clock", args.clock]
    command += ["--quick"] if args.quick else []
    try:
        proc = subprocess.run(command, capture_output=True, text=True, timeout=args.timeout, env=CHILD_ENV)
    except subprocess.TimeoutExpired:
        return {"failure": f"timeout at n={n}"}
    if proc.returncode < 0:
        last = proc.stderr.strip().splitlines()[-1:] or [""]
        return {"failure": f"{signal.Signals(-proc.returncode).name} at n={n}", "note": last[0][:160]}
    lines = proc.stdout.strip().splitlines()
    if proc.returncode != 0 or not lines:
        return {"failure": f"exit {proc.returncode} at n={n}: {proc.stderr.strip()[-300:]}"}
    return json.loads(lines[-1])


# ---------------------------------------------------------------------------------------------
# The parent


@dataclass
class Row:
    family: str
    label: str
    n: int = 0
    ratios: tuple[float, ...] = ()
    rss_per_byte: float | None = None
    status: str = "ok"
    failed: bool = False
    note: str = ""  # what a child that died wrote last


def measure(args, case: Case) -> Row:
    row = Row(case.family, case.label)
    n = row.n = case.quick if args.quick else case.start
    sizes: dict[int, dict] = {}

    def at(size: int) -> dict | None:
        if size not in sizes:
            sizes[size] = run_child(args, case.key, size, args.cap_mb)
        report = sizes[size]
        if "seconds" in report:
            return report
        row.status, row.failed = report.get("failure") or f"{report['error']} at n={size}", True
        row.note = report.get("note", "")
        return None

    if not (args.quick or case.fixed):
        # One probe, then straight to the size that should take --min-seconds if the call is
        # linear; a call that is not ends up slower than that, which the ratios then show.
        probe = at(n)
        if probe is None:
            return row
        while probe["seconds"] * n / case.start < args.min_seconds and n * 2 <= case.ceiling:
            n *= 2
    row.n = n
    reports = []
    for size in (n, 2 * n, 4 * n):
        report = at(size)
        if report is None:  # the first failure says enough; larger sizes would only take longer
            return row
        reports.append(report)
    limit = RATIO_LIMIT * 2 ** (case.order - 1)
    ratios = [b["seconds"] / max(a["seconds"], 1e-9) for a, b in zip(reports, reports[1:])]
    # A step over the limit is measured once more, both sizes afresh, and the smaller ratio kept:
    # a burst of load on a shared machine inflates one measurement, a superlinear call every one.
    for i, ratio in enumerate(ratios):
        if ratio > limit:
            again = [run_child(args, case.key, size, args.cap_mb) for size in (n << i, n << (i + 1))]
            if all("seconds" in r for r in again):
                ratios[i] = min(ratio, again[1]["seconds"] / max(again[0]["seconds"], 1e-9))
    row.ratios = tuple(ratios)
    row.rss_per_byte = reports[-1]["peak_growth"] / reports[-1]["bytes"]
    if max(row.ratios) > limit:
        row.status, row.failed = "SLOW", True
    return row


def abort_check(args, method: str) -> Row:
    row = Row("abort-check", f"CharacterChunker.{method}", n=len(ABORT_TEXT) // (16 if args.quick else 1))
    report = run_child(args, f"abort-check/CharacterChunker.{method}", row.n, args.abort_cap_mb)
    if "failure" in report:
        row.status, row.failed, row.note = report["failure"], True, report.get("note", "")
    elif "error" in report:
        row.status = "MemoryError (accepted)" if report["error"] == "MemoryError" else report["error"]
        row.failed = report["error"] != "MemoryError"
    else:
        row.rss_per_byte = report["peak_growth"] / report["bytes"]
    return row


def print_table(rows: list[Row], args) -> None:
    print(f"t: {args.clock} time, median of 3 runs under {SHORT_CALL} s; cap {args.cap_mb} MB (abort-check "
          f"{args.abort_cap_mb} MB); fail: time ratio > {RATIO_LIMIT}, a death by signal, a timeout or an exception")
    width = max([36] + [len(r.label) for r in rows])
    header = f"{'family':18} {'chunker':{width}} {'n':>9} {'t2n/tn':>7} {'t4n/t2n':>7} {'RSS/input':>9}  status"
    print(header)
    print("-" * len(header))
    for r in rows:
        ratios = [f"{x:7.2f}" for x in r.ratios] or [f"{'-':>7}"] * 2
        rss = f"{r.rss_per_byte:9.1f}" if r.rss_per_byte is not None else f"{'-':>9}"
        print(f"{r.family:18} {r.label:{width}} {r.n:>9} {ratios[0]} {ratios[1]} {rss}  {r.status}")
    failed = sum(r.failed for r in rows)
    print(f"{len(rows)} cases, {failed} failed")
    for r in rows:
        if r.note:
            print(f"  {r.family}/{r.label}: {r.note}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="small sizes, no calibration (for tests)")
    parser.add_argument("--family", nargs="*", help="run only these families")
    parser.add_argument("--cap-mb", type=int, default=4096, help="address-space cap of each child")
    parser.add_argument("--abort-cap-mb", type=int, default=1024, help="the cap of the abort-check family")
    parser.add_argument("--timeout", type=float, default=20.0, help="seconds one child may run")
    parser.add_argument("--min-seconds", type=float, default=0.01, help="the calibrated t(n) at least")
    parser.add_argument("--clock", choices=tuple(CLOCKS), default="cpu",
                        help="what t measures: the child's CPU time (default) or wall time")
    parser.add_argument("--list", action="store_true", help="print the family names and exit")
    parser.add_argument("--child", nargs=2, metavar=("CASE", "N"), help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.child:
        cap = args.cap_mb * 2**20
        resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
        try:
            report = child(args.child[0], int(args.child[1]), args.quick, args.clock)
        except MemoryError:
            report = {"error": "MemoryError"}
        except Exception as e:  # reported in the table; the parent decides
            report = {"error": f"{type(e).__name__}: {e}"[:200]}
        print(json.dumps(report))
        return 0

    all_cases = cases()
    families = list(dict.fromkeys(c.family for c in all_cases)) + ["abort-check"]
    if args.list:
        print("\n".join(families))
        return 0
    unknown = set(args.family or ()) - set(families)
    if unknown:
        parser.error(f"unknown families: {', '.join(sorted(unknown))}; --list shows them")
    wanted = set(args.family or families)
    rows = []
    for case in all_cases:
        if case.family in wanted:
            rows.append(measure(args, case))
            print(f"  {case.key}: {rows[-1].status}", file=sys.stderr, flush=True)
    if "abort-check" in wanted:
        rows += [abort_check(args, method) for method in ABORT_METHODS]
    print_table(rows, args)
    return 1 if any(r.failed for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
