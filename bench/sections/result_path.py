"""The result path: what a user pays to get chunk texts (and metadata) out as Python objects.

The rows come from the other sections (character, splitters, structure, json); this section runs
them at the sizes below and ends with one summary table, a column per build when a baseline is
given (python bench/compare.py result_path --baseline DIR). Every slivr figure has every chunk's
content read; the chunk()-only figure stands beside it where the row has one.

    CharacterChunker(1000, 200) on 50 MB of ASCII: time over the slicing floor
    RecursiveChunker(1000, 200) against LangChain's RecursiveCharacterTextSplitter(1000, 200)
    CodeChunker("python") and HtmlChunker() against LangChain's from_language at the same sizes
    JsonChunker(1500) against RecursiveJsonSplitter(max_chunk_size=1500), both from the JSON text
    RecursiveChunker time per MB at 100 MB over 10 MB (and the same for Python slicing)
    par_chunk_texts over chunk_documents on 1,000 texts of 100 kB (2 cores here)
    peak RSS over the input, SentenceChunker() on 200 MB in a child process
"""
from __future__ import annotations

import os
import statistics
import tempfile

from harness import MB
from sections import character, json as json_section, splitters, structure

TITLE = "Result path: chunk and read the contents, against the floor and the peers"


class Summary:
    """The summary table: one line per figure, one column per build."""

    def __init__(self, bench) -> None:
        self.bench = bench
        self.columns = [b or "slivr" for b, _ in bench.builds]
        self.lines: list[tuple[str, dict[str, str], str]] = []

    def add(self, label: str, values: dict[str, str], note: str = "") -> None:
        self.lines.append((label, values, note))

    def print(self) -> None:
        width = max(len(label) for label, _, _ in self.lines) if self.lines else 40
        print("\n  summary (medians of same-round ratios; a busy shared machine: figures move by 10-20%)")
        print(f"    {'figure':<{width}} " + " ".join(f"{c:>22}" for c in self.columns))
        for label, values, note in self.lines:
            print(f"    {label:<{width}} " + " ".join(f"{values.get(c, '-'):>22}" for c in self.columns) +
                  (f"  {note}" if note else ""))


def build_rows(rows: dict, key: str) -> dict[str, object]:
    """The rows of `key` by build column ("slivr" when there is no baseline)."""
    return {(r.build or "slivr"): r for r in rows.values() if r.key == key and not r.failed and r.reads}


def peer_row(rows: dict, prefix: str):
    return next((r for r in rows.values() if r.label.startswith(prefix) and not r.failed), None)


def floor(bench, summary: Summary, size: int) -> None:
    rows = character.floor_case(bench, size, rounds=3 if bench.quick else 7)
    slicing = peer_row(rows, "python slicing")
    values = {}
    for build, row in build_rows(rows, "slivr CharacterChunker(1000, 200).chunk").items():
        values[build] = (f"{bench.ratio(row, slicing):.2f}x "
                         f"(chunk {bench.ratio(row, slicing, 'call', 'call'):.2f}x)")
    summary.add(f"CharacterChunker / slicing floor, {size // MB} MB", values, "time ratio, contents read (chunk() alone)")


def peers(bench, summary: Summary) -> None:
    langchain = splitters.recursive_peers()[:1]
    rounds = 3 if bench.quick else 9
    for folder, ascii_only in splitters.FOLDERS:
        rows = splitters.recursive_case(bench, folder, ascii_only, peers=langchain, rounds=rounds)
        if rows is None:
            continue
        speed(bench, summary, rows, "slivr RecursiveChunker(1000, 200)", "langchain",
              f"RecursiveChunker vs LangChain, {folder}")
    rows = structure.code_case(bench, rounds)
    if rows:
        speed(bench, summary, rows, 'slivr CodeChunker("python")', "langchain", "CodeChunker vs from_language(PYTHON)")
    rows = structure.html_case(bench, rounds)
    if rows:
        speed(bench, summary, rows, "slivr HtmlChunker()", "langchain", "HtmlChunker vs from_language(HTML)")
    for name, rows in json_section.corpus_cases(bench, rounds):
        speed(bench, summary, rows, "slivr JsonChunker(1500)", "langchain", f"JsonChunker vs RecursiveJsonSplitter, {name}")


