"""The corpus job of `slivr corpus`: files and folders to JSON Lines, one chunk a line.

Every file is read and chunked by the chunker its type calls for: Markdown by sections, source code
by its language, HTML, JSON along its structure, PDF page by page, anything else that is text by
recursive separators; files that look binary are skipped. Options can name one chunker for every
file instead. PDFs are read in a child process with a memory cap and a time limit
(slivr._safe_pdf), so a hostile PDF fails that file and not the run.

Files are handed to the chunkers in batches, each batch through `par_chunk_documents`, so all
processors work while the output stays in file order. A batch is a plain function call on
picklable values (`chunk_batch`), so it runs here or on a Dask worker alike.

Each output line is {"content": ..., "metadata": {...}} with keys sorted. Besides the chunker's own
keys, the metadata holds "source" (the path relative to the run's root), "file_type", and
"doc_index", the position of the file among all files of the run (so lines do not depend on how
files were batched); PDF chunks also carry "page_number" and "total_pages", and their
"chunk_index" counts within the page.
"""
from __future__ import annotations

import ast
import atexit
import inspect
import json
import os
import stat
import sys
import threading
import time
from collections.abc import Callable, Sequence
from dataclasses import dataclass, field
from pathlib import Path
from typing import IO, Any, Protocol

import slivr
from slivr._safe_pdf import SafePdfLoader


class Chunker(Protocol):
    """What every slivr chunker class offers (the four common methods)."""

    def chunk(self, text: str) -> list[slivr.Document]: ...
    def chunk_documents(self, docs: Sequence[slivr.Document]) -> list[slivr.Document]: ...
    def par_chunk_texts(self, texts: Sequence[str]) -> list[list[slivr.Document]]: ...
    def par_chunk_documents(self, docs: Sequence[slivr.Document]) -> list[slivr.Document]: ...


# The chunkers a run can name.
CHUNKERS: dict[str, Any] = {
    "recursive": slivr.RecursiveChunker,
    "character": slivr.CharacterChunker,
    "word": slivr.WordChunker,
    "sentence": slivr.SentenceChunker,
    "paragraph": slivr.ParagraphChunker,
    "token": slivr.TokenChunker,
    "markdown": slivr.MarkdownChunker,
    "code": slivr.CodeChunker,
    "html": slivr.HtmlChunker,
    "json": slivr.JsonChunker,
    "hierarchical": slivr.HierarchicalChunker,
    "semantic": slivr.SemanticChunker,
    "contextual": slivr.ContextualChunker,
    "query-aware": slivr.QueryAwareChunker,
    "proposition": slivr.PropositionChunker,
    "agentic": slivr.AgenticChunker,
}

# The chunkers whose budgets slivr.extra counts by a length function (characters, tokens).
MEASURED = ("recursive", "markdown", "code", "html", "hierarchical")

# File types by extension; the code languages are CodeChunker's names.
CODE_LANGUAGES = {
    ".py": "python", ".pyi": "python", ".rs": "rust", ".go": "go", ".java": "java", ".sql": "sql",
    ".js": "javascript", ".mjs": "javascript", ".cjs": "javascript", ".jsx": "javascript",
    ".ts": "typescript", ".tsx": "typescript",
    ".c": "cpp", ".h": "cpp", ".cc": "cpp", ".cpp": "cpp", ".cxx": "cpp", ".hpp": "cpp", ".hh": "cpp",
    ".hxx": "cpp",
}
FILE_TYPES = {".md": "markdown", ".markdown": "markdown", ".html": "html", ".htm": "html",
              ".xhtml": "html", ".json": "json", ".pdf": "pdf"}
# The chunker each file type gets when no chunker is named (PDF pages are plain text).
AUTO_CHUNKER = {"text": "recursive", "markdown": "markdown", "html": "html", "json": "json",
                "pdf": "recursive", "code": "code"}

# How much of an unknown file is read to decide whether it is text.
SNIFF_BYTES = 8192


