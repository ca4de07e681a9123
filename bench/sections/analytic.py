"""The analytic chunkers (semantic, proposition, contextual, query-aware, agentic) against
SentenceChunker on the same inputs, and their scaling from 1 to 100 MB of prose.

No peer is measured here: the peers' semantic and agentic splitters call embedding or language
models, which these machines cannot reach; the reference is slivr's own SentenceChunker, which
splits the same sentences but scores nothing.
"""
from __future__ import annotations

from harness import MB, corpus_texts, median_time, scaled_text

TITLE = "Analytic chunkers, relative to SentenceChunker(3, 1)"


def chunkers(m) -> list[tuple[str, object]]:
    return [
        ("SentenceChunker(3, 1)", m.SentenceChunker(3, 1)),
        ("SemanticChunker()", m.SemanticChunker()),
        ("PropositionChunker()", m.PropositionChunker()),
        ("ContextualChunker()", m.ContextualChunker()),
        ("QueryAwareChunker('python function argument')", m.QueryAwareChunker("python function argument")),
        ("AgenticChunker()", m.AgenticChunker()),
        ("AgenticChunker(max_chars=10**9)", m.AgenticChunker(max_chars=10**9)),
    ]


def throughput(bench, label: str, text: str) -> None:
    bench.case(label, text)
    import slivr
    for i, (name, _) in enumerate(chunkers(slivr)):
        bench.slivr(name, lambda m, i=i: chunkers(m)[i][1].chunk)
    bench.measure(3 if bench.quick else 5)


def scaling(bench, prose: list[str]) -> None:
    print("\n  scaling on prose, contents read: seconds per size; 'ratio' is t(10x size) / (10 t(size)), "
          "1.00 = linear")
    sizes = (MB, 10 * MB) if bench.quick else (MB, 10 * MB, 100 * MB)
    texts = [scaled_text(prose, n) for n in sizes]
    print(f"    {'chunker':<57} " + " ".join(f"{n // MB:>5} MB" for n in sizes) + "   ratio 1->10  ratio 10->100")
    for build, module in bench.builds:
        for name, c in chunkers(module):
            times = [median_time(c.chunk, t, repeats={MB: 9, 10 * MB: 5}.get(len(t), 3)) for t in texts]
            ratios = [times[i + 1] / (10 * times[i]) for i in range(len(times) - 1)]
            label = f"{name} [{build}]" if build else name
            print(f"    {label:<57} " + " ".join(f"{t:>8.3f}" for t in times) +
                  "".join(f"  {r:>11.2f}" for r in ratios))


def run(bench) -> None:
    prose = corpus_texts("prose") or ["The quick brown fox jumps over the lazy dog. " * 1000]
    size = MB if bench.quick else 10 * MB
    throughput(bench, f"prose corpus, {size // MB} MB", scaled_text(prose, size))
    multilingual = corpus_texts("multilingual")
    if multilingual:
        text = "\n\n".join(multilingual)
        throughput(bench, "multilingual corpus (Chinese, Japanese, Russian)", text[:len(text) // 10] if bench.quick
                   else text)
    scaling(bench, prose)