def speed(bench, summary: Summary, rows: dict, key: str, peer_prefix: str, label: str) -> None:
    peer = peer_row(rows, peer_prefix)
    if peer is None:
        why = next((r.failed for r in rows.values() if r.label.startswith(peer_prefix)), "")
        summary.add(label, {}, f"no peer figure: {why or 'not installed'}")
        return
    values = {build: f"{bench.ratio(peer, row):.1f}x (chunk {bench.ratio(peer, row, 'call', 'call'):.1f}x)"
              for build, row in build_rows(rows, key).items()}
    summary.add(label, values, "peer time / slivr time, contents read (chunk() alone)")


def scaling(bench, summary: Summary, small: int, large: int) -> None:
    text = character.prose_ascii(large)
    per_mb: dict[int, dict] = {}
    for size in (small, large):
        part = text[:size]
        bench.case(f"scaling: {size // MB} MB of ASCII prose", part)
        bench.slivr("slivr RecursiveChunker(1000, 200)", lambda m: m.RecursiveChunker(1000, 200).chunk)
        bench.peer("python slicing", character.slicing)
        del part
        per_mb[size] = bench.measure(3 if bench.quick or size == large else 5)
    del text
    factor = large / small
    values = {}
    for build, row in build_rows(per_mb[large], "slivr RecursiveChunker(1000, 200)").items():
        base = build_rows(per_mb[small], "slivr RecursiveChunker(1000, 200)")[build]
        values[build] = f"{row.median('content') / base.median('content') / factor:.2f}x " \
                        f"(chunk {row.median('call') / base.median('call') / factor:.2f}x)"
    slicing_large = peer_row(per_mb[large], "python slicing")
    slicing_small = peer_row(per_mb[small], "python slicing")
    note = (f"per-MB time at {large // MB} MB / at {small // MB} MB; Python slicing: "
            f"{slicing_large.median('call') / slicing_small.median('call') / factor:.2f}x")
    summary.add(f"RecursiveChunker per MB, {large // MB} MB vs {small // MB} MB", values, note)


def batch(bench, summary: Summary, count: int) -> None:
    rows = character.batch_case(bench, count, 100_000, rounds=3 if bench.quick else 7)
    values = {}
    for build, seq in build_rows(rows, "slivr chunk_documents (one thread)").items():
        par = build_rows(rows, "slivr par_chunk_texts")[build]
        values[build] = (f"{bench.ratio(seq, par):.2f}x "
                         f"(chunk {bench.ratio(seq, par, 'call', 'call'):.2f}x)")
    summary.add(f"par_chunk_texts speed-up over chunk_documents, {count} x 100 kB", values,
                f"contents read (chunk() alone); {os.cpu_count()} cores")


def memory(bench, summary: Summary, size: int, rounds: int) -> None:
    text = character.prose_ascii(size)
    with tempfile.NamedTemporaryFile("w", encoding="ascii", suffix=".txt") as f:
        f.write(text)
        f.flush()
        del text
        results: dict[tuple[str, str], list[dict]] = {}
        for _ in range(rounds):
            for build, folder in splitters.builds(bench):
                for mode in ("none", "read", "kept"):
                    results.setdefault((build or "slivr", mode), []).append(
                        splitters.peak_memory(f.name, "sentence", mode, folder))
    print(f"\n  peak memory, SentenceChunker() on {size // MB} MB of ASCII prose, one child process per figure"
          f" (median of {rounds})")
    for mode, label in [("none", "result held, nothing read"), ("read", "every content read once"),
                        ("kept", "contents kept in a list")]:
        values = {}
        for build in summary.columns:
            runs = results[(build, mode)]
            peak = statistics.median(r["peak"] for r in runs)
            extra = statistics.median(r["extra"] for r in runs)
            size_mb = runs[0]["input"]
            print(f"    {build:<7} {label:<28} peak {peak:8.1f} MB, {extra:8.1f} MB above the level before the call,"
                  f" input {size_mb:.1f} MB, {runs[0]['chunks']} chunks")
            values[build] = f"{peak / size_mb:.2f}x (+{extra / size_mb:.2f}x)"
        summary.add(f"peak RSS / input, SentenceChunker {size // MB} MB, {mode}", values,
                    "whole process (call's own rise above the level before it)")


def run(bench) -> None:
    summary = Summary(bench)
    quick = bench.quick
    floor(bench, summary, 5 * MB if quick else 50 * MB)
    peers(bench, summary)
    scaling(bench, summary, 1 * MB if quick else 10 * MB, 10 * MB if quick else 100 * MB)
    batch(bench, summary, 100 if quick else 1000)
    memory(bench, summary, 20 * MB if quick else 200 * MB, 1 if quick else 3)
    summary.print()
