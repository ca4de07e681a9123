"""slivr chunkers as LlamaIndex node parsers.

    from llama_index.core.ingestion import IngestionPipeline
    from slivr.llama_index import SlivrNodeParser

    parser = SlivrNodeParser(slivr.SentenceChunker(4, 1))
    nodes = IngestionPipeline(transformations=[parser, embed_model]).run(documents=documents)
    nodes = parser.get_nodes_from_documents(documents)

`SlivrNodeParser` is a `llama_index.core.node_parser.NodeParser`: it goes into an
`IngestionPipeline`, an index's ``transformations`` or ``Settings.node_parser``, and is called on
documents or on nodes (sync or async). Each input gives one `TextNode` per chunk of the slivr
chunker, with the chunk's text exactly as slivr cuts it and:

- ``start_char_idx``/``end_char_idx``: the chunk's span in the input's text, recorded by the
  chunker while cutting (for chunkers that rejoin units, such as sentences or words, content may
  differ from that slice in white space). The base class's search of the text for each chunk is
  not used: it misses rejoined chunks and finds the wrong copy of repeated text.
- relationships: SOURCE, the input it was cut from; PREVIOUS and NEXT, its neighbours among the
  chunks of the same input (``include_prev_next_rel=False`` leaves them out).
- metadata: the input's metadata together with the keys the chunker writes ("chunk_index",
  "doc_index", "length", ...). When a key is in both, the input's value is kept: no key of yours is
  ever replaced. ``include_metadata=False`` leaves the input's metadata out.
- the input's metadata exclusions, templates and separator; the chunker's keys are also excluded
  from the text LlamaIndex builds for embeddings and prompts, so they do not change what is
  embedded (``exclude_chunk_metadata=False`` lets them in).

All inputs of a call go to slivr at once, on all processors; the async forms run that call in a
worker thread, since slivr releases the interpreter lock while it works.

Importing this module imports llama-index-core; ``import slivr`` does not.
"""
from __future__ import annotations

import asyncio
from collections.abc import Sequence
from typing import Any

from slivr import Document as SlivrDocument
from slivr import extra

try:
    from llama_index.core.bridge.pydantic import Field, PrivateAttr, field_serializer
    from llama_index.core.node_parser import NodeParser
    from llama_index.core.schema import BaseNode, Document, MetadataMode, NodeRelationship, TextNode
except ImportError as _error:
    if not (_error.name or "").startswith("llama_index"):
        raise
    raise ImportError("slivr.llama_index needs LlamaIndex: pip install llama-index-core") from _error

__all__ = ["SlivrNodeParser"]


def _describe(value: Any) -> Any:
    """A chunker as its class and constructor arguments, nested chunkers included: the pipeline's
    cache tells transformations apart by this text (a default repr holds only an address, which
    the cache strips, so two different chunkers would share cached nodes)."""
    reduce = getattr(value, "__reduce__", None)
    if type(value).__module__.startswith("slivr") and reduce is not None:
        cls, args = reduce()[:2]
        return f"{cls.__module__}.{cls.__qualname__}({', '.join(repr(_describe(a)) for a in args)})"
    return value


class SlivrNodeParser(NodeParser):
    """A LlamaIndex node parser whose nodes are the chunks of a slivr chunker (any chunker of
    `slivr` or `slivr.extra`)."""

    chunker: Any = Field(description="The slivr chunker that cuts each input's text.")
    exclude_chunk_metadata: bool = Field(
        default=True,
        description="Keep the chunker's metadata keys out of the text built for embeddings and prompts.")
    _positioned: Any = PrivateAttr()

    def __init__(self, chunker: Any, **kwargs: Any) -> None:
        # Fields pass as one mapping: the base class's generated signature does not know ours.
        super().__init__(**{"chunker": chunker, **kwargs})
        # Positioned refuses anything that is not a slivr chunker.
        self._positioned = extra.Positioned(chunker)

    @field_serializer("chunker")
    def _serialize_chunker(self, chunker: Any) -> str:
        return str(_describe(chunker))

    @classmethod
    def class_name(cls) -> str:
        return "SlivrNodeParser"

    def _parse_nodes(self, nodes: Sequence[BaseNode], show_progress: bool = False, **kwargs: Any) -> list[BaseNode]:
        inputs = list(nodes)
        sources = [SlivrDocument(node.get_content(metadata_mode=MetadataMode.NONE)) for node in inputs]
        positioned = self._positioned
        chunks = positioned.par_chunk_documents(sources) if len(sources) > 1 else positioned.chunk_documents(sources)
        by_input: list[list[TextNode]] = [[] for _ in inputs]
        source_infos: dict[int, Any] = {}
        for chunk in chunks:
            metadata = chunk.metadata
            start, end = metadata.pop("start_index"), metadata.pop("end_index")
            index = metadata["doc_index"]
            source = inputs[index]
            chunk_keys = [key for key in metadata if not (self.include_metadata and key in source.metadata)]
            if self.include_metadata:
                metadata.update(source.metadata)
            hidden = chunk_keys if self.exclude_chunk_metadata else []
            if index not in source_infos:
                source_infos[index] = source.as_related_node_info()
            # A text node's template for text and metadata; BaseNode itself has none.
            template = getattr(source, "text_template", None)
            templates = {"text_template": template} if isinstance(template, str) else {}
            siblings = by_input[index]
            siblings.append(TextNode(
                id_=self.id_func(len(siblings), source),
                text=chunk.content,
                start_char_idx=start,
                end_char_idx=end,
                metadata=metadata,
                excluded_embed_metadata_keys=[*source.excluded_embed_metadata_keys, *hidden],
                excluded_llm_metadata_keys=[*source.excluded_llm_metadata_keys, *hidden],
                metadata_template=source.metadata_template,
                metadata_separator=source.metadata_separator,
                relationships={NodeRelationship.SOURCE: source_infos[index]},
                **templates,
            ))
        parsed: list[BaseNode] = []
        for siblings in by_input:
            if self.include_prev_next_rel:
                for before, after in zip(siblings, siblings[1:]):
                    before.relationships[NodeRelationship.NEXT] = after.as_related_node_info()
                    after.relationships[NodeRelationship.PREVIOUS] = before.as_related_node_info()
            parsed.extend(siblings)
        return parsed

    async def _aparse_nodes(
        self, nodes: Sequence[BaseNode], show_progress: bool = False, **kwargs: Any
    ) -> list[BaseNode]:
        return await asyncio.to_thread(self._parse_nodes, nodes, show_progress, **kwargs)

    def _postprocess_parsed_nodes(self, nodes: list[BaseNode], parent_doc_map: dict[str, Document]) -> list[BaseNode]:
        # _parse_nodes already gave every node its span, relationships and metadata. The base
        # class would search the text for each chunk instead, link SOURCE to the document's own
        # source, and let the chunker's keys replace the document's.
        return nodes
