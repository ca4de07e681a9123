"""slivr documents in LangChain and LlamaIndex, and back.

    from integrations import to_langchain, split_langchain_documents, split_llama_index_documents

    lc_chunks = split_langchain_documents(slivr.MarkdownChunker(800, 100), loader.load())
    nodes = split_llama_index_documents(slivr.SentenceChunker(4, 1), SimpleDirectoryReader(...).load_data())

The two split functions are thin layers over the package's own `slivr.langchain.SlivrTextSplitter`
and `slivr.llama_index.SlivrNodeParser`, which are the ones to use in pipelines. Conversions keep
the text and the metadata as they are. slivr metadata holds JSON values, so a
framework document whose metadata holds other values (a tuple, a date, a custom object) arrives
in slivr with that value as its str() text; JSON values (None, bool, int, float, str, and lists
and dicts of them) go both ways unchanged; the split functions keep every metadata value as it
is. Only langchain-core or llama-index-core is imported, and only by the functions that need it.
"""
from __future__ import annotations

from collections.abc import Iterable, Sequence
from typing import TYPE_CHECKING, Protocol

import slivr

if TYPE_CHECKING:
    from langchain_core.documents import Document as LangChainDocument
    from llama_index.core.schema import BaseNode, TextNode


class DocumentChunker(Protocol):
    """Any slivr chunker: they all have par_chunk_documents."""

    def par_chunk_documents(self, docs: Sequence[slivr.Document]) -> list[slivr.Document]: ...


# LangChain


def to_langchain(docs: Iterable[slivr.Document]) -> list[LangChainDocument]:
    """slivr documents as LangChain documents (page_content and metadata)."""
    from langchain_core.documents import Document

    return [Document(page_content=d.content, metadata=d.metadata) for d in docs]


def from_langchain(docs: Iterable[LangChainDocument]) -> list[slivr.Document]:
    """LangChain documents as slivr documents."""
    return [slivr.Document(d.page_content, dict(d.metadata)) for d in docs]


def split_langchain_documents(chunker: DocumentChunker, docs: Sequence[LangChainDocument]) -> list[LangChainDocument]:
    """Chunks LangChain documents with a slivr chunker on all processors: `slivr.langchain`'s
    text splitter. Each chunk is a LangChain document with its source's metadata plus the
    chunker's keys ("doc_index" is the source's position in `docs`); a key in both keeps the
    source's value."""
    from slivr.langchain import SlivrTextSplitter

    return SlivrTextSplitter(chunker).split_documents(docs)


# LlamaIndex


def to_llama_index(docs: Iterable[slivr.Document]) -> list[TextNode]:
    """slivr documents as LlamaIndex text nodes (text and metadata)."""
    from llama_index.core.schema import TextNode

    return [TextNode(text=d.content, metadata=d.metadata) for d in docs]


def from_llama_index(nodes: Iterable[BaseNode]) -> list[slivr.Document]:
    """LlamaIndex nodes (or documents) as slivr documents: the node's own text, without the
    metadata LlamaIndex would prepend for an embedding or a prompt."""
    from llama_index.core.schema import MetadataMode

    return [slivr.Document(n.get_content(metadata_mode=MetadataMode.NONE), dict(n.metadata)) for n in nodes]


def split_llama_index_documents(chunker: DocumentChunker, docs: Sequence[BaseNode]) -> list[TextNode]:
    """Chunks LlamaIndex documents with a slivr chunker on all processors: `slivr.llama_index`'s
    node parser. Each node carries its source's metadata plus the chunker's keys (a key in both
    keeps the source's value), the source's metadata exclusions, its span in the source's text,
    a SOURCE relationship to the document it came from and PREVIOUS/NEXT ones to its neighbours."""
    from llama_index.core.schema import TextNode

    from slivr.llama_index import SlivrNodeParser

    # Here the chunker's keys show in the metadata text like the source's own.
    nodes = SlivrNodeParser(chunker, exclude_chunk_metadata=False)(docs)
    return [node for node in nodes if isinstance(node, TextNode)]
