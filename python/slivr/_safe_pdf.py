"""Load untrusted PDFs in a child process with a memory cap and a time limit.

PDFium, the reader behind slivr's PDF loader, decodes a compressed stream whole, so a file of a few
hundred kilobytes can ask for gigabytes; and where memory runs out (under `ulimit -v`, say) its own
allocator ends the process instead of reporting an error. Loading such files in a child process
makes a hostile file cost that file, not the program:

    from slivr._safe_pdf import PdfLoadAbandoned, SafePdfLoader

    with SafePdfLoader(memory_mb=1024, seconds=60) as loader:
        try:
            pages = loader.load_pdf_pages(path)  # as slivr.load_pdf_pages(path)
        except ValueError as error:  # a parse error, or PdfLoadAbandoned
            print(path, error)

One child serves one file after another; a child that dies or runs out of time is replaced for
the next file. The child sends the pages back as JSON, not pickle: a child that a hostile file
took over must not be able to run code in the parent.
"""
from __future__ import annotations

import contextlib
import json
import os
import resource
import select
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Any

import slivr


# The child: puts this process's slivr first on its path (and not the working directory), caps its
# address space, then answers one JSON line per requested path. It is a program of its own, given
# on the command line, so the child imports nothing but slivr.
CHILD = r"""
import json, os, resource, signal, sys
sys.path[:] = [sys.argv[2]] + [p for p in sys.path if p]
# Ctrl-C reaches the whole process group: the parent decides what an interrupt ends, and closes
# this process's input when it is done with it.
signal.signal(signal.SIGINT, signal.SIG_IGN)
cap = int(sys.argv[1]) << 20
resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
import slivr

# Answers get a descriptor of their own: anything the reader prints goes to stderr.
answers = os.fdopen(os.dup(1), "wb")
os.dup2(2, 1)
for line in sys.stdin.buffer:
    path = json.loads(line)["path"]
    try:
        pages = slivr.load_pdf_pages(path)
        reply = {"documents": [{"content": p.content, "metadata": p.metadata} for p in pages]}
    except ValueError as error:
        reply = {"error": str(error)}
    except MemoryError:
        reply = {"abandoned": f"the file needs more than {sys.argv[1]} MB"}
    answers.write(json.dumps(reply).encode() + b"\n")
    answers.flush()
"""


class PdfLoadAbandoned(ValueError):
    """The child gave up a file: it ran out of memory or time, or died."""


class SafePdfLoader:
    """load_pdf_pages in a child process whose address space is capped at `memory_mb` MB and that
    gets `seconds` per file. Thread-safe: calls take turns on the one child."""

    def __init__(self, memory_mb: int = 1024, seconds: float = 60.0) -> None:
        # The child cannot raise its cap above the one this process has (`ulimit -v`).
        hard = resource.getrlimit(resource.RLIMIT_AS)[1]
        self.memory_mb = memory_mb if hard == resource.RLIM_INFINITY else min(memory_mb, hard >> 20)
        self.seconds = seconds
        self._child: subprocess.Popen[bytes] | None = None
        self._lock = threading.Lock()

    def __enter__(self) -> SafePdfLoader:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        """Ends the child (the next load starts a new one)."""
        with self._lock:
            self._stop()

    def load_pdf_pages(self, path: str | os.PathLike[str]) -> list[slivr.Document]:
        """One document per page, as slivr.load_pdf_pages(path) gives them, with "source" the
        path as given. Raises ValueError as that does, or PdfLoadAbandoned."""
        request = json.dumps({"path": os.fspath(path)}).encode() + b"\n"
        with self._lock:
            reply = self._ask(request)
        if "error" in reply:
            raise ValueError(reply["error"])
        if "abandoned" in reply:
            raise PdfLoadAbandoned(reply["abandoned"])
        return [slivr.Document(d["content"], d["metadata"]) for d in reply["documents"]]

    def _ask(self, request: bytes) -> dict[str, Any]:
        child = self._start()
        assert child.stdin is not None and child.stdout is not None  # both are pipes
        try:
            child.stdin.write(request)
            child.stdin.flush()
        except BrokenPipeError:
            pass  # it died while idle; the read below finds out why
        line = self._read_line(child)
        if line is None:
            self._stop()
            raise PdfLoadAbandoned(f"the PDF reader took longer than {self.seconds:g} s")
        if line:
            reply: dict[str, Any] = json.loads(line)
            return reply
        status = self._stop() or 0
        cause = f"signal {signal.Signals(-status).name}" if status < 0 else f"exit status {status}"
        raise PdfLoadAbandoned(f"the PDF reader process ended ({cause}); "
                               f"the file may need more than {self.memory_mb} MB")

    def _read_line(self, child: subprocess.Popen[bytes]) -> bytes | None:
        """The child's answer; b"" when it died, None when the time ran out."""
        assert child.stdout is not None
        deadline = time.monotonic() + self.seconds
        parts = [b""]
        while not parts[-1].endswith(b"\n"):  # JSON escapes line feeds: only the answer's end has one
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([child.stdout], [], [], left)[0]:
                return None
            parts.append(os.read(child.stdout.fileno(), 1 << 20))
            if not parts[-1]:
                return b""
        return b"".join(parts)

    def _start(self) -> subprocess.Popen[bytes]:
        if self._child is not None and self._child.poll() is not None:
            self._stop()
        if self._child is None:
            package_root = str(Path(slivr.__file__).resolve().parent.parent)
            self._child = subprocess.Popen([sys.executable, "-c", CHILD, str(self.memory_mb), package_root],
                                           stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        return self._child

    def _stop(self) -> int | None:
        """Ends the child, if any, and returns its exit status."""
        child, self._child = self._child, None
        if child is None:
            return None
        child.kill()  # no effect on a child that has already ended
        status = child.wait()
        with contextlib.suppress(BrokenPipeError):  # a request it never read
            if child.stdin is not None:
                child.stdin.close()
        if child.stdout is not None:
            child.stdout.close()
        return status
