"""Shared pieces of the benchmark: corpus loading, fresh inputs, builds, timing and the result table.

Every section module in bench/sections/ defines ``TITLE`` and ``run(bench)``. A section opens a case
with ``bench.case(title, data)``, adds rows with ``bench.slivr(...)`` (one row per build measured)
and ``bench.peer(...)``, and calls ``bench.measure()``, which times the rows and prints the table.

What a row's time covers is what a user pays:

- every timed call gets a fresh copy of the input (``fresh``): the module keeps the UTF-8 form of a
  str it has read, so a str chunked before would make every later call skip the encoding;
- an untimed call on another fresh copy runs just before each timed one, so that freeing the
  previous result does not land in the measurement;
- a slivr row is timed three ways: the call alone, the call plus reading every chunk's
  ``.content``, and the call plus reading ``.content`` and ``.metadata``. The peers return Python
  strings, so a peer row is its call alone and stands in all three columns;
- rows take turns within each round (a noisy neighbour slows them all alike); figures are medians
  over rounds, and ratios are medians of the ratios within each round.

With a baseline build (``--baseline DIR``, ``load_build``), every slivr row is measured for the
build on the import path ("after") and for the baseline ("before") side by side in the same rounds.
"""
from __future__ import annotations

import gc
import importlib.machinery
import importlib.util
import os
import statistics
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path
from types import ModuleType
from typing import Any, Callable, Iterable

ROOT = Path(__file__).resolve().parent.parent
CORPUS = Path(os.environ.get("SLIVR_CORPUS", ROOT.parent / "shared" / "corpus"))
MB = 1_000_000
MODES = ("call", "content", "metadata")
# The shortest timed sample (seconds) and the most calls one sample may hold; see Bench.measure.
SAMPLE = 0.1
MAX_CALLS = 25


def corpus_files(folder: str, suffixes: Iterable[str] | None = None) -> list[tuple[str, str]]:
    """(file name, text) for the files of one corpus folder, sorted by name, read as UTF-8."""
    path = CORPUS / folder
    if not path.is_dir():
        return []
    return [(f.name, f.read_text(encoding="utf-8", errors="replace")) for f in sorted(path.iterdir())
            if f.is_file() and (suffixes is None or f.suffix in suffixes)]


def corpus_texts(folder: str, suffixes: Iterable[str] | None = None) -> list[str]:
    """The texts of one corpus folder (sorted by name), read as UTF-8."""
    return [text for _, text in corpus_files(folder, suffixes)]


def scaled_text(texts: list[str], size: int) -> str:
    """`size` characters made by repeating the given texts."""
    joined = "\n\n".join(texts)
    reps = size // max(1, len(joined)) + 1
    return (joined * reps)[:size]


def ascii_text(text: str) -> str:
    """The text with every non-ASCII character replaced by "?": characters then equal bytes."""
    return text.encode("ascii", "replace").decode("ascii")


# ---------------------------------------------------------------------------------------------
# Inputs


def fresh(data: Any) -> Any:
    """An equal copy of `data` whose strings are new objects without a cached UTF-8 form.

    Concatenation and slicing build a new str from the characters alone; `"".join([s])` and
    `s[:]` would hand back `s` itself. Lists and tuples are copied element by element; anything
    else (numbers, paths as bytes) is returned as it is."""
    if isinstance(data, str):
        return (data + ".")[:-1] if data else ""
    if isinstance(data, list):
        return [fresh(x) for x in data]
    if isinstance(data, tuple):
        return tuple(fresh(x) for x in data)
    return data


def utf8_cached(text: str) -> bool:
    """Whether `text` holds a cached UTF-8 copy of itself. An ASCII str never does (its characters
    are their own UTF-8); the interpreter counts a non-ASCII str's cached copy in its size."""
    if text.isascii():
        return False
    return sys.getsizeof(text) != sys.getsizeof(fresh(text))


def size_of(data: Any) -> int:
    """UTF-8 bytes of the str or strs in `data`."""
    if isinstance(data, str):
        return len(data) if data.isascii() else len(data.encode("utf-8", "surrogatepass"))
    if isinstance(data, (list, tuple)):
        return sum(size_of(x) for x in data)
    return 0


# ---------------------------------------------------------------------------------------------
# Results


