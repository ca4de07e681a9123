"""`slivr corpus` on a Dask distributed cluster: the same batches, the same output lines.

    python examples/dask_corpus.py FOLDER -o chunks.jsonl                  # a new LocalCluster
    python examples/dask_corpus.py FOLDER -o chunks.jsonl --scheduler tcp://host:8786

With --scheduler this is `slivr corpus ... --scheduler ADDRESS`; without, it starts a LocalCluster
for the run and hands its address to that command. Each batch of files becomes one task; the
workers read the files themselves (so with a remote scheduler the inputs must be at the same path
on every worker, as on a shared file system) and return the batch's JSON lines, which are written
in file order as they arrive. Options are those of `slivr corpus`, plus the LocalCluster's:
--workers N and --threads (workers as threads of this process instead of processes).

slivr's parallel methods already use every processor of a machine, so the best layout is one
worker with one thread per machine; that is what --workers 0 (the default) gives here. More
workers per machine only share the same processors.
"""
from __future__ import annotations

import argparse
import sys
from collections.abc import Sequence

from distributed import LocalCluster

import slivr.cli


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(add_help=False)  # --help is that of slivr corpus
    parser.add_argument("--scheduler")
    parser.add_argument("--workers", type=int, default=0)
    parser.add_argument("--threads", action="store_true")
    args, rest = parser.parse_known_args(sys.argv[1:] if argv is None else argv)
    if args.scheduler:
        return slivr.cli.main(["corpus", *rest, "--scheduler", args.scheduler])
    with LocalCluster(n_workers=max(args.workers, 1), threads_per_worker=1, processes=not args.threads,
                      dashboard_address=None) as cluster:
        return slivr.cli.main(["corpus", *rest, "--scheduler", cluster.scheduler_address])


if __name__ == "__main__":
    sys.exit(main())
