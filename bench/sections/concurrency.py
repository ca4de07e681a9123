"""Other Python threads while slivr works: how long a heartbeat thread is held up during a call.

A thread that wants to run every millisecond records how late it wakes while the main thread
chunks. Calls of `slivr` hold the interpreter lock for their whole native work; calls of
`slivr.extra` release it. During a parallel call the worker pool keeps every core busy, so the
heartbeat also waits for a processor, not only for the lock. The result is dropped after the
heartbeat stops: freeing tens of megabytes of chunks holds the lock in any library (a list of the
same chunks as strs takes as long), and it is not part of the call. semantic-text-splitter, whose
calls also release the lock, stands beside them on the batch (its single-text call takes about a
minute on the 16 MB input here, so that row is left out). Also: the
throughput of 4 Python threads chunking at once against one.
"""
from __future__ import annotations

import statistics
import threading
import time

from harness import MB, ascii_text, corpus_texts, scaled_text

TITLE = "Concurrency: heartbeat stalls during a call, and Python threads chunking at once"


def heartbeat_stall(call, arg, rounds: int = 5) -> float:
    """The longest gap, in ms, between the wake-ups of a 1 ms heartbeat during `call(arg)` (median over rounds)."""
    worst = []
    for _ in range(rounds):
        stop = threading.Event()
        gaps = []

        def beat():
            last = time.perf_counter()
            while not stop.is_set():
                time.sleep(0.001)
                now = time.perf_counter()
                gaps.append(now - last)
                last = now

        t = threading.Thread(target=beat)
        t.start()
        time.sleep(0.01)
        gaps.clear()
        result = call(arg)
        stop.set()
        t.join()
        del result
        worst.append(max(gaps) * 1e3 if gaps else float("nan"))
    return statistics.median(worst)


def threads_throughput(call, arg, threads: int, repeats: int = 4) -> float:
    """Calls per second of `threads` Python threads each making `repeats` calls."""
    def work():
        for _ in range(repeats):
            call(arg)

    start = time.perf_counter()
    pool = [threading.Thread(target=work) for _ in range(threads)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    return threads * repeats / (time.perf_counter() - start)


def run(bench) -> None:
    import slivr
    from slivr import extra

    prose = corpus_texts("prose") or ["The quick brown fox jumps over the lazy dog. " * 1000]
    texts = [ascii_text(scaled_text(prose, 100_000))[: 100_000] for _ in range(480)]
    one = ascii_text(scaled_text(prose, 16 * MB))
    for label, module in [("slivr", slivr), ("slivr.extra", extra)]:
        chunker = module.RecursiveChunker(1000, 200)
        start = time.perf_counter()
        chunker.par_chunk_texts(texts)
        call_ms = (time.perf_counter() - start) * 1e3
        stall = heartbeat_stall(chunker.par_chunk_texts, texts)
        print(f"  {label:<12} par_chunk_texts of {len(texts)} x 100 kB ({call_ms:5.1f} ms a call): "
              f"longest heartbeat gap {stall:6.1f} ms")
        start = time.perf_counter()
        chunker.chunk(one)
        call_ms = (time.perf_counter() - start) * 1e3
        stall = heartbeat_stall(chunker.chunk, one)
        print(f"  {label:<12} chunk() of 16 MB ({call_ms:5.1f} ms a call): longest heartbeat gap {stall:6.1f} ms")
        single = threads_throughput(chunker.chunk, one, 1)
        four = threads_throughput(chunker.chunk, one, 4)
        print(f"  {label:<12} chunk() of 16 MB from 4 Python threads: {four / single:4.2f}x the calls per second of one")
    try:
        from semantic_text_splitter import TextSplitter
    except ImportError:
        return
    peer = TextSplitter(1000, overlap=200)
    label = "semantic-text-splitter"
    start = time.perf_counter()
    peer.chunk_all(texts)
    call_ms = (time.perf_counter() - start) * 1e3
    stall = heartbeat_stall(peer.chunk_all, texts)
    print(f"  {label:<12} chunk_all of {len(texts)} x 100 kB ({call_ms:5.1f} ms a call): longest heartbeat gap {stall:6.1f} ms")
