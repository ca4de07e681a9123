"""Texts, chunkers and expectations shared by the tests of slivr.langchain and slivr.llama_index."""
from __future__ import annotations

from pathlib import Path

import pytest

import slivr
import slivr.extra as extra

CORPUS = Path(__file__).resolve().parents[2] / "shared" / "corpus"


def corpus_texts() -> list[str]:
    """A few real documents when the shared corpus is there, and texts made here that trip
    position bookkeeping: repeated paragraphs, runs of white space, characters beyond the BMP."""
    texts = []
    for name in ("prose/library_argparse.txt", "markdown/buffer.md"):
        path = CORPUS / name
        if path.exists():
            texts.append(path.read_text(encoding="utf-8", errors="replace")[:6000])
    texts.append("# Notes\n\nRepeat this line.  Then   another one.\n\n" * 12)
    texts.append("Caf\u00e9 \U0001f600 opens early.\tIt  serves \u65e5\u672c\u8a9e tea. Prices rise!\n\n" * 20)
    texts.append("# Guide\n\nInstall it. Run it.\n\n## Usage\n\nCall chunk(text). Read the result.\n" * 8)
    return texts


TEXTS = corpus_texts()
METADATA = [{"source": f"doc-{i}.txt", "page": i} for i in range(len(TEXTS))]

# (id, factory, whether chunks are slices of the text or units rejoined by single blanks)
CHUNKERS = [
    pytest.param(lambda: slivr.RecursiveChunker(300, 60), id="recursive"),
    pytest.param(lambda: slivr.SentenceChunker(3, 1), id="sentence"),
    pytest.param(lambda: slivr.WordChunker(40, 8), id="word"),
    pytest.param(lambda: extra.MarkdownChunker(250, 30, length="characters"), id="markdown-characters"),
]


def expected_chunks(chunker, texts):
    """slivr's own chunks and spans, text by text: [(content, chunk metadata, start, end), ...]."""
    result = []
    for text in texts:
        per_text = []
        for d in extra.Positioned(chunker).chunk_documents([slivr.Document(text)]):
            m = d.metadata
            start, end = m.pop("start_index"), m.pop("end_index")
            per_text.append((d.content, m, start, end))
        result.append(per_text)
    return result


def assert_source_span(text, start, end, content):
    """text[start:end] is where the chunk came from: the content itself for slicing chunkers, the
    same words in the same order for chunkers that rejoin units."""
    assert 0 <= start <= end <= len(text)
    assert text[start:end].split() == content.split()
