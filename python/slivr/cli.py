"""The `slivr` command: chunk files from the shell.

    slivr corpus FOLDER_OR_FILE... -o chunks.jsonl     files and folders to JSON Lines
    slivr chunk FILE --chunker recursive --chunk-size 800      a quick look at one file's chunks
    slivr chunkers                                     the chunkers and their parameters

`python -m slivr` is the same command. Errors are one line on stderr. Exit status: 0 done, 1 some
files failed (or the run could not go on), 2 a usage error (bad arguments or settings, a missing
input, an output that cannot be created), 130 interrupted, 141 the reader of stdout went away.
"""
from __future__ import annotations

import argparse
import inspect
import os
import sys
import time
from collections.abc import Callable, Iterator, Sequence
from contextlib import contextmanager
from pathlib import Path
from typing import IO, Any, NoReturn

import slivr
from slivr._corpus import (
    AUTO_CHUNKER,
    CHUNKERS,
    MEASURED,
    SNIFF_BYTES,
    BatchResult,
    Job,
    MissingInput,
    Options,
    Output,
    SourceFile,
    check_chunker,
    check_options,
    chunker_for,
    classify,
    collect,
    decode,
    make_chunker,
    parse_option,
    plan_batches,
    read_documents,
    run_chunker,
    run_distributed,
    run_local,
    summary,
    to_line,
)
from slivr._progress import Bar

__all__ = ["main"]


class UsageError(Exception):
    """The command line asks for something that cannot be done: exit status 2."""


class RunError(Exception):
    """The run could not go on: exit status 1."""


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        # One line: the usage text is a --help away.
        self.exit(2, f"{self.prog}: error: {message}\n")


def _number(convert: Callable[[str], Any], ok: Callable[[Any], bool], expected: str) -> Callable[[str], Any]:
    """An argparse type: `convert(text)` when it gives a value that is `ok`, else one clear error."""

    def parse(text: str) -> Any:
        try:
            value = convert(text)
        except ValueError:
            value = None
        if value is None or not ok(value):
            raise argparse.ArgumentTypeError(f"expected {expected}, got {text!r}")
        return value

    return parse


_positive_int = _number(int, lambda v: v > 0, "a positive whole number")
_count = _number(int, lambda v: v >= 0, "a whole number of at least 0")
_positive_float = _number(float, lambda v: 0 < v < float("inf"), "a positive number")


