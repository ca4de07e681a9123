"""slivr chunkers as LangChain text splitters.

    from slivr.langchain import SlivrTextSplitter

    splitter = SlivrTextSplitter(slivr.SentenceChunker(4, 1), add_start_index=True)
    chunks = splitter.split_documents(loader.load())      # LangChain Documents
    splitter.split_text(text)                               # list[str]

    SlivrTextSplitter.from_recursive(1000, 100)             # chunk_size in characters
    SlivrTextSplitter.from_tiktoken_encoder(model_name="gpt-4o", chunk_size=512, chunk_overlap=50)
    SlivrTextSplitter.from_markdown(800, 80)
    SlivrTextSplitter.from_code("python", 1500, 150)

`SlivrTextSplitter` is a `langchain_text_splitters.TextSplitter`, so it goes wherever LangChain
takes one: `split_text`, `create_documents`, `split_documents`, `transform_documents` and
`atransform_documents` behave as LangChain documents them. The chunks are exactly the slivr
chunker's, and many documents go to slivr in one call that runs on all processors.

Metadata. Each chunk's metadata is its source document's metadata (deep-copied, values of any
type, as LangChain's splitters copy it) together with the keys the chunker writes ("chunk_index",
"doc_index", "length", "sentence_count", ...). When a key is in both, the source's value is kept:
no key of yours is ever replaced. The one exception is what ``add_start_index=True`` asks for:
"start_index" and "end_index" always give the chunk's place in the text just split, so that
``text[start_index:end_index]`` is the chunk's source (for chunkers that rejoin units, such as
sentences or words, content may differ from that slice in white space). Positions are recorded
by the chunker while cutting, never found by searching the text.

Sizes belong to the chunker: the constructor refuses LangChain's sizing arguments (chunk_size,
chunk_overlap, length_function, ...), which it could not honour. The ``from_*`` constructors
count chunk_size in characters, as LangChain's splitters do, unless ``length`` says otherwise.

Importing this module imports langchain-text-splitters; ``import slivr`` does not.
"""
from __future__ import annotations

import copy
from collections.abc import Callable, Collection, Iterable, Sequence
from collections.abc import Set as AbstractSet
from typing import TYPE_CHECKING, Any, Literal

from slivr import Document as SlivrDocument
from slivr import extra

try:
    from langchain_core.documents import Document
    from langchain_text_splitters import TextSplitter
except ImportError as _error:
    if not (_error.name or "").startswith("langchain"):
        raise
    raise ImportError("slivr.langchain needs LangChain's text splitters: pip install langchain-text-splitters") from _error

if TYPE_CHECKING:
    from typing_extensions import Self

__all__ = ["SlivrTextSplitter"]

# TextSplitter arguments that size the chunks; a slivr chunker has its own.
_SIZING = ("chunk_size", "chunk_overlap", "length_function", "keep_separator", "strip_whitespace")
_POSITIONS = ("start_index", "end_index")


