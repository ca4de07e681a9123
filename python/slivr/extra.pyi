from collections.abc import Sequence
from typing import Any

from slivr import Document
from slivr._extra import (
    BalancedChunker as BalancedChunker,
    CodeChunker as CodeChunker,
    ContextualChunker as ContextualChunker,
    HierarchicalChunker as HierarchicalChunker,
    HtmlChunker as HtmlChunker,
    MarkdownChunker as MarkdownChunker,
    Positioned as Positioned,
    RecursiveChunker as RecursiveChunker,
    SemanticChunker as SemanticChunker,
)

__all__ = [
    "BalancedChunker",
    "CodeChunker",
    "ContextualChunker",
    "HierarchicalChunker",
    "HtmlChunker",
    "MarkdownChunker",
    "Positioned",
    "RecursiveChunker",
    "SemanticChunker",
    "achunk",
    "achunk_documents",
]

async def achunk(chunker: Any, text: str) -> list[Document]: ...
async def achunk_documents(chunker: Any, docs: Sequence[Document]) -> list[Document]: ...
