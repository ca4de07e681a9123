"""slivr.langchain and slivr.llama_index import their framework only when imported themselves, and
say which package to install when it is missing."""
from __future__ import annotations

import subprocess
import sys

import pytest


def run_isolated(code: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("module, blocked, package", [
    ("slivr.langchain", "langchain_text_splitters", "pip install langchain-text-splitters"),
    ("slivr.langchain", "langchain_core", "pip install langchain-text-splitters"),
    ("slivr.llama_index", "llama_index.core", "pip install llama-index-core"),
])
def test_a_missing_framework_is_named_on_import(module, blocked, package):
    done = run_isolated(f"import sys; sys.modules[{blocked!r}] = None\n"
                        f"import slivr, slivr.extra\n"
                        f"try:\n    import {module}\nexcept ImportError as e:\n    print(e)\n")
    assert done.returncode == 0, done.stderr
    assert done.stdout.count("\n") == 1 and package in done.stdout, done.stdout


def test_import_slivr_imports_no_framework():
    done = run_isolated("import sys, slivr, slivr.extra\n"
                        "print(sorted(m for m in sys.modules if m.startswith(('langchain', 'llama_index'))))")
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "[]"