class SlivrTextSplitter(TextSplitter):
    """A LangChain text splitter whose chunks are those of a slivr chunker.

    `chunker` is any chunker of `slivr` or `slivr.extra`. With ``add_start_index=True`` each chunk
    carries "start_index" and "end_index", its span in the text it was cut from.
    """

    def __init__(self, chunker: Any, *, add_start_index: bool = False, **kwargs: Any) -> None:
        sizing = [name for name in _SIZING if name in kwargs]
        if sizing:
            raise TypeError(
                f"SlivrTextSplitter takes its sizes from the slivr chunker, not {', '.join(sizing)}: "
                "build the chunker with them, or use a from_* constructor")
        # Positioned refuses anything that is not a slivr chunker.
        self._positioned = extra.Positioned(chunker)
        self._chunker = chunker
        super().__init__(add_start_index=add_start_index, **kwargs)

    @property
    def chunker(self) -> Any:
        """The slivr chunker that cuts the texts."""
        return self._chunker

    def split_text(self, text: str) -> list[str]:
        # The document method gives no chunks for an empty or blank text, where chunk() raises.
        return [chunk.content for chunk in self._chunker.chunk_documents([SlivrDocument(text)])]

    def create_documents(self, texts: list[str], metadatas: list[dict[Any, Any]] | None = None) -> list[Document]:
        texts = list(texts)
        if metadatas is not None and len(metadatas) != len(texts):
            raise ValueError(f"{len(texts)} texts but {len(metadatas)} metadata dicts")
        chunker = self._positioned if self._add_start_index else self._chunker
        # The sources go to slivr without their metadata, which is merged here: slivr would let
        # its own keys win and keep only JSON values.
        sources = [SlivrDocument(text) for text in texts]
        chunks = chunker.par_chunk_documents(sources) if len(sources) > 1 else chunker.chunk_documents(sources)
        documents = []
        for chunk in chunks:
            metadata = chunk.metadata
            positions = {key: metadata.pop(key) for key in _POSITIONS} if self._add_start_index else {}
            if metadatas is not None:
                metadata.update(copy.deepcopy(metadatas[metadata["doc_index"]]))
            metadata.update(positions)
            documents.append(Document(page_content=chunk.content, metadata=metadata))
        return documents

    def split_documents(self, documents: Iterable[Document]) -> list[Document]:
        documents = list(documents)
        return self.create_documents([d.page_content for d in documents], [d.metadata for d in documents])

    # Constructors for the common cases.

    @classmethod
    def from_recursive(
        cls,
        chunk_size: int = 4000,
        chunk_overlap: int = 200,
        *,
        separators: Sequence[str] | None = None,
        length: str | Callable[[str], int] = "characters",
        add_start_index: bool = False,
    ) -> Self:
        """The strongest boundary that fits (paragraphs, lines, blanks, characters, or your own
        `separators`), pieces merged up to chunk_size with up to chunk_overlap carried over.
        `length` counts the sizes: "characters" (as LangChain does), "bytes", an encoding or model
        name (tokens), or a callable ``len_fn(str) -> int``."""
        return cls(extra.RecursiveChunker(chunk_size, chunk_overlap, separators, length=length),
                   add_start_index=add_start_index)

    @classmethod
    def from_tiktoken_encoder(
        cls,
        encoding_name: str = "gpt2",
        model_name: str | None = None,
        allowed_special: Literal["all"] | AbstractSet[str] | None = None,
        disallowed_special: Literal["all"] | Collection[str] = "all",
        **kwargs: Any,
    ) -> Self:
        """`from_recursive` with sizes in tokens of a published encoding (`model_name`, when given,
        names the model whose encoding counts). slivr counts with its own copy of the
        vocabularies: tiktoken is not needed. Text that spells a special token is counted as
        ordinary text, so `allowed_special` and `disallowed_special` must keep their defaults.
        Other keyword arguments go to `from_recursive`."""
        if allowed_special not in (None, set()) or disallowed_special != "all":
            raise ValueError("slivr counts special-token text as ordinary text: "
                             "allowed_special and disallowed_special cannot be changed")
        return cls.from_recursive(length=model_name or encoding_name, **kwargs)

    @classmethod
    def from_huggingface_tokenizer(cls, tokenizer: Any, **kwargs: Any) -> Self:
        """`from_recursive` with sizes in tokens of `tokenizer` (anything with a ``tokenize(text)``
        method, such as a Hugging Face tokenizer). Other keyword arguments go to
        `from_recursive`."""
        tokenize = tokenizer.tokenize

        def count(text: str) -> int:
            return len(tokenize(text))

        return cls.from_recursive(length=count, **kwargs)

    @classmethod
    def from_markdown(
        cls,
        chunk_size: int = 1000,
        chunk_overlap: int = 150,
        *,
        length: str | Callable[[str], int] = "characters",
        add_start_index: bool = False,
    ) -> Self:
        """Markdown by sections: each chunk carries its heading path ("headers", "header_path");
        long sections are re-split."""
        return cls(extra.MarkdownChunker(chunk_size, chunk_overlap, length=length), add_start_index=add_start_index)

    @classmethod
    def from_code(
        cls,
        language: str,
        chunk_size: int = 1500,
        chunk_overlap: int = 200,
        *,
        length: str | Callable[[str], int] = "characters",
        add_start_index: bool = False,
    ) -> Self:
        """Source code cut before the declarations of `language` (rust, python, javascript,
        typescript, go, cpp, java, html, sql, markdown; other names cut at generic separators)."""
        return cls(extra.CodeChunker(getattr(language, "value", language), chunk_size, chunk_overlap, length=length),
                   add_start_index=add_start_index)