@dataclass(frozen=True)
class SourceFile:
    path: str  # relative to the run's root, with "/" separators
    file_type: str  # text, markdown, code, html, json or pdf
    size: int  # bytes on disk
    language: str | None = None  # for code


@dataclass(frozen=True)
class Options:
    """How to chunk: a chunker name for every file (None: by file type), and settings."""

    chunker: str | None = None
    chunk_size: int | None = None
    overlap: int | None = None
    # Further constructor arguments by name, e.g. {"sentences_per_chunk": 5}.
    extra: tuple[tuple[str, Any], ...] = ()
    # A length function of slivr.extra ("characters", an encoding or model name): budgets of the
    # chunkers in MEASURED are counted in it instead of UTF-8 bytes.
    length: str | None = None
    # par_chunk_documents (all processors) or chunk_documents (the calling thread only).
    parallel: bool = True
    # What the child process that reads PDFs may use: address space, and time per file.
    pdf_memory_mb: int = 2048
    pdf_seconds: float = 120.0


@dataclass
class Tally:
    files: int = 0
    chunks: int = 0
    bytes: int = 0

    def add(self, other: Tally) -> None:
        self.files += other.files
        self.chunks += other.chunks
        self.bytes += other.bytes


@dataclass
class BatchResult:
    """The output lines of one batch of files, in file order, and what it cost."""

    lines: list[str] = field(default_factory=list)
    by_type: dict[str, Tally] = field(default_factory=dict)
    errors: list[tuple[str, str]] = field(default_factory=list)  # (path, message)
    replaced: list[str] = field(default_factory=list)  # files that were not valid UTF-8
    chunk_seconds: float = 0.0

    def tally(self, file_type: str) -> Tally:
        return self.by_type.setdefault(file_type, Tally())

    def merge(self, other: BatchResult) -> None:
        self.lines.extend(other.lines)
        for name, t in other.by_type.items():
            self.tally(name).add(t)
        self.errors.extend(other.errors)
        self.replaced.extend(other.replaced)
        self.chunk_seconds += other.chunk_seconds

    @property
    def files(self) -> int:
        return sum(t.files for t in self.by_type.values())

    @property
    def chunks(self) -> int:
        return sum(t.chunks for t in self.by_type.values())


def looks_binary(path: Path) -> bool:
    with path.open("rb") as f:
        return b"\0" in f.read(SNIFF_BYTES)


def classify(path: Path) -> tuple[str, str | None] | None:
    """(file type, code language) of a file, or None for a binary file."""
    suffix = path.suffix.lower()
    if suffix in CODE_LANGUAGES:
        return "code", CODE_LANGUAGES[suffix]
    if suffix in FILE_TYPES:
        return FILE_TYPES[suffix], None
    return None if looks_binary(path) else ("text", None)


@dataclass
class Listing:
    """The files of a run below one root folder, in sorted path order, and what was left out."""

    root: Path  # absolute
    files: list[SourceFile] = field(default_factory=list)
    skipped: list[str] = field(default_factory=list)  # binary files
    unreadable: list[tuple[str, str]] = field(default_factory=list)  # (path, message): failed files


class MissingInput(ValueError):
    """A path given to `collect` does not exist."""


def common_root(inputs: Sequence[Path]) -> Path:
    """The deepest folder holding every input: a folder given alone is its own root."""
    folders = [os.path.abspath(p) if p.is_dir() else os.path.dirname(os.path.abspath(p)) for p in inputs]
    return Path(os.path.commonpath(folders))


