"""The reliability scripts run end to end on small inputs (their full runs are too long for CI)."""
import re
import subprocess
import sys
from pathlib import Path

import pytest

SCRIPTS = Path(__file__).resolve().parent.parent / "scripts"


def run_script(*args):
    return subprocess.run([sys.executable, str(SCRIPTS / "adversarial.py"), *args], capture_output=True, text=True,
                          timeout=300)


@pytest.mark.address_space_cap
def test_adversarial_prints_one_row_per_case():
    proc = run_script("--quick", "--family", "aliased-rows", "one-letter")
    # 1 means a case failed its ratio, which --quick sizes may well do; anything else is a crash.
    assert proc.returncode in (0, 1), proc.stderr
    lines = proc.stdout.splitlines()
    header = next(i for i, line in enumerate(lines) if line.startswith("family"))
    assert lines[header].split()[:3] == ["family", "chunker", "n"]
    summary = next(i for i, line in enumerate(lines) if re.fullmatch(r"\d+ cases, \d+ failed", line))
    rows = [line.split() for line in lines[header + 2:summary]]
    assert [row[:2] for row in rows] == [["aliased-rows", "Document"], ["one-letter", "TokenChunker"]]
    for row in rows:
        assert re.fullmatch(r"\d+\.\d\d \d+\.\d\d \d+\.\d", " ".join(row[3:6])), row
    assert lines[summary].startswith("2 cases")
    assert (proc.returncode == 1) == any(row[6] != "ok" for row in rows)


def test_adversarial_rejects_an_unknown_family():
    proc = run_script("--family", "no-such-family")
    assert proc.returncode == 2 and "unknown families: no-such-family" in proc.stderr


def test_budget_census_finds_no_chunk_over_budget():
    corpus = SCRIPTS.parent.parent / "shared" / "corpus"
    if not corpus.is_dir():
        pytest.skip("no corpus folder")
    proc = subprocess.run([sys.executable, str(SCRIPTS / "budget_census.py"), "--quick"], capture_output=True,
                          text=True, timeout=600)
    assert proc.returncode == 0, proc.stdout[-2000:] + proc.stderr
    assert re.search(r"bytes: (\d+) of \1 cases identical", proc.stdout), proc.stdout[-500:]
    rows = [line.split() for line in proc.stdout.splitlines() if line.startswith(("Recursive", "Balanced"))]
    assert rows and all(row[4] == "0" for row in rows), rows
