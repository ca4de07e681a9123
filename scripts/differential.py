"""Differential dump: every chunker class, several settings, every corpus file and a few awkward
generated texts, through every way of calling it; two dumps made with two builds are compared.

    python scripts/differential.py [--out FILE] [--full] [--max-chars N] [--only CLASS ...]
    python scripts/differential.py --compare A B

The module is the one on the import path: run it with PYTHONPATH pointing at one build's `pkg`
folder, then at another's, and compare the two files.

Inputs: every text file of the corpus folder (../shared/corpus, or $SLIVR_CORPUS), each cut to its
first --max-chars characters (0 keeps whole files), grouped by folder, plus a group of generated
texts (CJK without spaces, emoji sequences, CRLF and lone CR line ends, very long words, combining
marks, unusual white space, deep JSON nesting) and a few edge inputs, each a group of its own
(empty, blank, one character, a lone surrogate). Settings: the defaults, the small `typical` arguments of tests/catalog.py, and a few
more per class (small sizes with overlap, so that many chunks come out).

Methods: `chunk` on every input; `chunk_documents` and `par_chunk_documents` on each group as
Documents carrying source metadata with nested values; `par_chunk_texts` on each group. An error
is an outcome like any other and is recorded as its type and message.

Each case is one JSON line: class, args, input, method, the number of chunks and the SHA-256 of
the canonical form of the result (contents, then each chunk's metadata as JSON with keys sorted at
every level: 1, 1.0 and True stay apart; a tuple reads as a list; a value JSON cannot hold reads
as its type and repr). --full also writes the contents and metadata themselves, so
that --compare can show the first chunk that differs. Metadata keys whose value legitimately varies
between calls (catalog.Entry.unstable_keys) are masked.
"""
from __future__ import annotations

import argparse
import hashlib
import json
import os
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))

import catalog  # noqa: E402
import slivr  # noqa: E402

CORPUS = Path(os.environ.get("SLIVR_CORPUS", ROOT.parent / "shared" / "corpus"))
TEXT_SUFFIXES = {".txt", ".rst", ".md", ".py", ".h", ".c", ".html", ".htm", ".json", ".js", ".ts", ".css", ".xml"}
MASK = "<masked>"

# Settings beyond the defaults and catalog's `typical`: small sizes with overlap, other languages
# and encodings, the optional arguments each class has.
EXTRA: dict[str, list[dict]] = {
    "RecursiveChunker": [{"chunk_size": 200, "overlap": 50},
                         {"chunk_size": 120, "overlap": 30, "separators": ["\n\n", ". ", " ", ""]}],
    "TokenChunker": [{"chunk_size": 64, "overlap": 16}, {"chunk_size": 100, "overlap": 10, "encoding": "o200k_base"}],
    "SentenceChunker": [{"sentences_per_chunk": 1, "overlap": 0},
                        {"sentences_per_chunk": 4, "overlap": 2, "max_characters": 150}],
    "ParagraphChunker": [{"paragraphs_per_chunk": 1, "overlap": 0}, {"paragraphs_per_chunk": 3, "overlap": 2}],
    "SemanticChunker": [{"percentile": 50.0, "min_size": 50, "max_size": 400}],
    "PropositionChunker": [{"propositions_per_chunk": 3, "overlap": 1}],
    "ContextualChunker": [{"chunk_size": 200, "overlap": 50, "max_context_chars": 100}],
    "QueryAwareChunker": [{"query": "error handling function", "hotspot_sentences": 3, "hotspot_overlap": 1,
                           "context_sentences": 2, "relevance_threshold": 0.1}],
    "AgenticChunker": [{"min_chars": 100, "max_chars": 400}],
    "HierarchicalChunker": [{"parent_size": 300, "parent_overlap": 30, "child_size": 80, "child_overlap": 20,
                             "include_parents": True}],
    "MarkdownChunker": [{"chunk_size": 200, "overlap": 40}],
    "CodeChunker": [{"language": "python", "chunk_size": 200, "overlap": 40},
                    {"language": "c", "chunk_size": 300, "overlap": 60},
                    {"language": "javascript", "chunk_size": 150, "overlap": 30}],
    "JsonChunker": [{"max_size": 300}, {"max_size": 800}],
    "HtmlChunker": [{"chunk_size": 200, "overlap": 40}],
    "CharacterChunker": [{"chunk_size": 100, "overlap": 30}, {"chunk_size": 1000, "overlap": 200}],
    "WordChunker": [{"chunk_size": 20, "overlap": 5}],
}


