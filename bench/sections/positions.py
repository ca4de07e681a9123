"""Chunk positions: what `slivr.extra.Positioned` costs over the same chunker's plain call.

Every chunker of slivr (default settings; QueryAwareChunker with a query; JsonChunker on JSON,
the others on prose) and slivr.extra.BalancedChunker, on the same input: the plain `chunk()`
call against `Positioned(chunker).chunk()`, which records each chunk's span on the chunker's own
cutting path, turns byte offsets into str indexes and adds "start_index" and "end_index". Both
with every chunk's content read, from a fresh input str each call. The two are timed in
alternation, round after round, and the cost is the median of the rounds' ratios. Times are the
calling thread's processor time (every call here runs on that thread), which other processes on
a shared machine disturb less than the clock on the wall.
"""
from __future__ import annotations

import statistics
import time

from harness import corpus_texts, fresh, read, scaled_text

TITLE = "Positions: Positioned(chunker) against the plain call, contents read"

SIZE = 512 * 1024


def chunkers():
    import slivr
    from slivr import extra

    made = {name: getattr(slivr, name)() for name in (
        "CharacterChunker", "RecursiveChunker", "WordChunker", "SentenceChunker", "ParagraphChunker",
        "TokenChunker", "MarkdownChunker", "CodeChunker", "HtmlChunker", "JsonChunker", "HierarchicalChunker",
        "SemanticChunker", "ContextualChunker", "PropositionChunker", "AgenticChunker")}
    made["QueryAwareChunker"] = slivr.QueryAwareChunker("the river and the valley")
    made["extra.BalancedChunker"] = extra.BalancedChunker(400, length="characters")
    return made


def timed(call, text: str) -> float:
    data = fresh(text)
    start = time.thread_time()
    read(call(data), "content")
    return time.thread_time() - start


def run(bench) -> None:
    from slivr import extra

    prose = scaled_text(corpus_texts("prose") or ["The quick brown fox jumps over the lazy dog. " * 100], SIZE)
    json_texts = corpus_texts("json", {".json"})
    json_text = max(json_texts, key=len) if json_texts else '{"a": [1, 2, 3]}'
    rounds = 3 if bench.quick else 9
    print(f"  prose: {len(prose):,} characters; JSON: {len(json_text):,} characters; {rounds} rounds")
    print(f"  {'chunker':<24} {'chunks':>7} {'plain ms':>9} {'positioned ms':>14} {'cost':>7}")
    costs = []
    for name, chunker in chunkers().items():
        text = json_text if name == "JsonChunker" else prose
        positioned = extra.Positioned(chunker)
        chunks = len(chunker.chunk(fresh(text)))
        plain_times, positioned_times, ratios = [], [], []
        for r in range(rounds):
            if r % 2:
                b = timed(positioned.chunk, text)
                a = timed(chunker.chunk, text)
            else:
                a = timed(chunker.chunk, text)
                b = timed(positioned.chunk, text)
            plain_times.append(a)
            positioned_times.append(b)
            ratios.append(b / a)
        cost = statistics.median(ratios) - 1
        costs.append(cost)
        print(f"  {name:<24} {chunks:>7} {statistics.median(plain_times) * 1e3:>9.2f} "
              f"{statistics.median(positioned_times) * 1e3:>14.2f} {cost * 100:>6.1f}%", flush=True)
    print(f"  median cost over the chunkers: {statistics.median(costs) * 100:.1f}%; "
          f"largest: {max(costs) * 100:.1f}%")
