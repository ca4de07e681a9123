"""Chunk a folder of files into JSON Lines, one chunk a line: `slivr corpus` as a script.

    python examples/chunk_corpus.py FOLDER -o chunks.jsonl
    python examples/chunk_corpus.py FOLDER -o - --chunker sentence --option sentences_per_chunk=5

The arguments are those of `slivr corpus` (see `slivr corpus --help` and docs/ecosystem.md). The
building blocks of the job come from slivr's corpus module, named here for examples/dask_corpus.py
and for use from Python: `collect` lists the files, `chunk_batch` reads and chunks one batch of
them into JSON lines (anywhere the files can be read), `summary` tells what a run did.
"""
from __future__ import annotations

import sys
from collections.abc import Sequence

import slivr.cli
from slivr._corpus import (
    BatchResult,
    Job,
    Options,
    Output,
    SourceFile,
    batch_starts,
    check_options,
    chunk_batch,
    collect,
    discover,
    plan_batches,
    summary,
    write_lines,
)

__all__ = ["BatchResult", "Job", "Options", "Output", "SourceFile", "batch_starts", "check_options", "chunk_batch",
           "collect", "discover", "main", "plan_batches", "summary", "write_lines"]


def main(argv: Sequence[str] | None = None) -> int:
    return slivr.cli.main(["corpus", *(sys.argv[1:] if argv is None else argv)])


if __name__ == "__main__":
    sys.exit(main())
