"""The structure-aware chunkers against their peers on the same inputs, and their scaling.

Markdown: MarkdownChunker(1000, 150) against LangChain's usual two-step pipeline (header splitter,
then recursive splitter at 1000/150), LlamaIndex's MarkdownNodeParser (sections only, no size
limit) and semantic-text-splitter's MarkdownSplitter (capacity 1000, overlap 150).
Code: CodeChunker("python") (1500 / 200 by default) against LangChain's Python-language recursive splitter.
HTML: HtmlChunker() (1200 / 150 by default) against LangChain's HTML-language recursive splitter.
Hierarchy: HierarchicalChunker(2000, 200, 400, 50) against LlamaIndex's HierarchicalNodeParser with
two sentence splitters at the same sizes, counting UTF-8 bytes (no model or tokenizer download).
The peers count characters where slivr counts bytes; the corpora are almost all ASCII.
"""
from __future__ import annotations

from harness import MB, corpus_texts, median_time, scaled_text

TITLE = "Structure-aware chunkers: Markdown, code, HTML, parent/child"


def rounds(bench) -> int:
    # The slivr rows take milliseconds on a shared machine: many rounds keep their medians steady.
    return 5 if bench.quick else 15


def each(fn):
    """Runs a per-text chunking function over every text."""
    return lambda texts: [fn(t) for t in texts]


def linear_check(label: str, chunk, base: str, factors=(1, 4, 16)) -> None:
    """Times `chunk` on the base text repeated 1, 4 and 16 times and prints the time per MB."""
    rows = []
    for factor in factors:
        text = scaled_text([base], len(base) * factor)
        seconds = median_time(chunk, text, repeats=9)
        rows.append((len(text.encode()), seconds))
    size0, t0 = rows[0]
    cells = ", ".join(f"{size / MB:.1f} MB {t / (size / MB) * 1000:.1f} ms/MB ({(t / size) / (t0 / size0):.2f}x)"
                      for size, t in rows)
    print(f"    scaling {label}: {cells}")


def markdown(bench) -> None:
    texts = corpus_texts("markdown", {".md"})
    if not texts:
        print("  (no markdown corpus)")
        return
    bench.case(f"{len(texts)} Markdown files", texts)
    bench.slivr("slivr MarkdownChunker(1000, 150)", lambda m: each(m.MarkdownChunker(1000, 150).chunk))
    bench.slivr("slivr MarkdownChunker.par_chunk_texts", lambda m: m.MarkdownChunker(1000, 150).par_chunk_texts)

    try:
        from langchain_text_splitters import MarkdownHeaderTextSplitter, RecursiveCharacterTextSplitter
        headers = [("#" * level, f"h{level}") for level in range(1, 7)]
        header_splitter = MarkdownHeaderTextSplitter(headers, strip_headers=False)
        recursive = RecursiveCharacterTextSplitter(chunk_size=1000, chunk_overlap=150)
        bench.peer("langchain header + recursive splitters",
                   lambda ts: [recursive.split_documents(header_splitter.split_text(t)) for t in ts], note="characters")
    except ImportError:
        bench.peer("langchain header + recursive splitters", None)

    try:
        from llama_index.core import Document as LlamaDocument
        from llama_index.core.node_parser import MarkdownNodeParser
        parser = MarkdownNodeParser()
        bench.peer("llama-index MarkdownNodeParser",
                   lambda ts: parser.get_nodes_from_documents([LlamaDocument(text=t) for t in ts]),
                   note="sections only: long ones are not re-split")
    except ImportError:
        bench.peer("llama-index MarkdownNodeParser", None)

    try:
        from semantic_text_splitter import MarkdownSplitter
        splitter = MarkdownSplitter((1000, 1000), overlap=150)
        bench.peer("semantic-text-splitter MarkdownSplitter", each(splitter.chunks),
                   note="Rust; characters; no heading metadata")
    except ImportError:
        bench.peer("semantic-text-splitter MarkdownSplitter", None)
    bench.measure(rounds(bench))

    for build, module in bench.builds:
        linear_check(f"MarkdownChunker {build}".strip(), module.MarkdownChunker(1000, 150).chunk, "\n\n".join(texts))