def settings(entry: catalog.Entry) -> list[dict]:
    out: list[dict] = []
    for kwargs in [{}, dict(entry.typical)] + EXTRA.get(entry.name, []):
        if kwargs not in out:
            out.append(kwargs)
    return out


# ---------------------------------------------------------------------------------------------
# Inputs


def generated_texts() -> list[tuple[str, str]]:
    """Awkward texts, the same on every run."""
    cjk = ("日本語のテキストです。これは二番目の文です。句読点なしで続く長い文字列" * 40 +
           "中文文本没有空格，这是第二句。韩国어 문장도 있습니다。" * 40)
    emoji = " ".join(["👩‍💻 emoji sequences 👨‍👩‍👧‍👦 and flags 🇯🇵🇫🇷, tones 👍🏽 and ❤️ selectors."] * 60)
    crlf = "".join(f"Line {i} ends with CRLF.\r\n" + ("\r\n" if i % 5 == 4 else "") for i in range(300))
    crlf += "".join(f"Old Mac line {i}.\r" for i in range(50)) + "Mixed\n\rends\r\n\n\r\r\n" * 20
    long_words = ("a" * 50_000 + " " + "b" * 30_000 + " short words here. " +
                  "https://example.com/" + "path/" * 2000 + " " + "漢" * 20_000)
    combining = ("e\u0301\u0302\u0303 Z\u0335\u0336\u0337a\u0338lgo te\u0300xt. " * 200 +
                 "\u1100\u1161\u11a8 " * 300)
    spaces = ("word\u00a0word\u2009thin\u200bzero-width\u3000ideographic\u2028line\u2029para\tTab\vvt\fff "
              "\u0085next. " * 150)
    nested = "[" * 400 + '"deep"' + "]" * 400
    json_text = json.dumps({"k\u00e9y": ["v\u00e4l", {"emoji": "😀", "n": [1, 2.5, None, True]}] * 200,
                            "nested": {"a": {"b": {"c": list(range(300))}}}}, ensure_ascii=False)
    markdown = ("# Title\n\n```python\nunterminated fence\n" + "## Heading ##\n\n| a | b |\n|---|\n" * 50 +
                "- item\n  - nested\n    - deeper\n" * 60)
    return [("gen/cjk", cjk), ("gen/emoji", emoji), ("gen/crlf", crlf), ("gen/long_words", long_words),
            ("gen/combining", combining), ("gen/spaces", spaces), ("gen/nested_json", nested),
            ("gen/json_unicode", json_text), ("gen/markdown", markdown)]


EDGE_TEXTS = [("edge/empty", ""), ("edge/blank", " \n\t\u3000 "), ("edge/one_char", "x"),
              ("edge/lone_surrogate", "before \ud800 after. More text here.")]


def corpus_groups(max_chars: int, only_files: int = 0) -> list[tuple[str, list[tuple[str, str]]]]:
    groups = []
    if CORPUS.is_dir():
        for folder in sorted(p for p in CORPUS.iterdir() if p.is_dir()):
            files = sorted(f for f in folder.iterdir() if f.is_file() and f.suffix.lower() in TEXT_SUFFIXES)
            if only_files:
                files = files[:only_files]
            items = []
            for f in files:
                text = f.read_text(encoding="utf-8", errors="replace")
                items.append((f"{folder.name}/{f.name}", text[:max_chars] if max_chars else text))
            if items:
                groups.append((folder.name, items))
    return groups