def collect(inputs: Sequence[Path], exclude: Path | None = None, hidden: bool = False) -> Listing:
    """The files named by `inputs` (files, and every file below folders), as paths relative to
    their common root, each listed once. Below folders, names starting with "." are left out
    unless `hidden`; folders are not followed through symbolic links. `exclude` (the output file)
    is left out, so a second run does not chunk the first run's output."""
    for p in inputs:
        if not p.exists():
            raise MissingInput(f"no such file or folder: {p}")
    root = common_root(inputs)
    listing = Listing(root)
    excluded = exclude.resolve() if exclude is not None else None
    found: dict[str, Path] = {}

    def relative(p: str) -> str:
        return Path(os.path.relpath(p, root)).as_posix()

    def unreadable(error: OSError) -> None:
        listing.unreadable.append((relative(error.filename or "."), f"{type(error).__name__}: {error.strerror}"))

    for given in inputs:
        if not given.is_dir():
            found.setdefault(relative(os.path.abspath(given)), given)
            continue
        for folder, dirs, names in os.walk(given, onerror=unreadable):
            if not hidden:
                dirs[:] = [d for d in dirs if not d.startswith(".")]
                names = [n for n in names if not n.startswith(".")]
            for name in names:
                entry = os.path.join(folder, name)
                if os.path.isfile(entry):
                    found.setdefault(relative(os.path.abspath(entry)), Path(entry))
                elif os.path.islink(entry) and not os.path.exists(entry):
                    listing.unreadable.append((relative(os.path.abspath(entry)), "a broken symbolic link"))
    for rel in sorted(found, key=lambda r: Path(r).parts):
        p = found[rel]
        if excluded is not None and p.resolve() == excluded:
            continue
        try:
            kind = classify(p)
            size = p.stat().st_size
        except OSError:
            kind, size = ("text", None), 0  # unreadable: reading it later reports the error
        if kind is None:
            listing.skipped.append(rel)
        else:
            listing.files.append(SourceFile(rel, kind[0], size, kind[1]))
    listing.unreadable.sort(key=lambda entry: Path(entry[0]).parts)
    return listing


def discover(root: Path, exclude: Path | None = None) -> tuple[list[SourceFile], list[str]]:
    """The files below one folder, relative to it, and the binary ones skipped."""
    listing = collect([root], exclude)
    return listing.files, listing.skipped


def plan_batches(files: Sequence[SourceFile], max_files: int, max_bytes: int) -> list[list[SourceFile]]:
    """Consecutive runs of files, each closed at `max_files` files or once it holds `max_bytes`."""
    batches: list[list[SourceFile]] = []
    current: list[SourceFile] = []
    size = 0
    for f in files:
        current.append(f)
        size += f.size
        if len(current) >= max_files or size >= max_bytes:
            batches.append(current)
            current, size = [], 0
    if current:
        batches.append(current)
    return batches


def parse_option(text: str) -> tuple[str, Any]:
    """KEY=VALUE, the value a Python literal (5, 0.5, "rust", None, ["\\n", " "]) or else a str.
    Raises ValueError for text without a key."""
    key, sep, value = text.partition("=")
    if not sep or not key:
        raise ValueError(f"expected KEY=VALUE, got {text!r}")
    try:
        parsed = ast.literal_eval(value)
    except (ValueError, SyntaxError, MemoryError, RecursionError):
        return key, value
    # Options are part of a cache key, so lists become tuples (chunkers take any sequence).
    return key, tuple(parsed) if isinstance(parsed, list) else parsed


def chunker_class(name: str, options: Options) -> Any:
    if options.length is None:
        return CHUNKERS[name]
    import slivr.extra

    classes: dict[str, Any] = {"recursive": slivr.extra.RecursiveChunker, "markdown": slivr.extra.MarkdownChunker,
                               "code": slivr.extra.CodeChunker, "html": slivr.extra.HtmlChunker,
                               "hierarchical": slivr.extra.HierarchicalChunker}
    return classes.get(name, CHUNKERS[name])


