"""slivr.langchain: slivr chunkers as LangChain text splitters, alone and inside LCEL chains."""
from __future__ import annotations

import asyncio
import datetime
import functools

import pytest

import slivr
from framework_texts import CHUNKERS, METADATA, TEXTS, assert_source_span, expected_chunks

pytest.importorskip("langchain_text_splitters")
from langchain_core.documents import Document as LCDocument  # noqa: E402
from langchain_core.runnables import RunnableLambda  # noqa: E402
from langchain_text_splitters import Language, RecursiveCharacterTextSplitter  # noqa: E402

from slivr.langchain import SlivrTextSplitter  # noqa: E402


def lc_sources():
    return [LCDocument(page_content=t, metadata=dict(m)) for t, m in zip(TEXTS, METADATA)] + \
        [LCDocument(page_content="  \n ", metadata={"source": "blank.txt"})]


def splitting_chain(splitter):
    """Load, split, keep (source, text): the splitter is one step of an LCEL chain."""
    load = RunnableLambda(lambda names: [d for d in lc_sources() if d.metadata["source"] in names])
    split = RunnableLambda(splitter.transform_documents, afunc=splitter.atransform_documents)
    return load | split | RunnableLambda(lambda docs: [(d.metadata["source"], d.page_content) for d in docs])


@pytest.mark.parametrize("make", CHUNKERS)
def test_lcel_chain_with_slivr_in_place_of_the_recursive_splitter(make):
    names = [m["source"] for m in METADATA] + ["blank.txt"]
    # The chain as written for LangChain's own splitter, then with slivr's in that step.
    baseline = splitting_chain(RecursiveCharacterTextSplitter(chunk_size=300, chunk_overlap=60)).invoke(names)
    assert {source for source, _ in baseline} == {m["source"] for m in METADATA}

    chunker = make()
    chain = splitting_chain(SlivrTextSplitter(chunker))
    expected = [(m["source"], content) for m, chunks in zip(METADATA, expected_chunks(chunker, TEXTS))
                for content, _, _, _ in chunks]
    assert chain.invoke(names) == expected
    assert asyncio.run(chain.ainvoke(names)) == expected
    assert chain.batch([names[:1], names[1:]]) == [
        [e for e in expected if e[0] == names[0]], [e for e in expected if e[0] != names[0]]]


@pytest.mark.parametrize("make", CHUNKERS)
@pytest.mark.parametrize("add_start_index", [False, True])
def test_text_splitter_methods_give_slivr_chunks_and_spans(make, add_start_index):
    chunker = make()
    splitter = SlivrTextSplitter(chunker, add_start_index=add_start_index)
    expected = expected_chunks(chunker, TEXTS)

    for text, chunks in zip(TEXTS, expected):
        assert splitter.split_text(text) == [content for content, _, _, _ in chunks]
    assert splitter.split_text(" \n") == []

    def check(docs):
        rows = [(i, content, m, start, end) for i, chunks in enumerate(expected) for content, m, start, end in chunks]
        assert [d.page_content for d in docs] == [r[1] for r in rows]
        for d, (i, content, m, start, end) in zip(docs, rows):
            spans = {"start_index": start, "end_index": end} if add_start_index else {}
            assert d.metadata == {**m, "doc_index": i, **METADATA[i], **spans}
            if add_start_index:
                assert_source_span(TEXTS[i], d.metadata["start_index"], d.metadata["end_index"], d.page_content)
                if not isinstance(chunker, (slivr.SentenceChunker, slivr.WordChunker)):
                    start = d.metadata["start_index"]
                    assert TEXTS[i][start:start + len(content)] == content

    sources = lc_sources()
    check(splitter.split_documents(sources))
    check(splitter.create_documents(TEXTS, METADATA))
    check(splitter.transform_documents(sources))
    check(asyncio.run(splitter.atransform_documents(sources)))
    assert [d.metadata for d in sources] == [*METADATA, {"source": "blank.txt"}]


