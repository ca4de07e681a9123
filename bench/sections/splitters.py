"""RecursiveChunker and SentenceChunker against the peer splitters, scaling and peak memory.

Every input is one text made by joining the files of a corpus folder. Prose, Markdown and code are
reduced to ASCII, so that characters equal bytes and a size of 1000 means the same to every library
(slivr counts bytes, the peers characters). On the multilingual text slivr's 1000 bytes hold about
a third as many characters as a peer's 1000 characters, so slivr makes about three times as many
chunks there. Peers that would fetch a tokenizer count characters or words instead (see each note).
"""
from __future__ import annotations

import json
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path
from typing import Callable

from harness import MB, ascii_text, corpus_texts, scaled_text

TITLE = "RecursiveChunker(1000, 200) and SentenceChunker against peer splitters"
FOLDERS = [("prose", True), ("markdown", True), ("code", True), ("multilingual", False)]


def folder_text(folder: str, ascii_only: bool) -> str:
    text = "\n\n".join(corpus_texts(folder))
    return ascii_text(text) if ascii_only else text


def optional_peer(build: Callable[[], Callable[[str], object]]) -> Callable[[str], object] | None:
    """A peer's split function, or None when the library is not installed."""
    try:
        return build()
    except ImportError:
        return None


def recursive_peers() -> list[tuple[str, Callable[[str], object] | None, str]]:
    def langchain():
        from langchain_text_splitters import RecursiveCharacterTextSplitter
        return RecursiveCharacterTextSplitter(chunk_size=1000, chunk_overlap=200).split_text

    def chonkie():
        from chonkie import RecursiveChunker
        return RecursiveChunker(tokenizer="character", chunk_size=1000).chunk

    def text_splitter():
        from semantic_text_splitter import TextSplitter
        return TextSplitter(1000, overlap=200).chunks

    def semchunk():
        import semchunk as sc
        chunker = sc.chunkerify(len, 1000)
        return lambda text: chunker(text, overlap=200)

    return [
        ("langchain RecursiveCharacterTextSplitter", optional_peer(langchain), "chunk_size=1000, chunk_overlap=200"),
        ("chonkie RecursiveChunker", optional_peer(chonkie), "character tokenizer, 1000; has no overlap"),
        ("semantic-text-splitter TextSplitter", optional_peer(text_splitter), "1000 characters, overlap 200"),
        ("semchunk", optional_peer(semchunk), "token counter len (characters), 1000, overlap 200"),
    ]


def sentence_peers() -> list[tuple[str, Callable[[str], object] | None, str]]:
    def chonkie():
        from chonkie import SentenceChunker
        return SentenceChunker(tokenizer="character", chunk_size=1000, chunk_overlap=200).chunk

    def llama_index():
        from llama_index.core.node_parser import SentenceSplitter
        return SentenceSplitter(chunk_size=200, chunk_overlap=40, tokenizer=str.split).split_text

    return [
        ("chonkie SentenceChunker", optional_peer(chonkie), "character tokenizer, 1000, overlap 200"),
        ("llama-index SentenceSplitter", optional_peer(llama_index),
         "words instead of tiktoken tokens: 200, overlap 40"),
    ]


def compare(bench, title: str, text: str, label: str, make, peers, rounds: int | None = None) -> dict:
    """One case: slivr's rows (`make(module)` gives the chunk function) against the given peers."""
    bench.case(title, text)
    bench.slivr(label, make)
    for name, peer, note in peers:
        bench.peer(name, peer, note)
    # The corpus inputs take milliseconds: many rounds keep the medians steady on a busy machine.
    return bench.measure(rounds if rounds is not None else (5 if bench.quick else 21))


def recursive_case(bench, folder: str, ascii_only: bool, peers=None, rounds: int | None = None) -> dict | None:
    """RecursiveChunker(1000, 200) on the joined files of one corpus folder against the peers."""
    text = folder_text(folder, ascii_only)
    if not text:
        print(f"\n  {folder}: corpus folder missing, skipped")
        return None
    return compare(bench, f"{folder}: recursive splitting, 1000 / 200", text, "slivr RecursiveChunker(1000, 200)",
                   lambda m: m.RecursiveChunker(1000, 200).chunk, recursive_peers() if peers is None else peers, rounds)


# The child processes import slivr from the import path, or load the build named by their last
# argument next to it (harness.load_build), so that a baseline build runs the same code.
CHILD_PRELUDE = """
import sys
sys.path.insert(0, {bench!r})
import slivr
from harness import load_build
if sys.argv[-1]:
    slivr = load_build(sys.argv[-1])
"""

# Times one chunker on the first `size` MB of a file in a fresh process, reading every chunk's
# content: the first call after a small warm-up (cold: the output lands in memory the process has
# never touched), then the median of three more calls (warm: the allocator may hand back the memory
# of the previous result), each after an untimed call.
CHILD = CHILD_PRELUDE + """
import statistics, time
from harness import fresh, read
path, size, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
with open(path, encoding="ascii") as f:
    text = f.read(size * 1_000_000)
chunk = {
    "recursive": slivr.RecursiveChunker(1000, 200).chunk,
    "sentence": slivr.SentenceChunker(3, 1).chunk,
    "slicing": lambda t: [t[i:i + 1000] for i in range(0, len(t), 800)],
}[kind]
read(chunk(text[:65536]), "content")
arg = fresh(text)
t0 = time.perf_counter(); result = chunk(arg); read(result, "content"); cold = time.perf_counter() - t0
del result
warm = []
for _ in range(3):
    read(chunk(fresh(text)), "content")
    arg = fresh(text)
    t0 = time.perf_counter(); result = chunk(arg); read(result, "content"); warm.append(time.perf_counter() - t0)
    del result
print(cold, statistics.median(warm))
"""