def constructor_kwargs(name: str, options: Options, language: str | None) -> dict[str, Any]:
    """The keyword arguments for chunker `name`: the chunk size goes to the parameter that takes it
    (chunk_size, or max_size for JsonChunker and SemanticChunker), the overlap to `overlap`, the
    further options by their own names. Raises ValueError for a setting the chunker does not take;
    when the chunker was picked by file type, a size or overlap it has no parameter for is left
    out (JsonChunker has no overlap), and so is a length."""
    cls = chunker_class(name, options)
    params = inspect.signature(cls).parameters
    named = options.chunker is not None
    kwargs: dict[str, Any] = {}
    if name == "code":
        kwargs["language"] = language or "generic"
    if options.chunk_size is not None:
        size_param = next((p for p in ("chunk_size", "max_size") if p in params), None)
        if size_param is not None:
            kwargs[size_param] = options.chunk_size
        elif named:
            raise ValueError(f"{cls.__name__} has no chunk size (it takes {', '.join(params)}); "
                             f"set its parameters with --option")
    if options.overlap is not None:
        if "overlap" in params:
            kwargs["overlap"] = options.overlap
        elif named:
            raise ValueError(f"{cls.__name__} has no overlap (it takes {', '.join(params)})")
    if options.length is not None:
        if "length" in params:
            kwargs["length"] = options.length
        elif named:
            raise ValueError(f"--length applies to the {', '.join(MEASURED)} chunkers, not {cls.__name__}")
    for key, value in options.extra:
        if key not in params:
            raise ValueError(f"{cls.__name__} takes no argument {key!r} (it takes {', '.join(params)})")
        if key in kwargs and key != "language":
            raise ValueError(f"{key} is given twice (as an option and by its own flag)")
        kwargs[key] = value
    return kwargs


_chunkers: dict[tuple[str, Options, str | None], Chunker] = {}


def make_chunker(name: str, options: Options, language: str | None) -> Chunker:
    """One chunker per setting and process: chunkers never change, so one serves every batch."""
    key = (name, options, language)
    chunker = _chunkers.get(key)
    if chunker is None:
        chunker = _chunkers[key] = chunker_class(name, options)(**constructor_kwargs(name, options, language))
    return chunker


def chunker_for(f: SourceFile, options: Options) -> tuple[str, str | None]:
    name = options.chunker or AUTO_CHUNKER[f.file_type]
    return name, (f.language if name == "code" else None)


# Most chunkers check their sizes only when they chunk; one small text brings a bad setting out.
# JsonChunker gets JSON: its text fallback has a fixed overlap of 150, so small sizes fail only
# for files that are not JSON, which are then reported one by one.
PROBE = "A probe sentence for the settings. It has two sentences."
JSON_PROBE = '{"probe": "A probe sentence for the settings. It has two sentences."}'


def check_chunker(name: str, options: Options, language: str | None) -> None:
    """Builds and tries one chunker. Raises ValueError with a message naming the chunker for any
    setting it refuses (the chunkers raise TypeError, ValueError or OverflowError)."""
    kwargs = constructor_kwargs(name, options, language)
    cls = chunker_class(name, options)
    try:
        make_chunker(name, options, language).chunk(JSON_PROBE if name == "json" else PROBE)
    except (TypeError, ValueError, OverflowError) as error:
        settings = ", ".join(f"{k}={v!r}" for k, v in kwargs.items())
        raise ValueError(f"{cls.__name__}({settings}): {error}") from None


def check_options(files: Sequence[SourceFile], options: Options) -> None:
    """Builds and tries each chunker the run needs, so a bad setting stops the run before any work."""
    needed = {chunker_for(f, options) for f in files}
    if options.chunker is not None:
        needed.add((options.chunker, None))  # checked even when no file needs it
    for name, language in sorted(needed, key=str):
        check_chunker(name, options, language)


_pdf_loaders: dict[tuple[int, float], SafePdfLoader] = {}
_pdf_loaders_lock = threading.Lock()


def pdf_loader(memory_mb: int, seconds: float) -> SafePdfLoader:
    """One PDF-reading child per setting and process, serving every batch (and every thread)."""
    with _pdf_loaders_lock:
        loader = _pdf_loaders.get((memory_mb, seconds))
        if loader is None:
            loader = _pdf_loaders[memory_mb, seconds] = SafePdfLoader(memory_mb, seconds)
            atexit.register(loader.close)
        return loader