def _option(text: str) -> tuple[str, Any]:
    try:
        return parse_option(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def _chunker_arguments(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group("chunker")
    group.add_argument("--chunker", choices=sorted(CHUNKERS), metavar="NAME",
                       help="one chunker for every file (default: by file type); `slivr chunkers` lists them")
    group.add_argument("--chunk-size", type=_positive_int, metavar="N",
                       help="the chunker's chunk_size (JsonChunker and SemanticChunker: max_size)")
    group.add_argument("--chunk-overlap", "--overlap", dest="overlap", type=_count, metavar="N",
                       help="the chunker's overlap")
    group.add_argument("--option", type=_option, action="append", default=[], metavar="KEY=VALUE",
                       help="any other constructor argument, the value a Python literal or else text: "
                            "sentences_per_chunk=5, query='event loop', separators=['\\n', ' ']")
    group.add_argument("--length", metavar="MEASURE",
                       help=f"count the budgets of the {', '.join(MEASURED)} chunkers in 'characters' or in "
                            "tokens of an encoding or model ('cl100k_base', 'gpt-4o') instead of UTF-8 bytes")
    group.add_argument("--pdf-memory-mb", type=_positive_int, default=Options.pdf_memory_mb, metavar="MB",
                       help="address space of the process that reads PDFs (default %(default)s)")
    group.add_argument("--pdf-seconds", type=_positive_float, default=Options.pdf_seconds, metavar="S",
                       help="time allowed to read one PDF (default %(default)s)")


def build_parser() -> argparse.ArgumentParser:
    parser = _Parser(prog="slivr", description="Cut text into chunks for retrieval pipelines.")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", parser_class=_Parser)

    corpus = commands.add_parser(
        "corpus", help="chunk files and folders into JSON Lines",
        description="Chunk files and every file below folders into JSON Lines, one chunk a line: "
                    '{"content": ..., "metadata": {...}} with "source" (the path below the deepest folder '
                    'holding every input), "file_type" and "doc_index" added. A summary per file type closes '
                    "the run on stderr.")
    corpus.add_argument("inputs", nargs="+", type=Path, metavar="PATH", help="a file, or a folder to chunk whole")
    corpus.add_argument("-o", "--output", default="-", metavar="FILE",
                        help="the JSON Lines file to write (default '-': stdout)")
    _chunker_arguments(corpus)
    run = corpus.add_argument_group("run")
    run.add_argument("--hidden", action="store_true", help="also files and folders whose names start with '.'")
    run.add_argument("--batch-files", type=_positive_int, default=64, metavar="N",
                     help="files per batch (default %(default)s)")
    run.add_argument("--batch-mb", type=_positive_float, default=8.0, metavar="MB",
                     help="a batch closes once it holds this many MB (default %(default)s)")
    shown = run.add_mutually_exclusive_group()
    shown.add_argument("--progress", action="store_true", default=None,
                       help="a progress bar on stderr (default: when stderr is a terminal)")
    shown.add_argument("--no-progress", action="store_false", dest="progress", help="no progress bar")
    run.add_argument("--scheduler", metavar="ADDRESS",
                     help="run the batches on the Dask cluster of this scheduler (tcp://host:8786); the "
                          "workers need slivr and the same paths")
    corpus.set_defaults(handler=_corpus, prog=corpus.prog)

    chunk = commands.add_parser(
        "chunk", help="print one file's chunks",
        description="Print the chunks of one file (or of stdin) for a look: each after a line with its "
                    "number and length, or as JSON Lines with --json.")
    chunk.add_argument("input", nargs="?", default="-", metavar="FILE", help="the file ('-', the default: stdin)")
    chunk.add_argument("--json", action="store_true", help="JSON Lines with each chunk's metadata")
    _chunker_arguments(chunk)
    chunk.set_defaults(handler=_chunk, prog=chunk.prog)

    listing = commands.add_parser("chunkers", help="list the chunkers and their parameters",
                                  description="The chunker names and their constructor parameters.")
    listing.set_defaults(handler=_chunkers, prog=listing.prog)
    return parser


def _options(args: argparse.Namespace) -> Options:
    return Options(chunker=args.chunker, chunk_size=args.chunk_size, overlap=args.overlap,
                   extra=tuple(args.option), length=args.length, pdf_memory_mb=args.pdf_memory_mb,
                   pdf_seconds=args.pdf_seconds)


@contextmanager
def _dask_client(address: str) -> Iterator[Any]:
    try:
        from distributed import Client
    except ImportError as error:
        raise UsageError(f"--scheduler needs Dask's distributed package (pip install 'dask[distributed]'): "
                         f"{error}") from None
    try:
        client = Client(address)
    except (OSError, TimeoutError, ValueError, TypeError) as error:
        raise UsageError(f"cannot reach the Dask scheduler at {address}: {error}") from None
    with client:
        yield client


def _corpus(args: argparse.Namespace) -> int:
    options = _options(args)
    try:
        listing = collect(args.inputs, None if args.output == "-" else Path(args.output), args.hidden)
        check_options(listing.files, options)
    except (MissingInput, ValueError) as error:
        raise UsageError(str(error)) from None
    batches = plan_batches(listing.files, args.batch_files, int(args.batch_mb * 1e6))
    job = Job(listing.root, listing.files, listing.skipped, batches, options, listing.unreadable)
    show = sys.stderr.isatty() if args.progress is None else args.progress

    with _dask_client(args.scheduler) if args.scheduler else _no_client() as client:
        output = Output(args.output)
        try:
            out = output.open()
        except OSError as error:
            raise UsageError(f"cannot write {args.output}: {error.strerror or error}") from None
        try:
            t0 = time.perf_counter()
            with Bar(job.size, sys.stderr if show else None) as bar:
                if client is None:
                    total = run_local(job, out, bar)
                    label = f"local, {os.cpu_count()} processors"
                else:
                    total = _run_on_cluster(client, job, out, bar)
                    label = f"dask, {len(client.scheduler_info()['workers'])} workers"
            output.commit()
        except BrokenPipeError:
            output.discard()
            raise
        except OSError as error:
            output.discard()
            raise RunError(f"cannot write {args.output}: {error.strerror or error}") from None
        except BaseException:
            output.discard()
            raise
    print(summary(total, job.skipped, time.perf_counter() - t0, label), file=sys.stderr)
    return 1 if total.errors else 0


@contextmanager
def _no_client() -> Iterator[None]:
    yield None


def _run_on_cluster(client: Any, job: Job, out: IO[str], bar: Bar) -> BatchResult:
    try:
        return run_distributed(client, job, out, bar)
    except (OSError, KeyboardInterrupt):
        raise
    except Exception as error:  # raised by a task on a worker, or by the cluster
        raise RunError(f"the Dask cluster failed the run: {type(error).__name__}: {error}") from None


def _chunk(args: argparse.Namespace) -> int:
    options = _options(args)
    if args.input == "-":
        source = "<stdin>"
        name, language = options.chunker or AUTO_CHUNKER["text"], None
        _check(name, options, language)
        text, replaced = decode(sys.stdin.buffer.read())
        docs = [slivr.Document(text, {"source": source, "file_type": "text"})]
    else:
        path = Path(args.input)
        source = path.as_posix()
        if not path.exists():
            raise UsageError(f"no such file: {args.input}")
        if path.is_dir():
            raise UsageError(f"{args.input} is a folder (slivr corpus chunks folders)")
        try:
            kind = classify(path)
            size = path.stat().st_size
        except OSError as error:
            raise RunError(f"cannot read {args.input}: {error.strerror or error}") from None
        if kind is None:
            raise RunError(f"{args.input} looks binary (a NUL byte in its first {SNIFF_BYTES} bytes)")
        f = SourceFile(source, kind[0], size, kind[1])
        name, language = chunker_for(f, options)
        _check(name, options, language)
        read = BatchResult()
        try:
            docs = read_documents(Path("."), f, read, options)
        except OSError as error:
            raise RunError(f"cannot read {args.input}: {error.strerror or error}") from None
        except ValueError as error:
            raise RunError(f"{args.input}: {error}") from None
        replaced = bool(read.replaced)
    if replaced:
        print(f"{args.prog}: note: {source} is not valid UTF-8 (bad bytes became U+FFFD)", file=sys.stderr)
    try:
        chunks = run_chunker(make_chunker(name, options, language), docs, parallel=True)
    except ValueError as error:
        raise RunError(f"{source}: {error}") from None
    write = sys.stdout.write
    for i, c in enumerate(chunks):
        if args.json:
            write(to_line(c, 0) + "\n")
            continue
        page = c.metadata.get("page_number")
        where = f", page {page}" if page is not None else ""
        write(f"--- chunk {i}{where}: {len(c)} bytes, {len(c.content)} characters ---\n{c.content}\n")
    return 0


def _check(name: str, options: Options, language: str | None) -> None:
    try:
        check_chunker(name, options, language)
    except ValueError as error:
        raise UsageError(str(error)) from None


def _chunkers(args: argparse.Namespace) -> int:
    width = max(map(len, CHUNKERS))
    for name, cls in sorted(CHUNKERS.items()):
        measured = "   (--length)" if name in MEASURED else ""
        sys.stdout.write(f"{name:<{width}}  {cls.__name__}{inspect.signature(cls)}{measured}\n")
    return 0


def _quiet_stdout() -> None:
    """Points stdout at /dev/null, so the interpreter's last flush of it finds no broken pipe."""
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, sys.stdout.fileno())
    os.close(devnull)


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command line `argv` (default: sys.argv[1:]) and returns the exit status."""
    parser = build_parser()
    prog = parser.prog
    try:
        try:
            args = parser.parse_args(argv)
        except SystemExit as stop:  # --help, or a usage error already printed
            return stop.code if isinstance(stop.code, int) else 0 if stop.code is None else 2
        if args.command is None:
            parser.print_help(sys.stderr)
            return 2
        prog = args.prog
        code: int = args.handler(args)
        sys.stdout.flush()
        return code
    except UsageError as error:
        print(f"{prog}: error: {error}", file=sys.stderr)
        return 2
    except RunError as error:
        print(f"{prog}: error: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"{prog}: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        _quiet_stdout()
        return 141
