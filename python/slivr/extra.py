"""Chunkers beyond the core `slivr` module, on the same native engine.

- Budgets counted by a length function (`RecursiveChunker`, `MarkdownChunker`, `CodeChunker`,
  `HtmlChunker`, `HierarchicalChunker`, `ContextualChunker`, `BalancedChunker`): ``length="bytes"`` (the default: exactly the byte
  counting of the `slivr` chunkers), ``"characters"``, the name of a published encoding or of a
  model that uses one (``"cl100k_base"``, ``"text-embedding-3-small"``, ``"gpt-4o-mini"``: tokens),
  or any callable ``len_fn(str) -> int`` (a Hugging Face tokenizer's length, for instance). Counted
  by a length function, a carried overlap is shortened rather than let a chunk pass its budget: only
  a single piece that cannot be cut further does.
- `SemanticChunker` with vectors from your own embedding model: a callable
  ``embed(list[str])`` returning one vector per text (a 2-D array or a list of lists), or an object
  with an ``encode`` method such as a sentence-transformers model; called with at most
  ``batch_size`` texts at a time.
- `BalancedChunker`, a size-bounded splitter made for retrieval: it cuts only what does not fit,
  at the strongest boundary there (headings, blank lines, lines, sentences, clauses, words,
  characters), makes runs of whole units into near-equal chunks, and never passes its budget but
  with a single character; overlap starts at a word and keeps the budget too.
- `Positioned(chunker)`: the chunks of any slivr chunker (of `slivr` or of this module), with
  "start_index" and "end_index": ``text[start:end]`` is the source of the chunk, in str indexes.
  For chunkers that join units (words, sentences, paragraphs, propositions) the span runs from the
  first unit's start to the last unit's end; for `ContextualChunker` it is the body's, without
  the context; in the batch methods it refers to each document's content. The spans are recorded by
  the chunker's own cutting code, never found by searching the text.
- Every call releases the interpreter lock while the native work runs, so other threads and an
  event loop keep going; `achunk` and `achunk_documents` run a call in a worker thread.

Results are `slivr.Document` objects.
"""
from __future__ import annotations

import asyncio
from collections.abc import Sequence
from typing import Any

from slivr import Document
from slivr._extra import (
    BalancedChunker,
    CodeChunker,
    ContextualChunker,
    HierarchicalChunker,
    HtmlChunker,
    MarkdownChunker,
    Positioned,
    RecursiveChunker,
    SemanticChunker,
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


async def achunk(chunker: Any, text: str) -> list[Document]:
    """``chunker.chunk(text)`` in a worker thread."""
    return await asyncio.to_thread(chunker.chunk, text)


async def achunk_documents(chunker: Any, docs: Sequence[Document]) -> list[Document]:
    """``chunker.chunk_documents(docs)`` in a worker thread."""
    return await asyncio.to_thread(chunker.chunk_documents, docs)