def decode(data: bytes) -> tuple[str, bool]:
    """The text of UTF-8 bytes, and whether bad bytes had to be replaced by U+FFFD."""
    try:
        return data.decode("utf-8"), False
    except UnicodeDecodeError:
        return data.decode("utf-8", errors="replace"), True


def read_documents(root: Path, f: SourceFile, out: BatchResult, options: Options) -> list[slivr.Document]:
    """The documents of one file: one for a text file, one per page for a PDF."""
    base = {"source": f.path, "file_type": f.file_type}
    if f.language is not None:
        base["language"] = f.language
    if f.file_type == "pdf":
        pages = pdf_loader(options.pdf_memory_mb, options.pdf_seconds).load_pdf_pages(root / f.path)
        # The loader's source is the path it was given; the relative one keeps runs comparable.
        return [slivr.Document(p.content, {**p.metadata, **base}) for p in pages]
    text, replaced = decode((root / f.path).read_bytes())
    if replaced:
        out.replaced.append(f.path)
    return [slivr.Document(text, base)]


def run_chunker(chunker: Chunker, docs: list[slivr.Document], parallel: bool) -> list[slivr.Document]:
    return chunker.par_chunk_documents(docs) if parallel else chunker.chunk_documents(docs)


def chunk_group(chunker: Chunker, docs: list[slivr.Document], parallel: bool) -> list[list[slivr.Document] | str]:
    """Per document, its chunks or the error message it raised. One call for the whole group; only
    when that fails are the documents chunked one by one to find the failing ones."""
    try:
        chunks = run_chunker(chunker, docs, parallel)
    except ValueError:
        outcome: list[list[slivr.Document] | str] = []
        for doc in docs:
            try:
                outcome.append(chunker.chunk_documents([doc]))
            except ValueError as error:
                outcome.append(str(error))
        return outcome
    per_doc: list[list[slivr.Document] | str] = [[] for _ in docs]
    for c in chunks:
        chunk_list = per_doc[c.metadata["doc_index"]]
        assert isinstance(chunk_list, list)
        chunk_list.append(c)
    return per_doc


def to_line(chunk: slivr.Document, doc_index: int) -> str:
    metadata = chunk.metadata
    metadata["doc_index"] = doc_index
    return json.dumps({"content": chunk.content, "metadata": metadata}, ensure_ascii=False, sort_keys=True)


# Reports of progress inside a file come at most this many bytes of the file apart.
PROGRESS_STEP = 256 << 10