def source_metadata(name: str, i: int) -> dict:
    return {"source": name, "n": i, "meta": {"tags": ["a", "ü"], "inner": {"f": 2.5, "none": None, "ok": True}}}


# ---------------------------------------------------------------------------------------------
# Canonical form


def tag(value):
    """How a value JSON cannot hold is written: its type and repr."""
    return {"type": type(value).__name__, "repr": repr(value)}


def describe(docs, unstable: tuple[str, ...]) -> tuple[list[str], list]:
    contents, metadata = [], []
    for d in docs:
        contents.append(d.content)
        meta = d.metadata
        for key in unstable:
            if key in meta:
                meta[key] = MASK
        metadata.append(meta)
    return contents, metadata


def record(cls: str, args: dict, input_name: str, method: str, outcome, unstable, full: bool) -> dict:
    line = {"class": cls, "args": args, "input": input_name, "method": method}
    if isinstance(outcome, BaseException):
        line["error"] = f"{type(outcome).__name__}: {outcome}"
        return line
    contents, metadata = describe(outcome, unstable)
    types = sorted({type(d).__name__ for d in outcome})
    # The C encoder does the work: keys sorted at every level, 1 and 1.0 and True kept apart (a
    # tuple is written as a list); NaN and infinities are written as such.
    body = json.dumps([types, contents, metadata], ensure_ascii=False, sort_keys=True,
                      default=tag).encode("utf-8", "surrogatepass")
    line["chunks"] = len(contents)
    line["digest"] = hashlib.sha256(body).hexdigest()
    if full:
        line["contents"] = contents
        line["metadata"] = [json.dumps(m, sort_keys=True, ensure_ascii=False, default=tag) for m in metadata]
    return line


def attempt(fn, *args):
    try:
        return fn(*args)
    except Exception as exc:  # recorded as the case's outcome
        return exc


# ---------------------------------------------------------------------------------------------
# Dump


def dump(out: Path, full: bool, max_chars: int, only: list[str] | None, only_files: int = 0) -> int:
    # Each edge input is a group of its own, so that one failing input does not hide how the
    # batch methods treat the others.
    groups = corpus_groups(max_chars, only_files) + [("gen", generated_texts())]
    groups += [(name, [(name, text)]) for name, text in EDGE_TEXTS]
    entries = [e for e in catalog.present() if not only or e.name in only]
    cases = 0
    started = time.perf_counter()
    # JSON written with ensure_ascii=False may hold U+2028 and the like: only "\n" ends a line.
    with open(out, "w", encoding="utf-8", errors="surrogatepass", newline="\n") as f:
        header = {"module": slivr.__file__, "classes": [e.name for e in entries], "max_chars": max_chars,
                  "inputs": sum(len(items) for _, items in groups), "masked": {e.name: list(e.unstable_keys)
                                                                               for e in entries if e.unstable_keys}}
        f.write(json.dumps({"header": header}) + "\n")
        for entry in entries:
            t0 = time.perf_counter()
            for kwargs in settings(entry):
                chunker = entry.cls(**{**({"query": entry.typical["query"]} if "query" in entry.typical
                                          else {}), **kwargs})
                unstable = entry.unstable_keys
                lines = []
                for group, items in groups:
                    for name, text in items:
                        lines.append(record(entry.name, kwargs, name, "chunk", attempt(chunker.chunk, text),
                                            unstable, full))
                    texts = [t for _, t in items]
                    batch = attempt(chunker.par_chunk_texts, texts)
                    if isinstance(batch, BaseException) or len(batch) != len(items):
                        lines.append(record(entry.name, kwargs, f"{group}/*", "par_chunk_texts",
                                            batch if isinstance(batch, BaseException)
                                            else RuntimeError(f"{len(batch)} results for {len(items)} texts"),
                                            unstable, full))
                    else:
                        for (name, _), docs in zip(items, batch):
                            lines.append(record(entry.name, kwargs, name, "par_chunk_texts", docs, unstable, full))
                    for method in ("chunk_documents", "par_chunk_documents"):
                        docs = attempt(lambda: [slivr.Document(t, source_metadata(n, i))
                                                for i, (n, t) in enumerate(items)])
                        outcome = docs if isinstance(docs, BaseException) else attempt(getattr(chunker, method), docs)
                        lines.append(record(entry.name, kwargs, f"{group}/*", method, outcome, unstable, full))
                for line in lines:
                    f.write(json.dumps(line, ensure_ascii=False, sort_keys=True) + "\n")
                cases += len(lines)
            print(f"  {entry.name:<20} {len(settings(entry))} settings  {time.perf_counter() - t0:6.1f} s",
                  file=sys.stderr)
    print(f"{cases} cases in {time.perf_counter() - started:.1f} s -> {out}", file=sys.stderr)
    return cases