def code_peer():
    """LangChain's Python splitter at CodeChunker's default sizes (its own default is 4000 / 200)."""
    try:
        from langchain_text_splitters import Language, RecursiveCharacterTextSplitter
    except ImportError:
        return None
    return each(RecursiveCharacterTextSplitter.from_language(Language.PYTHON, chunk_size=1500,
                                                             chunk_overlap=200).split_text)


def html_peer():
    """LangChain's HTML splitter at HtmlChunker's default sizes."""
    try:
        from langchain_text_splitters import Language, RecursiveCharacterTextSplitter
    except ImportError:
        return None
    return each(RecursiveCharacterTextSplitter.from_language(Language.HTML, chunk_size=1200,
                                                             chunk_overlap=150).split_text)


def code_case(bench, n_rounds: int | None = None) -> dict | None:
    """CodeChunker("python") (defaults: 1500 / 200) on the corpus's Python files against LangChain."""
    texts = corpus_texts("code", {".py"})
    if not texts:
        print("  (no code corpus)")
        return None
    bench.case(f"{len(texts)} Python files", texts)
    bench.slivr('slivr CodeChunker("python")', lambda m: each(m.CodeChunker("python").chunk), note="1500 / 200")
    bench.peer("langchain from_language(PYTHON), 1500 / 200", code_peer(), note="characters")
    return bench.measure(n_rounds or rounds(bench))


def html_case(bench, n_rounds: int | None = None) -> dict | None:
    """HtmlChunker() (defaults: 1200 / 150) on the corpus's HTML pages against LangChain."""
    texts = corpus_texts("html", {".html"})
    if not texts:
        print("  (no html corpus)")
        return None
    bench.case(f"{len(texts)} HTML pages", texts)
    bench.slivr("slivr HtmlChunker()", lambda m: each(m.HtmlChunker().chunk), note="1200 / 150")
    bench.peer("langchain from_language(HTML), 1200 / 150", html_peer(), note="characters")
    return bench.measure(n_rounds or rounds(bench))


def code(bench) -> None:
    if code_case(bench):
        texts = corpus_texts("code", {".py"})
        for build, module in bench.builds:
            linear_check(f"CodeChunker {build}".strip(), module.CodeChunker("python").chunk, "\n\n".join(texts))


def html(bench) -> None:
    if html_case(bench):
        texts = corpus_texts("html", {".html"})
        for build, module in bench.builds:
            linear_check(f"HtmlChunker {build}".strip(), module.HtmlChunker().chunk, "\n".join(texts[:20]))


def hierarchy(bench) -> None:
    texts = corpus_texts("prose")
    if not texts:
        print("  (no prose corpus)")
        return
    bench.case(f"{len(texts)} prose files", texts)
    bench.slivr("slivr HierarchicalChunker.chunk", lambda m: each(m.HierarchicalChunker(2000, 200, 400, 50).chunk))
    bench.slivr("slivr HierarchicalChunker.chunk_tree",
                lambda m: each(m.HierarchicalChunker(2000, 200, 400, 50).chunk_tree), reads=False,
                note="dicts of strs: nothing more to read")
    try:
        from llama_index.core import Document as LlamaDocument
        from llama_index.core.node_parser import HierarchicalNodeParser, SentenceSplitter
        splitters = {"parent": SentenceSplitter(chunk_size=2000, chunk_overlap=200, tokenizer=str.encode),
                     "child": SentenceSplitter(chunk_size=400, chunk_overlap=50, tokenizer=str.encode)}
        parser = HierarchicalNodeParser.from_defaults(node_parser_ids=["parent", "child"], node_parser_map=splitters)
        bench.peer("llama-index HierarchicalNodeParser",
                   lambda ts: parser.get_nodes_from_documents([LlamaDocument(text=t) for t in ts]),
                   note="sentence splitters counting UTF-8 bytes")
    except ImportError:
        bench.peer("llama-index HierarchicalNodeParser", None)
    bench.measure(rounds(bench))
    for build, module in bench.builds:
        linear_check(f"HierarchicalChunker {build}".strip(), module.HierarchicalChunker(2000, 200, 400, 50).chunk,
                     "\n\n".join(texts[:40]))


def run(bench) -> None:
    markdown(bench)
    code(bench)
    html(bench)
    hierarchy(bench)