def documents(result: Any) -> Iterable[Any]:
    """The Documents of a result: a list of Documents or a list of such lists (strs are skipped:
    a peer's or the slicing floor's chunks are already Python strings)."""
    if isinstance(result, list):
        for item in result:
            if isinstance(item, list):
                yield from (x for x in item if not isinstance(x, str))
            elif not isinstance(item, str):
                yield item


def count_chunks(result: Any) -> int:
    if isinstance(result, list):
        return sum(len(x) if isinstance(x, list) else 1 for x in result)
    return 0


def read(result: Any, mode: str) -> None:
    """Reads what a user reads from the result: nothing, each chunk's content, or content and metadata."""
    if mode == "content":
        for doc in documents(result):
            doc.content
    elif mode == "metadata":
        for doc in documents(result):
            doc.content
            doc.metadata


# ---------------------------------------------------------------------------------------------
# Builds


def load_build(pkg_dir: str | Path) -> ModuleType:
    """Loads the slivr extension found in another build's `pkg` folder, next to the one imported
    as `slivr`, and returns it without registering it under that name.

    The module initialises through PyInit_slivr, so it must be loaded under the name "slivr";
    the interpreter records a single-phase module in sys.modules as it creates it, so the
    entry of the build on the import path is put back afterwards. Both copies keep their own
    types (each module's Document is its own class) and their own native state."""
    import slivr as current

    folder = Path(pkg_dir) / "slivr"
    candidates = sorted(folder.glob("__init__*.so")) or sorted(Path(pkg_dir).glob("slivr*.so"))
    if not candidates:
        raise FileNotFoundError(f"no slivr extension under {pkg_dir}")
    path = str(candidates[0].resolve())
    if Path(current.__file__).resolve() == Path(path):
        raise ValueError(f"{path} is the build already imported as slivr")
    loader = importlib.machinery.ExtensionFileLoader("slivr", path)
    found = importlib.util.spec_from_file_location("slivr", path, loader=loader)
    saved = sys.modules.get("slivr")
    try:
        module = importlib.util.module_from_spec(found)
        loader.exec_module(module)
    finally:
        if saved is not None:
            sys.modules["slivr"] = saved
        else:
            sys.modules.pop("slivr", None)
    return module


def check_side_by_side(after: ModuleType, before: ModuleType) -> None:
    """Both builds chunk the same text alike, each with its own Document class."""
    assert after is not before and after.Document is not before.Document
    text = fresh("One two three. Four five six.\n\nSeven eight nine ten. " * 40)
    a = after.RecursiveChunker(64, 16).chunk(text)
    b = before.RecursiveChunker(64, 16).chunk(fresh(text))
    assert all(isinstance(d, after.Document) and not isinstance(d, before.Document) for d in a)
    assert all(isinstance(d, before.Document) and not isinstance(d, after.Document) for d in b)
    assert [d.content for d in a] == [d.content for d in b] and len(a) > 1
    docs = before.CharacterChunker(20, 5).chunk_documents([before.Document(text, {"source": "x"})])
    assert docs and docs[0].metadata["source"] == "x"


# ---------------------------------------------------------------------------------------------
# The table


@dataclass
class Row:
    label: str
    call: Callable[[Any], Any]
    prepare: Callable[[Any], Any] | None = None
    reads: bool = True          # a slivr row returning Documents: timed in the three modes
    build: str = ""             # "after", "before" or "" (peers, or no baseline)
    key: str = ""               # the label without the build, pairing "after" with "before"
    note: str = ""
    times: dict[str, list[float]] = field(default_factory=dict)
    chunks: int = 0
    failed: str = ""
    peer: bool = False          # another library's row (bench.peer)

    def modes(self) -> tuple[str, ...]:
        return MODES if self.reads else ("call",)

    def run_once(self, data: Any, mode: str) -> tuple[float, Any]:
        seconds, results = self.run_sample(data, mode, 1)
        return seconds, results[0]

    def run_sample(self, data: Any, mode: str, calls: int) -> tuple[float, list]:
        """Seconds per call of `calls` calls in a row, each on its own fresh input; the results are
        held until the clock has stopped, so that freeing them is not timed."""
        args = [fresh(data) for _ in range(calls)]
        if self.prepare is not None:
            args = [self.prepare(a) for a in args]
        results = []
        t0 = time.perf_counter()
        for arg in args:
            result = self.call(arg)
            read(result, mode)
            results.append(result)
        return (time.perf_counter() - t0) / calls, results

    def median(self, mode: str) -> float:
        ts = self.times.get(mode if self.reads else "call")
        return statistics.median(ts) if ts else float("nan")

    def series(self, mode: str) -> list[float]:
        return self.times.get(mode if self.reads else "call", [])


