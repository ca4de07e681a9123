"""CharacterChunker against plain slicing, and the parallel batch methods against the sequential one."""
from __future__ import annotations

from harness import MB, ascii_text, corpus_texts, scaled_text

TITLE = "CharacterChunker(1000, 200) and the batch methods"


def slicing(text: str) -> list[str]:
    return [text[i:i + 1000] for i in range(0, len(text), 800)]


def prose_ascii(size: int) -> str:
    # ASCII text, so that characters equal bytes and str slicing is the honest floor.
    prose = corpus_texts("prose") or ["The quick brown fox jumps over the lazy dog. " * 1000]
    return ascii_text(scaled_text(prose, size))


def floor_case(bench, size: int, rounds: int | None = None) -> dict:
    """chunk() on `size` bytes of ASCII prose against slicing the same windows in Python."""
    text = prose_ascii(size)
    bench.case(f"chunk() on {size / MB:.0f} MB of ASCII prose", text)
    bench.slivr("slivr CharacterChunker(1000, 200).chunk", lambda m: m.CharacterChunker(1000, 200).chunk)
    bench.peer("python slicing [t[i:i+1000] for i in range(0, n, 800)]", slicing,
               note="only slices: the floor for any chunker returning Python objects")
    return bench.measure(rounds)


def batch_case(bench, count: int, size: int, rounds: int | None = None) -> dict:
    """The batch methods on `count` texts of `size` bytes; chunk_documents is the one-thread reference."""
    text = prose_ascii(count * size)
    texts = [text[i:i + size] for i in range(0, count * size, size)]
    del text
    bench.case(f"{count} documents of {size // 1000} kB", texts)

    def as_documents(module, batch):
        return [module.Document(t, {"source": f"doc{i}"}) for i, t in enumerate(batch)]

    bench.slivr("slivr chunk_documents (one thread)", lambda m: m.CharacterChunker(1000, 200).chunk_documents,
                prepare=as_documents)
    bench.slivr("slivr par_chunk_documents", lambda m: m.CharacterChunker(1000, 200).par_chunk_documents,
                prepare=as_documents)
    bench.slivr("slivr par_chunk_texts", lambda m: m.CharacterChunker(1000, 200).par_chunk_texts)
    rows = bench.measure(rounds)
    for build, _ in bench.builds:
        suffix = f" [{build}]" if build else ""
        seq = rows[f"slivr chunk_documents (one thread){suffix}"]
        for par in ("par_chunk_documents", "par_chunk_texts"):
            row = rows[f"slivr {par}{suffix}"]
            print(f"    speed-up of {par} over chunk_documents{suffix}: "
                  f"chunk() {bench.ratio(seq, row, 'call', 'call'):.2f}x, "
                  f"contents read {bench.ratio(seq, row):.2f}x")
    return rows


def run(bench) -> None:
    floor_case(bench, 100 * MB if not bench.quick else 5 * MB, rounds=5 if not bench.quick else 3)

    multilingual = corpus_texts("multilingual")
    if multilingual:
        size = 20 * MB if not bench.quick else 2 * MB
        wide = scaled_text(multilingual, size)
        bench.case(f"chunk() on {size // MB} M characters of Chinese/Japanese/Russian", wide)
        bench.slivr("slivr CharacterChunker(1000, 200).chunk", lambda m: m.CharacterChunker(1000, 200).chunk)
        bench.peer("python slicing", slicing, note="1000 characters where slivr cuts 1000 bytes")
        bench.measure(5 if not bench.quick else 3)

    batch_case(bench, 1000 if not bench.quick else 100, 100_000)