# ---------------------------------------------------------------------------------------------
# Compare


def load(path: str) -> tuple[dict, dict]:
    header, cases = {}, {}
    with open(path, encoding="utf-8", errors="surrogatepass", newline="\n") as f:
        for raw in f:
            line = json.loads(raw)
            if "header" in line:
                header = line["header"]
                continue
            key = (line["class"], json.dumps(line["args"], sort_keys=True), line["input"], line["method"])
            cases[key] = line
    return header, cases


def first_difference(a: dict, b: dict) -> str:
    if "contents" not in a or "contents" not in b:
        return ""
    for i, pair in enumerate(zip(a["contents"], b["contents"], a["metadata"], b["metadata"])):
        ca, cb, ma, mb = pair
        if ca != cb:
            return f"first difference at chunk {i}: content {ca[:80]!r} vs {cb[:80]!r}"
        if ma != mb:
            return f"first difference at chunk {i}: metadata {ma[:160]} vs {mb[:160]}"
    return "one result is a prefix of the other"


def compare(path_a: str, path_b: str, limit: int = 40) -> int:
    header_a, a = load(path_a)
    header_b, b = load(path_b)
    print(f"A: {path_a} ({len(a)} cases, module {header_a.get('module')})")
    print(f"B: {path_b} ({len(b)} cases, module {header_b.get('module')})")
    differences = []
    for key in sorted(set(a) | set(b)):
        if key not in a or key not in b:
            differences.append((key, f"only in {'A' if key in a else 'B'}"))
            continue
        x, y = a[key], b[key]
        if x.get("error") != y.get("error"):
            differences.append((key, f"outcome: {x.get('error') or str(x.get('chunks')) + ' chunks'} vs "
                                     f"{y.get('error') or str(y.get('chunks')) + ' chunks'}"))
        elif x.get("digest") != y.get("digest"):
            detail = first_difference(x, y)
            differences.append((key, f"{x['chunks']} vs {y['chunks']} chunks, digests differ" +
                                (f"; {detail}" if detail else " (rerun both with --full to see where)")))
    if header_a.get("max_chars") != header_b.get("max_chars"):
        print(f"note: the dumps cut inputs differently ({header_a.get('max_chars')} vs {header_b.get('max_chars')})")
    for key, what in differences[:limit]:
        cls, args, name, method = key
        print(f"  {cls}({args}) {method} on {name}: {what}")
    if len(differences) > limit:
        print(f"  ... and {len(differences) - limit} more")
    print(f"{len(differences)} differences in {len(set(a) | set(b))} cases")
    return 1 if differences else 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", default="differential.jsonl", help="dump file to write")
    parser.add_argument("--full", action="store_true", help="write contents and metadata, not only digests")
    parser.add_argument("--max-chars", type=int, default=6_000, help="characters kept of each corpus file (0: all)")
    parser.add_argument("--files-per-folder", type=int, default=0, help="only the first N files of each folder")
    parser.add_argument("--only", nargs="*", help="class names to run (default: all)")
    parser.add_argument("--compare", nargs=2, metavar=("A", "B"), help="compare two dumps instead")
    args = parser.parse_args()
    if args.compare:
        return compare(*args.compare)
    dump(Path(args.out), args.full, args.max_chars, args.only, args.files_per_folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