class Bench:
    def __init__(self, memory: bool = False, baseline: ModuleType | None = None, quick: bool = False) -> None:
        import slivr

        self.memory = memory
        self.quick = quick
        self.builds: list[tuple[str, ModuleType]] = [("after", slivr), ("before", baseline)] if baseline \
            else [("", slivr)]
        self._rows: list[Row] = []
        self.section = self.section_title = ""   # the running section's name and TITLE, set by compare.py
        self.records: list[dict[str, Any]] = []   # every row measured, as `record` writes it
        self._title = ""
        self._data: Any = None
        self._size = 0

    # -- building a case

    def case(self, title: str, data: Any, size_bytes: int | None = None) -> None:
        """Opens a case on `data` (a str, or a list of strs). Rows added next run on fresh copies of it."""
        self._title, self._data = title, data
        self._size = size_of(data) if size_bytes is None else size_bytes
        self._rows = []

    def slivr(self, label: str, make: Callable[[ModuleType], Callable[[Any], Any]],
              prepare: Callable[[ModuleType, Any], Any] | None = None, reads: bool = True, note: str = "") -> None:
        """One row per build: `make(module)` returns the function timed on the (prepared) input;
        `prepare(module, data)` turns a fresh input into the call's argument, untimed."""
        for build, module in self.builds:
            name = f"{label} [{build}]" if build else label
            try:
                fn = make(module)
            except Exception as exc:  # a build that cannot make the row (an older one, say) is reported
                self._rows.append(Row(name, lambda d: None, reads=reads, build=build, key=label,
                                      failed=f"failed: {type(exc).__name__}: {str(exc)[:80]}"))
                continue
            prep = (lambda d, m=module: prepare(m, d)) if prepare is not None else None
            self._rows.append(Row(name, fn, prep, reads, build, label, note))

    def peer(self, label: str, fn: Callable[[Any], Any] | None, note: str = "") -> None:
        """A row whose call returns Python strings; None when the library is not installed (or,
        with a note, cannot run on this input)."""
        if fn is None:
            self._rows.append(Row(label, lambda d: None, reads=False, peer=True, key=label,
                                  failed=note or "not installed"))
        else:
            self._rows.append(Row(label, fn, reads=False, peer=True, key=label, note=note))

    # -- measuring

    def rounds_for(self, rounds: int | None) -> int:
        if rounds is not None:
            return rounds
        return 3 if self.quick else 7

    def measure(self, rounds: int | None = None, budget: float | None = None) -> dict[str, Row]:
        """Times every row of the case, the rows taking turns in each round, and prints the table.

        A call shorter than SAMPLE seconds is timed several times in a row (each call on its own
        fresh input) and the sample's time divided: a call of a few milliseconds is otherwise at
        the mercy of a single scheduler slice on a busy machine, while a longer sample takes its
        fair share of the processors, as the other rows of the round do."""
        rounds = self.rounds_for(rounds)
        budget = budget if budget is not None else (15.0 if self.quick else 120.0)
        rows = [r for r in self._rows if not r.failed]
        calls: dict[tuple[str, str], int] = {}
        started = time.perf_counter()
        for i in range(rounds):
            for row in rows:
                if row.failed:
                    continue
                for mode in row.modes():
                    try:
                        first, result = row.run_once(self._data, mode)   # untimed
                        del result
                        n = calls.setdefault((row.label, mode), max(1, min(MAX_CALLS, int(SAMPLE / max(first, 1e-6)))))
                        gc.collect()
                        seconds, results = row.run_sample(self._data, mode, n)
                    except Exception as exc:  # a peer failing on an input is reported, not fatal
                        row.failed = f"failed: {type(exc).__name__}: {str(exc)[:60]}"
                        break
                    row.chunks = count_chunks(results[0])
                    del results
                    row.times.setdefault(mode, []).append(seconds)
            if i + 1 >= 3 and time.perf_counter() - started > budget:
                break
        self._print()
        self.records.extend(self.record(row) for row in self._rows)
        return {r.label: r for r in self._rows}

    def record(self, row: Row) -> dict[str, Any]:
        """One row as data (compare.py --json): medians in seconds per mode (a peer has "call" only),
        the rounds behind them, and the case it belongs to."""
        return {"section": self.section, "section_title": self.section_title, "case": self._title,
                "bytes": self._size, "label": row.label, "key": row.key, "build": row.build, "peer": row.peer,
                "reads": row.reads, "note": row.note,
                "failed": row.failed, "chunks": row.chunks, "rounds": len(row.series("call")),
                "seconds": {m: row.median(m) for m in row.modes() if row.times.get(m)}}

    def write_json(self, path: Path, sections: list[str]) -> None:
        """Every row measured so far, with the machine and the date, as JSON (compare.py --json)."""
        import datetime
        import json
        import platform

        import slivr

        machine = {"cpu": cpu_model(), "cores": os.cpu_count(), "python": platform.python_version(),
                   "system": f"{platform.system()} {platform.release()}"}
        data = {"date": datetime.date.today().isoformat(), "machine": machine, "quick": self.quick,
                "sections": sections, "slivr": slivr.__file__, "rows": self.records}
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(json.dumps(data, indent=1, allow_nan=False) + "\n", encoding="utf-8")

    def ratio(self, a: Row, b: Row, mode_a: str = "content", mode_b: str = "content") -> float:
        """Median over rounds of a's time over b's time (rounds where both ran)."""
        pairs = list(zip(a.series(mode_a), b.series(mode_b)))
        return statistics.median(x / y for x, y in pairs) if pairs else float("nan")

    def _print(self) -> None:
        print(f"\n  {self._title}  ({self._size / MB:.1f} MB)")
        print(f"    {'library':<58} {'call s':>8} {'+content':>9} {'+meta':>8} {'MB/s':>8} "
              f"{'chunks':>8} {'x first':>8}" + (f" {'peak MB':>8}" if self.memory else ""))
        ok = [r for r in self._rows if not r.failed]
        first = ok[0] if ok else None
        for row in self._rows:
            if row.failed:
                print(f"    {row.label:<58} {row.failed}")
                continue
            cells = [row.median(m) for m in MODES] if row.reads else [row.median("call"), None, None]
            users = row.median("content")
            text = " ".join(f"{c:>8.4f}" if c is not None else f"{'':>8}" for c in cells[:1])
            text += " " + (f"{cells[1]:>9.4f}" if cells[1] is not None else f"{'':>9}")
            text += " " + (f"{cells[2]:>8.4f}" if cells[2] is not None else f"{'':>8}")
            line = (f"    {row.label:<58} {text} {self._size / MB / users:>8.1f} {row.chunks:>8} "
                    f"{self.ratio(row, first):>8.2f}")
            if self.memory:
                line += f" {self._peak(row):>8.1f}"
            print(line + (f"  {row.note}" if row.note else ""))
        for after in ok:
            if after.build != "after":
                continue
            before = next((r for r in ok if r.build == "before" and r.key == after.key), None)
            if before is not None:
                cells = ", ".join(f"{m} {self.ratio(before, after, m, m):.2f}x" for m in after.modes())
                print(f"    {'':<4}{after.key}: before / after = {cells}")

    def _peak(self, row: Row) -> float:
        return peak_rss_delta_mb(lambda: row.run_once(self._data, "metadata"))