def chunk_batch(root: str, files: Sequence[SourceFile], first_index: int, options: Options,
                progress: Callable[[int], None] | None = None) -> BatchResult:
    """Reads and chunks one batch of files; `first_index` is the position of its first file in
    the whole run. Runs anywhere the files can be read (here, or on a Dask worker).

    `progress` is told how many bytes of the batch's files are done, bit by bit, until it has been
    told their whole size. Turning chunks into lines is most of the work (the native chunking of a
    file takes a fraction of that time), so a file counts as done as far as its lines are made:
    a large file reports its progress every PROGRESS_STEP bytes."""
    result = BatchResult()
    base = Path(root)
    # Documents of the batch grouped by the chunker they need; each entry remembers its file.
    groups: dict[tuple[str, str | None], list[tuple[int, slivr.Document]]] = {}
    per_file: list[list[list[slivr.Document] | str]] = [[] for _ in files]
    for i, f in enumerate(files):
        try:
            docs = read_documents(base, f, result, options)
        except (OSError, ValueError) as error:
            per_file[i].append(f"{type(error).__name__}: {error}" if isinstance(error, OSError) else str(error))
            continue
        groups.setdefault(chunker_for(f, options), []).extend((i, d) for d in docs)

    for (name, language), entries in groups.items():
        chunker = make_chunker(name, options, language)
        t0 = time.perf_counter()
        outcome = chunk_group(chunker, [d for _, d in entries], options.parallel)
        result.chunk_seconds += time.perf_counter() - t0
        for (i, _), chunks in zip(entries, outcome):
            per_file[i].append(chunks)

    for i, (f, parts) in enumerate(zip(files, per_file)):
        failures = [p for p in parts if isinstance(p, str)]
        tally = result.tally(f.file_type)
        if failures:
            result.errors.append((f.path, failures[0]))
            if progress is not None:
                progress(f.size)
            continue  # a file is written whole or not at all
        tally.files += 1
        tally.bytes += f.size
        chunks = [c for part in parts if isinstance(part, list) for c in part]
        tally.chunks += len(chunks)
        done = 0
        for k, c in enumerate(chunks, 1):
            result.lines.append(to_line(c, first_index + i))
            if progress is not None and f.size * k // len(chunks) - done >= PROGRESS_STEP:
                progress(f.size * k // len(chunks) - done)
                done = f.size * k // len(chunks)
        if progress is not None and f.size > done:
            progress(f.size - done)
    return result


def batch_starts(batches: Sequence[Sequence[SourceFile]]) -> list[int]:
    starts, n = [], 0
    for b in batches:
        starts.append(n)
        n += len(b)
    return starts


def write_lines(out: IO[str], lines: Sequence[str]) -> int:
    """Writes lines and returns the number of characters written."""
    n = 0
    for line in lines:
        n += out.write(line)
        n += out.write("\n")
    return n


def size_text(n: float) -> str:
    for unit in ("B", "kB", "MB", "GB"):
        if abs(n) < 1000 or unit == "GB":
            return f"{n:.0f} {unit}" if unit == "B" else f"{n:.1f} {unit}"
        n /= 1000
    raise AssertionError("unreachable")


def summary(total: BatchResult, skipped: Sequence[str], seconds: float, label: str = "local") -> str:
    files, chunks = total.files, total.chunks
    size = sum(t.bytes for t in total.by_type.values())
    mb = size / 1e6
    rows = [f"{'type':<10} {'files':>7} {'chunks':>9} {'MB':>9}"]
    for name in sorted(total.by_type):
        t = total.by_type[name]
        rows.append(f"{name:<10} {t.files:>7} {t.chunks:>9} {t.bytes / 1e6:>9.2f}")
    rows.append(f"{'total':<10} {files:>7} {chunks:>9} {mb:>9.2f}")
    rate = mb / seconds if seconds > 0 else float("inf")
    chunk_rate = mb / total.chunk_seconds if total.chunk_seconds > 0 else float("inf")
    rows.append(f"{files} files, {chunks} chunks, {size} bytes in {seconds:.2f} s: {rate:.1f} MB/s "
                f"({label}; chunking calls alone {total.chunk_seconds:.2f} s, {chunk_rate:.1f} MB/s)")
    if skipped:
        rows.append(f"skipped {len(skipped)} binary files: {', '.join(skipped[:5])}"
                    + (" ..." if len(skipped) > 5 else ""))
    if total.replaced:
        rows.append(f"{len(total.replaced)} files were not valid UTF-8 (bad bytes became U+FFFD): "
                    + ", ".join(total.replaced[:5]) + (" ..." if len(total.replaced) > 5 else ""))
    for path, message in total.errors:
        rows.append(f"FAILED {path}: {message}")
    if total.errors:
        rows.append(f"{len(total.errors)} files failed")
    return "\n".join(rows)


class Progress(Protocol):
    """Where a run reports its progress: bytes done, and the files and chunks written so far."""

    def advance(self, n: int) -> None: ...
    def status(self, files: int, chunks: int) -> None: ...


@dataclass
class Job:
    """A run's inputs, prepared and checked before any chunking starts."""

    root: Path
    files: list[SourceFile]
    skipped: list[str]
    batches: list[list[SourceFile]]
    options: Options
    unreadable: list[tuple[str, str]] = field(default_factory=list)  # found but not listable

    @property
    def size(self) -> int:
        return sum(f.size for f in self.files)


def run_local(job: Job, out: IO[str], progress: Progress) -> BatchResult:
    """Chunks the job's batches one after another in this process, writing each batch's lines."""
    total = BatchResult(errors=list(job.unreadable))
    for start, batch in zip(batch_starts(job.batches), job.batches):
        result = chunk_batch(str(job.root), batch, start, job.options, progress.advance)
        write_lines(out, result.lines)
        result.lines = []
        total.merge(result)
        progress.status(total.files, total.chunks)
    return total


def run_distributed(client: Any, job: Job, out: IO[str], progress: Progress) -> BatchResult:
    """One task per batch on the cluster of a `distributed.Client`; each batch's lines are written
    once all earlier ones are, so the output is the local run's. The workers read the files
    themselves (the root is an absolute path: the same on every worker, as on a shared file
    system) and import this module, so they need slivr installed."""
    from distributed import as_completed

    starts = batch_starts(job.batches)
    futures = [client.submit(chunk_batch, str(job.root), batch, start, job.options, pure=False)
               for start, batch in zip(starts, job.batches)]
    index = {f.key: i for i, f in enumerate(futures)}
    total = BatchResult(errors=list(job.unreadable))
    ready: dict[int, BatchResult] = {}
    next_to_write = 0
    for future, result in as_completed(futures, with_results=True):
        i = index[future.key]
        ready[i] = result
        future.release()
        progress.advance(sum(f.size for f in job.batches[i]))
        while next_to_write in ready:
            done = ready.pop(next_to_write)
            write_lines(out, done.lines)
            done.lines = []
            total.merge(done)
            next_to_write += 1
        progress.status(total.files, total.chunks)
    return total


class Output:
    """Where the lines go: stdout for "-", else a file. A regular file is written under a temporary
    name beside it and takes its name only in `commit`, so a run that stops early leaves an
    earlier output as it was; other files (/dev/null, a named pipe) are written in place."""

    def __init__(self, name: str) -> None:
        self.name = name
        self.file: IO[str] | None = None
        self.temporary: str | None = None

    def open(self) -> IO[str]:
        """The stream to write; raises OSError when the file cannot be created."""
        if self.name == "-":
            return sys.stdout
        try:
            existing: os.stat_result | None = os.stat(self.name)
        except FileNotFoundError:
            existing = None
        if existing is not None and not stat.S_ISREG(existing.st_mode):
            self.file = open(self.name, "w", encoding="utf-8")
            return self.file
        folder, base = os.path.split(os.path.abspath(self.name))
        self.temporary = os.path.join(folder, f".{base}.{os.getpid()}.tmp")
        fd = os.open(self.temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
        if existing is not None:
            os.chmod(fd, stat.S_IMODE(existing.st_mode))
        self.file = open(fd, "w", encoding="utf-8")
        return self.file

    def commit(self) -> None:
        """Closes the output and gives it its name; raises OSError when the last writes fail."""
        if self.file is None:
            sys.stdout.flush()
            return
        file, self.file = self.file, None
        file.close()
        if self.temporary is not None:
            os.replace(self.temporary, self.name)
            self.temporary = None

    def discard(self) -> None:
        """Closes the output and removes what a run that stopped early wrote to a regular file."""
        file, self.file = self.file, None
        if file is not None:
            try:
                file.close()
            except OSError:
                pass
        if self.temporary is not None:
            try:
                os.unlink(self.temporary)
            except FileNotFoundError:
                pass
            self.temporary = None

    def __enter__(self) -> IO[str]:
        return self.open()

    def __exit__(self, kind: type[BaseException] | None, *rest: object) -> None:
        if kind is not None:
            self.discard()
            return
        try:
            self.commit()
        except BaseException:
            self.discard()
            raise

