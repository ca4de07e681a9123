"""Budget census over the corpus: the chunkers of slivr.extra with sizes counted by a length function.

    python scripts/budget_census.py [--max-chars N] [--quick]

Two checks, over every text file of the corpus folder (../shared/corpus, or $SLIVR_CORPUS):

1. Budgets. Each chunker of slivr.extra that takes ``length=`` runs with sizes counted in
   characters, in tokens of cl100k_base and o200k_base, and by a Python callable (whitespace-separated
   words), at a small and a large size, with overlap. Every chunk is measured again independently of
   slivr (``len``, tiktoken's encoder, the callable) and compared with its budget: the chunk size
   (for HierarchicalChunker the parent or child size by the chunk's "chunk_type"; for
   ContextualChunker the body after the context). A chunk over its budget is counted as "uncuttable"
   when it is a single character (the finest piece the splitters cut to), otherwise as a fault.
2. Bytes. The same chunkers with ``length="bytes"`` against the core chunkers of the same settings,
   through ``chunk`` on every file and ``par_chunk_documents`` on each folder: contents and
   metadata must be identical.

Exit status 1 when a fault or a difference is found.
"""
from __future__ import annotations

import argparse
import os
import sys
import time
from collections.abc import Callable
from pathlib import Path

import slivr
from slivr import extra

ROOT = Path(__file__).resolve().parent.parent
CORPUS = Path(os.environ.get("SLIVR_CORPUS", ROOT.parent / "shared" / "corpus"))
TEXT_SUFFIXES = {".txt", ".md", ".py", ".rs", ".js", ".ts", ".go", ".java", ".c", ".cpp", ".html", ".htm", ".json"}


def corpus_files(max_chars: int) -> dict[str, list[tuple[str, str]]]:
    groups: dict[str, list[tuple[str, str]]] = {}
    for path in sorted(CORPUS.rglob("*")):
        if path.is_file() and path.suffix.lower() in TEXT_SUFFIXES:
            text = path.read_text(encoding="utf-8", errors="replace")
            groups.setdefault(path.parent.name, []).append((path.name, text[:max_chars] if max_chars else text))
    return groups


def words(s: str) -> int:
    return len(s.split())


def measures() -> dict[str, tuple[object, Callable[[str], int]]]:
    sys.path.insert(0, str(ROOT / "tests"))
    import tiktoken_reference  # tiktoken's encoders built offline from the vocabulary files

    cl100k = tiktoken_reference.encoding("cl100k_base")
    o200k = tiktoken_reference.encoding("o200k_base")
    return {
        "characters": ("characters", len),
        "cl100k_base": ("cl100k_base", lambda s: len(cl100k.encode_ordinary(s))),
        "o200k_base": ("o200k_base", lambda s: len(o200k.encode_ordinary(s))),
        "callable": (words, words),
    }


def body(doc: slivr.Document) -> str:
    prefix = f"[Context: {doc.metadata['context']}]\n\n"
    assert doc.content.startswith(prefix), doc.content[:80]
    return doc.content[len(prefix):]


# name -> (build(size, overlap, length), budget of a chunk, text of a chunk that the budget covers)
Budget = Callable[[slivr.Document, int], int]
CHUNKERS: dict[str, tuple[Callable[..., object], Budget, Callable[[slivr.Document], str]]] = {
    "RecursiveChunker": (lambda n, o, ln: extra.RecursiveChunker(n, o, length=ln), lambda d, n: n, lambda d: d.content),
    "MarkdownChunker": (lambda n, o, ln: extra.MarkdownChunker(n, o, length=ln), lambda d, n: n, lambda d: d.content),
    "CodeChunker": (lambda n, o, ln: extra.CodeChunker("python", n, o, length=ln), lambda d, n: n, lambda d: d.content),
    "HtmlChunker": (lambda n, o, ln: extra.HtmlChunker(n, o, length=ln), lambda d, n: n, lambda d: d.content),
    "HierarchicalChunker": (
        lambda n, o, ln: extra.HierarchicalChunker(4 * n, 4 * o, n, o, length=ln),
        lambda d, n: 4 * n if d.metadata["chunk_type"] == "parent" else n,
        lambda d: d.content,
    ),
    "ContextualChunker": (lambda n, o, ln: extra.ContextualChunker(n, o, length=ln), lambda d, n: n, body),
    "BalancedChunker": (lambda n, o, ln: extra.BalancedChunker(n, o, length=ln), lambda d, n: n, lambda d: d.content),
}