@pytest.mark.parametrize("add_start_index", [False, True])
def test_source_metadata_wins_clashes_and_is_copied_whole(add_start_index):
    when = datetime.date(2024, 5, 1)
    mine = {"length": "long", "chunk_index": "intro", "doc_index": "D7", "start_index": -1,
            "when": when, "tags": ["a"]}
    source = LCDocument(page_content="First sentence here. Second one there. Third.", metadata=mine)
    docs = SlivrTextSplitter(slivr.SentenceChunker(1, 0), add_start_index=add_start_index).split_documents([source])

    assert [d.page_content for d in docs] == ["First sentence here.", "Second one there.", "Third."]
    for d in docs:
        m = d.metadata
        assert (m["length"], m["chunk_index"], m["doc_index"], m["tags"]) == ("long", "intro", "D7", ["a"])
        assert type(m["when"]) is datetime.date and m["when"] == when   # any value, not only JSON ones
        assert m["sentence_count"] == 1
    # Only the positions asked for replace a key of the source.
    assert [d.metadata["start_index"] for d in docs] == ([0, 21, 39] if add_start_index else [-1, -1, -1])
    docs[0].metadata["tags"].append("b")
    assert mine["tags"] == ["a"] and docs[1].metadata["tags"] == ["a"]


@pytest.mark.parametrize("kwargs, message", [
    ({"chunk_size": 500}, "chunk_size"),
    ({"chunk_overlap": 10, "length_function": len}, "chunk_overlap, length_function"),
    ({"strip_whitespace": False}, "strip_whitespace"),
])
def test_sizing_arguments_are_refused_not_ignored(kwargs, message):
    with pytest.raises(TypeError, match=f"sizes from the slivr chunker, not {message}"):
        SlivrTextSplitter(slivr.RecursiveChunker(), **kwargs)


def test_only_slivr_chunkers_are_taken():
    with pytest.raises(TypeError, match="slivr chunker"):
        SlivrTextSplitter(RecursiveCharacterTextSplitter())
    with pytest.raises(ValueError, match="2 texts but 1 metadata"):
        SlivrTextSplitter(slivr.RecursiveChunker()).create_documents(["a", "b"], [{}])


class WordTokenizer:
    """A stand-in for a Hugging Face tokenizer: one token per word."""

    def tokenize(self, text):
        return text.split()


@functools.cache
def tiktoken_count(name):
    import tiktoken_reference

    encoding = tiktoken_reference.encoding(name)
    return lambda text: len(encoding.encode(text, disallowed_special=()))


@pytest.mark.parametrize("make, measure, budget", [
    (lambda: SlivrTextSplitter.from_recursive(200, 40), len, 200),
    (lambda: SlivrTextSplitter.from_recursive(200, 0, separators=[". ", " ", ""], length="bytes"),
     lambda t: len(t.encode()), 200),
    (lambda: SlivrTextSplitter.from_tiktoken_encoder(model_name="gpt-4o", chunk_size=40, chunk_overlap=8),
     lambda t: tiktoken_count("o200k_base")(t), 40),
    (lambda: SlivrTextSplitter.from_tiktoken_encoder("cl100k_base", chunk_size=60, chunk_overlap=0),
     lambda t: tiktoken_count("cl100k_base")(t), 60),
    (lambda: SlivrTextSplitter.from_huggingface_tokenizer(WordTokenizer(), chunk_size=25, chunk_overlap=5),
     lambda t: len(t.split()), 25),
    (lambda: SlivrTextSplitter.from_markdown(300, 30), len, 300),
    (lambda: SlivrTextSplitter.from_code(Language.PYTHON, 300, 30), len, 300),
])
def test_from_constructors_keep_their_budget(make, measure, budget):
    splitter = make()
    chunks = [c for text in TEXTS for c in splitter.split_text(text)]
    assert len(chunks) > len(TEXTS)
    over = [c for c in chunks if measure(c) > budget and len(c) > 1]
    assert not over, over[:2]


def test_from_constructors_choose_the_chunker():
    md = SlivrTextSplitter.from_markdown(200, 0).create_documents(["# A\n\nText.\n\n## B\n\nMore."])
    assert [d.metadata["header_path"] for d in md] == ["A", "A > B"]
    code = SlivrTextSplitter.from_code("python", 60, 0).split_documents(
        [LCDocument(page_content="def f():\n    return 1\n\n\nclass C:\n    x = 2\n" * 3)])
    assert {d.metadata["language"] for d in code} == {"python"}
    with pytest.raises(ValueError, match="special-token"):
        SlivrTextSplitter.from_tiktoken_encoder(disallowed_special=())
