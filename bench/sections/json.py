"""JsonChunker against LangChain's RecursiveJsonSplitter, and its scaling on large arrays.

Both start from the JSON text: the peer works on parsed data, so json.loads runs inside its timing
(parsing is part of its job as it is of ours)."""
from __future__ import annotations

import json

from harness import corpus_files, median_time

TITLE = "JsonChunker(1500)"


def langchain_from_text():
    """LangChain's splitter as a function of the JSON text, or None when it is not installed."""
    try:
        from langchain_text_splitters import RecursiveJsonSplitter
    except ImportError:
        return None
    splitter = RecursiveJsonSplitter(max_chunk_size=1500)
    return lambda text: splitter.split_text(json.loads(text))


def corpus_cases(bench, rounds: int | None = None) -> list[tuple[str, dict]]:
    """One case per JSON file of the corpus; returns (file name, rows) of each."""
    peer = langchain_from_text()
    results = []
    for name, text in corpus_files("json", {".json"}):
        bench.case(name, text)
        bench.slivr("slivr JsonChunker(1500)", lambda m: m.JsonChunker(1500).chunk)
        try:
            json.loads(text)
            parsed = True
        except ValueError:
            parsed = False
        label = "langchain RecursiveJsonSplitter(max_chunk_size=1500)"
        if parsed or peer is None:
            bench.peer(label, peer, note="from text (json.loads timed); sizes in characters of compact JSON")
        else:
            bench.peer(label, None, note="not a single JSON value: slivr chunks it as text; the peer cannot")
        results.append((name, bench.measure(rounds if rounds is not None else (3 if bench.quick else 7))))
    return results


def run(bench) -> None:
    corpus_cases(bench)

    print("\n  scaling: top-level array of small objects (contents read)")
    times = []
    sizes = (10_000, 100_000) if bench.quick else (10_000, 100_000, 1_000_000)
    for build, module in bench.builds:
        chunk = module.JsonChunker(1500).chunk
        for n in sizes:
            text = json.dumps([{"id": i, "name": f"item {i}", "tags": ["a", "b"], "score": i / 7} for i in range(n)])
            times.append((build, n, median_time(chunk, text, repeats=3)))
    for build, _ in bench.builds:
        rows = [(n, t) for b, n, t in times if b == build]
        base_n, base_t = rows[0]
        for n, t in rows[1:]:
            print(f"    {build:<7} time per element at {n}: {t / n * 1e9:.0f} ns vs {base_t / base_n * 1e9:.0f} ns"
                  f" at {base_n} ({(t / n) / (base_t / base_n):.2f}x)")