def cpu_model() -> str:
    """The processor's model name from /proc/cpuinfo (the platform's name for it elsewhere)."""
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    import platform
    return platform.processor() or platform.machine()


def peak_rss_delta_mb(fn: Callable[[], object]) -> float:
    """Extra peak resident memory (MB) while running `fn` once, measured in a forked child."""
    import resource

    base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    pid = os.fork()
    if pid == 0:
        try:
            fn()
        finally:
            os._exit(0)
    _, _, usage = os.wait4(pid, 0)
    return max(0.0, (usage.ru_maxrss - base) / 1024.0)


def median_time(fn: Callable[[Any], object], data: Any, repeats: int = 5, budget: float = 20.0,
                mode: str = "content") -> float:
    """Median wall time of `fn` on fresh copies of `data`, reading the result as in `mode`, with an
    untimed call before each timed one (fewer runs when a run is slow). For the scaling checks,
    where one function meets inputs of several sizes rather than other libraries."""
    times = []
    start_all = time.perf_counter()
    for _ in range(repeats):
        result = fn(fresh(data))
        read(result, mode)
        del result
        gc.collect()
        arg = fresh(data)
        t0 = time.perf_counter()
        result = fn(arg)
        read(result, mode)
        times.append(time.perf_counter() - t0)
        del result
        if time.perf_counter() - start_all > budget:
            break
    return statistics.median(times)
