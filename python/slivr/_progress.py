"""A progress bar over bytes for the command line, with nothing to install.

On a terminal the bar redraws one line in place (at most ten times a second, and whenever the
whole percentage changes); written to a file or a pipe, it prints a line each time the whole
percentage grows and one when the run ends, so a log of the run shows how it went without control
characters.
"""
from __future__ import annotations

import time
from typing import IO

from slivr._corpus import size_text

WIDTH = 24


class Bar:
    def __init__(self, total: int, stream: IO[str] | None, label: str = "chunking") -> None:
        self.total = total
        self.stream = stream
        self.label = label
        self.done = 0
        self.files = 0
        self.chunks = 0
        self.started = time.monotonic()
        self.terminal = stream is not None and stream.isatty()
        self.shown_percent = -1
        self.shown_at = 0.0

    def __enter__(self) -> Bar:
        self._show()
        return self

    def __exit__(self, kind: type[BaseException] | None, *rest: object) -> None:
        self.close(finished=kind is None)

    def percent(self) -> int:
        return 100 if self.total <= 0 else min(100, self.done * 100 // self.total)

    def advance(self, n: int) -> None:
        self.done += n
        self._show()

    def status(self, files: int, chunks: int) -> None:
        self.files, self.chunks = files, chunks

    def close(self, finished: bool = True) -> None:
        if self.stream is None:
            return
        if finished:
            self._show(final=True)
        if self.terminal:
            self.stream.write("\n")
        self.stream.flush()
        self.stream = None

    def line(self) -> str:
        percent = self.percent()
        seconds = time.monotonic() - self.started
        rate = f", {size_text(self.done / seconds)}/s" if seconds > 0 and self.done else ""
        text = (f"{self.label}: {percent:3d}% {size_text(self.done)} of {size_text(self.total)}{rate}, "
                f"{self.files} files, {self.chunks} chunks")
        if not self.terminal:
            return text
        filled = WIDTH * percent // 100
        head, _, tail = text.partition("% ")
        return f"{head}% [{'#' * filled}{'.' * (WIDTH - filled)}] {tail}"

    def _show(self, final: bool = False) -> None:
        if self.stream is None:
            return
        percent = self.percent()
        now = time.monotonic()
        if self.terminal:
            if not (final or percent != self.shown_percent or now - self.shown_at >= 0.1):
                return
            self.stream.write("\r" + self.line() + "\x1b[K")
        else:
            # 100% waits for the end of the run, whose line carries the final counts.
            if not (final or self.shown_percent < percent < 100):
                return
            self.stream.write(self.line() + "\n")
        self.stream.flush()
        self.shown_percent, self.shown_at = percent, now