def child_run(code: str, *args: str) -> list[str]:
    bench_dir = str(Path(__file__).resolve().parent.parent)
    out = subprocess.run([sys.executable, "-c", code.replace("{bench!r}", repr(bench_dir)), *args], check=True,
                         capture_output=True, text=True, env=dict(os.environ))
    return out.stdout.split()


def scaling(path: str, kind: str, sizes=(1, 10, 100), rounds: int = 5, build: str = "") -> dict[int, tuple[float, float]]:
    """Median (cold, warm) milliseconds per MB for each size, contents read; sizes interleave within a round."""
    runs: dict[int, list[tuple[float, float]]] = {size: [] for size in sizes}
    for _ in range(rounds):
        for size in sizes:
            out = child_run(CHILD, path, str(size), kind, build)
            runs[size].append((float(out[0]) * 1000 / size, float(out[1]) * 1000 / size))
    return {size: (statistics.median(c for c, _ in r), statistics.median(w for _, w in r)) for size, r in runs.items()}


# Peak resident memory of one call on a whole file. The kernel's high-water mark is reset once the
# input exists, so that reading the file does not hide the peak of the call. `read` is "none" (the
# result list alone), "read" (every content read once and dropped, as the timings do) or "kept"
# (the contents kept in a list, as a user who embeds them does). Prints the peak above the level
# before the call, the whole process's peak, and the input size, in MB.
MEMORY_CHILD = CHILD_PRELUDE + """
import json

def status_kb(key):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(key + ":"))

path, kind, mode = sys.argv[1], sys.argv[2], sys.argv[3]
with open(path, encoding="ascii") as f:
    text = f.read()
chunker = slivr.RecursiveChunker(1000, 200) if kind == "recursive" else slivr.SentenceChunker(3, 1)
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
base = status_kb("VmRSS")
result = chunker.chunk(text)
if mode == "read":
    for doc in result:
        doc.content
elif mode == "kept":
    contents = [doc.content for doc in result]
print(json.dumps({"extra": (status_kb("VmHWM") - base) / 1024, "peak": status_kb("VmHWM") / 1024,
                  "base": base / 1024, "input": len(text) / 1e6, "chunks": len(result)}))
"""


def peak_memory(path: str, kind: str, mode: str, build: str = "") -> dict:
    return json.loads(" ".join(child_run(MEMORY_CHILD, path, kind, mode, build)))


def builds(bench) -> list[tuple[str, str]]:
    """(label, pkg folder or "" for the import path) of each build the bench measures."""
    if getattr(bench, "baseline_dir", None):
        return [("after", ""), ("before", bench.baseline_dir)]
    return [("", "")]


def run(bench) -> None:
    for folder, ascii_only in FOLDERS:
        recursive_case(bench, folder, ascii_only)
        text = folder_text(folder, ascii_only)
        if text:
            compare(bench, f"{folder}: sentence chunking", text, "slivr SentenceChunker(3, 1)",
                    lambda m: m.SentenceChunker(3, 1).chunk, sentence_peers())
    scaling_and_memory(bench)


def scaling_and_memory(bench) -> None:
    prose = corpus_texts("prose") or ["The quick brown fox jumps over the lazy dog. " * 1000]
    sizes = (1, 10) if bench.quick else (1, 10, 100)
    big = ascii_text(scaled_text(prose, sizes[-1] * MB))
    print(f"\n  scaling on prose, contents read: milliseconds per MB, medians of {3 if bench.quick else 5} "
          "fresh processes per size")
    print("  (time must grow linearly: per-MB figures within 10% of each other)")
    with tempfile.NamedTemporaryFile("w", encoding="ascii", suffix=".txt") as f:
        f.write(big)
        f.flush()
        del big
        # The slicing row writes as much output as the recursive chunker with plain Python slices:
        # what the memory system alone does to the per-MB time as the data outgrows the caches.
        kinds = [(k, f"{n} [{b}]" if b else n, d) for k, n in [("recursive", "RecursiveChunker(1000, 200)"),
                                                               ("sentence", "SentenceChunker(3, 1)")]
                 for b, d in builds(bench)] + [("slicing", "python t[i:i+1000], step 800", "")]
        for kind, name, build in kinds:
            rates = scaling(f.name, kind, sizes, rounds=3 if bench.quick else 5, build=build)
            for i, label in enumerate(["first call", "later calls"]):
                cells = "  ".join(f"{size:>3} MB: {r[i]:6.3f}" for size, r in rates.items())
                values = [r[i] for r in rates.values()]
                spread = max(values) / min(values) - 1
                print(f"    {name:<37} {label:<12} {cells}   spread {spread * 100:5.1f}%")

        print(f"\n  peak memory of one call on {sizes[-1]} MB of prose, above the process before the call")
        for kind, name in [("recursive", "RecursiveChunker(1000, 200)"), ("sentence", "SentenceChunker(3, 1)")]:
            for b, d in builds(bench):
                for mode in ("none", "kept"):
                    r = peak_memory(f.name, kind, mode, d)
                    label = f"{name} [{b}]" if b else name
                    print(f"    {label:<37} contents {mode:<5} {r['extra']:8.1f} MB = {r['extra'] / r['input']:.2f}x "
                          f"the input")