# The core chunker of the same settings, for the byte check.
CORE: dict[str, Callable[[int, int], object]] = {
    "RecursiveChunker": lambda n, o: slivr.RecursiveChunker(n, o),
    "MarkdownChunker": lambda n, o: slivr.MarkdownChunker(n, o),
    "CodeChunker": lambda n, o: slivr.CodeChunker("python", n, o),
    "HtmlChunker": lambda n, o: slivr.HtmlChunker(n, o),
    "HierarchicalChunker": lambda n, o: slivr.HierarchicalChunker(4 * n, 4 * o, n, o),
    "ContextualChunker": lambda n, o: slivr.ContextualChunker(n, o),
}


def census(groups: dict[str, list[tuple[str, str]]], sizes: list[tuple[int, int]]) -> int:
    faults = 0
    print(f"{'chunker':<20} {'length':<12} {'size':>9} {'chunks':>8} {'over':>6} {'uncuttable':>10} {'max/budget':>10}")
    for length_name, (length, measure) in measures().items():
        for name, (build, budget_of, measured_text) in CHUNKERS.items():
            for size, overlap in sizes:
                if length_name in ("cl100k_base", "o200k_base", "callable"):
                    size, overlap = max(size // 4, 2), overlap // 4
                chunker = build(size, overlap, length)
                chunks = over = uncuttable = 0
                worst = 0.0
                for files in groups.values():
                    for _, text in files:
                        if not text.strip():
                            continue
                        for doc in chunker.chunk(text):  # type: ignore[attr-defined]
                            chunks += 1
                            piece = measured_text(doc)
                            budget = budget_of(doc, size)
                            m = measure(piece)
                            worst = max(worst, m / budget)
                            if m > budget:
                                over += 1
                                if len(piece) == 1:
                                    uncuttable += 1
                                else:
                                    faults += 1
                                    if faults <= 5:
                                        print(f"  over budget: {name} {length_name} {size}: {m} > {budget}: {piece[:60]!r}")
                print(f"{name:<20} {length_name:<12} {f'{size}/{overlap}':>9} {chunks:>8} {over:>6} {uncuttable:>10} "
                      f"{worst:>10.3f}", flush=True)
    return faults


def key(docs: list[slivr.Document]) -> list[tuple[str, dict[str, object]]]:
    return [(d.content, d.metadata) for d in docs]


def byte_check(groups: dict[str, list[tuple[str, str]]], sizes: list[tuple[int, int]]) -> int:
    differences = cases = 0
    for name, core_of in CORE.items():
        build = CHUNKERS[name][0]
        for size, overlap in sizes:
            core, mine = core_of(size, overlap), build(size, overlap, "bytes")
            for files in groups.values():
                for _, text in files:
                    cases += 1
                    try:
                        expected: object = key(core.chunk(text))  # type: ignore[attr-defined]
                    except ValueError as e:
                        expected = repr(e)
                    try:
                        got: object = key(mine.chunk(text))  # type: ignore[attr-defined]
                    except ValueError as e:
                        got = repr(e)
                    differences += expected != got
                docs = [slivr.Document(t, {"source": f}) for f, t in files if t.strip()]
                cases += 1
                differences += key(core.par_chunk_documents(docs)) != key(mine.par_chunk_documents(docs))  # type: ignore[attr-defined]
    print(f"bytes: {cases - differences} of {cases} cases identical to the core chunkers")
    return differences


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--max-chars", type=int, default=0, help="cut every file to its first N characters (0: whole)")
    parser.add_argument("--quick", action="store_true", help="one size, files cut to 3,000 characters")
    args = parser.parse_args()
    groups = corpus_files(3_000 if args.quick else args.max_chars)
    total = sum(len(t) for files in groups.values() for _, t in files)
    print(f"corpus: {sum(len(f) for f in groups.values())} files, {total:,} characters")
    sizes = [(256, 32)] if args.quick else [(128, 16), (512, 64), (2000, 200)]
    start = time.perf_counter()
    faults = census(groups, sizes)
    differences = byte_check(groups, sizes)
    print(f"faults: {faults}, differences: {differences} ({time.perf_counter() - start:.0f} s)")
    return 1 if faults or differences else 0


if __name__ == "__main__":
    sys.exit(main())
