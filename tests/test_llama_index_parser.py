"""slivr.llama_index: slivr chunkers as LlamaIndex node parsers, inside ingestion pipelines."""
from __future__ import annotations

import asyncio
import pickle

import pytest

import slivr
import slivr.extra as extra
from framework_texts import CHUNKERS, METADATA, TEXTS, assert_source_span, expected_chunks

pytest.importorskip("llama_index.core")
from llama_index.core.ingestion import IngestionCache, IngestionPipeline  # noqa: E402
from llama_index.core.schema import Document as LlamaDocument  # noqa: E402
from llama_index.core.schema import MetadataMode, NodeRelationship, TextNode  # noqa: E402

from slivr.llama_index import SlivrNodeParser  # noqa: E402


def llama_sources():
    docs = [LlamaDocument(text=t, metadata=dict(m), id_=f"doc-{i}", excluded_llm_metadata_keys=["page"])
            for i, (t, m) in enumerate(zip(TEXTS, METADATA))]
    docs.insert(1, LlamaDocument(text="   ", id_="blank"))
    return docs


def check_nodes(nodes, sources, chunker):
    """Node texts and spans are slivr's; SOURCE, PREVIOUS and NEXT link the chunks of each input."""
    texts = [s.get_content(metadata_mode=MetadataMode.NONE) for s in sources]
    expected = expected_chunks(chunker, texts)
    assert [n.text for n in nodes] == [content for chunks in expected for content, _, _, _ in chunks]
    at = 0
    for i, (source, text, chunks) in enumerate(zip(sources, texts, expected)):
        own = nodes[at:at + len(chunks)]
        at += len(chunks)
        for k, (node, (content, m, start, end)) in enumerate(zip(own, chunks)):
            assert (node.start_char_idx, node.end_char_idx) == (start, end)
            assert_source_span(text, node.start_char_idx, node.end_char_idx, node.text)
            assert node.metadata == {**m, "doc_index": i, **source.metadata}
            assert node.relationships[NodeRelationship.SOURCE].node_id == source.node_id
            assert node.ref_doc_id == source.node_id
            previous = node.relationships.get(NodeRelationship.PREVIOUS)
            following = node.relationships.get(NodeRelationship.NEXT)
            assert (previous.node_id if previous else None) == (own[k - 1].node_id if k else None)
            assert (following.node_id if following else None) == (own[k + 1].node_id if k + 1 < len(own) else None)


@pytest.mark.parametrize("make", CHUNKERS)
def test_ingestion_pipeline_gives_slivr_chunks_spans_and_links(make):
    chunker = make()
    pipeline = IngestionPipeline(transformations=[SlivrNodeParser(chunker)])
    sources = llama_sources()
    nodes = pipeline.run(documents=sources)
    check_nodes(nodes, sources, chunker)
    assert len({n.node_id for n in nodes}) == len(nodes)

    again = asyncio.run(IngestionPipeline(transformations=[SlivrNodeParser(chunker)]).arun(documents=llama_sources()))
    assert [(n.text, n.start_char_idx, n.metadata) for n in again] == [(n.text, n.start_char_idx, n.metadata) for n in nodes]

    # Nodes cut again: each piece's span and SOURCE refer to the node it came from.
    first = [n for n in nodes if n.ref_doc_id == "doc-0"][:4]
    check_nodes(SlivrNodeParser(slivr.WordChunker(5, 0))(first), first, slivr.WordChunker(5, 0))


def test_node_metadata_rules():
    source = LlamaDocument(text="Alpha one. Beta two. Gamma three.", id_="d",
                           metadata={"length": "long", "title": "Greek"},
                           excluded_embed_metadata_keys=["title"], metadata_separator=" | ")
    nodes = SlivrNodeParser(slivr.SentenceChunker(1, 0)).get_nodes_from_documents([source])
    assert [n.metadata["length"] for n in nodes] == ["long"] * 3   # the source's value is kept
    node = nodes[0]
    assert node.metadata["sentence_count"] == 1
    assert node.excluded_embed_metadata_keys[0] == "title"
    # The chunker's keys stay out of what is embedded and shown; the source's own keys do not.
    assert node.get_content(MetadataMode.EMBED) == "length: long\n\nAlpha one."
    assert node.get_content(MetadataMode.LLM) == "length: long | title: Greek\n\nAlpha one."

    shown = SlivrNodeParser(slivr.SentenceChunker(1, 0), exclude_chunk_metadata=False)([source])[0]
    assert "sentence_count: 1" in shown.get_content(MetadataMode.EMBED)
    bare = SlivrNodeParser(slivr.SentenceChunker(1, 0), include_metadata=False, include_prev_next_rel=False)([source])
    assert [n.metadata for n in bare] == [
        {"length": len(t), "sentence_count": 1, "start_sentence": k, "end_sentence": k + 1, "chunk_index": k,
         "doc_index": 0} for k, t in enumerate(["Alpha one.", "Beta two.", "Gamma three."])]
    assert set(bare[1].relationships) == {NodeRelationship.SOURCE}
    assert isinstance(bare[0], TextNode)


def test_pipeline_cache_tells_chunkers_apart():
    cache = IngestionCache()
    docs = [LlamaDocument(text="One. Two. Three. Four.", id_="d")]
    coarse = IngestionPipeline(transformations=[SlivrNodeParser(slivr.SentenceChunker(4, 0))], cache=cache)
    fine = IngestionPipeline(transformations=[SlivrNodeParser(slivr.SentenceChunker(1, 0))], cache=cache)
    assert [n.text for n in coarse.run(documents=docs)] == ["One. Two. Three. Four."]
    assert [n.text for n in fine.run(documents=docs)] == ["One.", "Two.", "Three.", "Four."]


def test_parser_pickles_and_refuses_other_objects():
    parser = SlivrNodeParser(extra.BalancedChunker(60, length="characters"), include_prev_next_rel=False)
    again = pickle.loads(pickle.dumps(parser))
    docs = [LlamaDocument(text=TEXTS[-1], id_="d")]
    assert [(n.text, n.start_char_idx) for n in again(docs)] == [(n.text, n.start_char_idx) for n in parser(docs)]
    assert again.include_prev_next_rel is False
    with pytest.raises(TypeError, match="slivr chunker"):
        SlivrNodeParser(object())
