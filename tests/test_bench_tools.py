"""The measuring tools: fresh inputs for the bench, a second build loaded beside the first, the
bench's rows, and the differential dump and its comparison."""
from __future__ import annotations

import ctypes
import importlib.util
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import slivr

ROOT = Path(__file__).resolve().parent.parent
# Loaded by path under its own name: fuzz/ has a module called harness too.
_found = importlib.util.spec_from_file_location("bench_harness", ROOT / "bench" / "harness.py")
harness = sys.modules["bench_harness"] = importlib.util.module_from_spec(_found)
_found.loader.exec_module(harness)


def cache_utf8(text: str) -> None:
    """Makes the interpreter keep the UTF-8 form of `text`, as the module does with its input."""
    as_utf8 = ctypes.pythonapi.PyUnicode_AsUTF8AndSize
    as_utf8.restype = ctypes.c_void_p
    as_utf8.argtypes = [ctypes.py_object, ctypes.c_void_p]
    assert as_utf8(text, None)


@pytest.mark.parametrize("text", [
    "naïve café " * 200,                      # one byte per character
    "日本語のテキスト。" * 200,                # two bytes per character
    "emoji 😀 and 👩\u200d💻 " * 200,          # four bytes per character
])
def test_fresh_copies_carry_no_cached_utf8(text):
    text = harness.fresh(text)
    assert not harness.utf8_cached(text)
    cache_utf8(text)
    assert harness.utf8_cached(text)
    copy = harness.fresh(text)
    assert copy == text and copy is not text and not harness.utf8_cached(copy)
    batch = harness.fresh([text, text])
    assert batch == [text, text] and all(t is not text and not harness.utf8_cached(t) for t in batch)


@pytest.fixture(scope="module")
def second_build(tmp_path_factory):
    """The same extension copied to another folder and loaded beside the imported one."""
    folder = tmp_path_factory.mktemp("pkg")
    (folder / "slivr").mkdir()
    shutil.copy(slivr.__file__, folder / "slivr" / Path(slivr.__file__).name)
    return harness.load_build(folder)


def test_second_build_loads_beside_the_first(second_build):
    assert sys.modules["slivr"] is slivr
    assert second_build is not slivr and second_build.__file__ != slivr.__file__
    harness.check_side_by_side(slivr, second_build)


def test_bench_rows_time_every_mode_on_fresh_inputs(second_build, capsys):
    bench = harness.Bench(baseline=second_build, quick=True)
    text = "第一の文です。Second sentence here. " * 300
    seen = []

    def make(module):
        chunk = module.CharacterChunker(100, 20).chunk

        def call(arg):
            seen.append((harness.utf8_cached(arg), id(arg)))
            return chunk(arg)
        return call

    bench.case("tiny", text)
    bench.slivr("slivr CharacterChunker(100, 20)", make)
    bench.peer("slicing", lambda t: [t[i:i + 100] for i in range(0, len(t), 80)])
    bench.peer("missing peer", None)
    rows = bench.measure(rounds=2)

    # Every call got a copy the module had not seen: none carried the UTF-8 form a previous call left.
    assert seen and not any(cached for cached, _ in seen)
    after, before = rows["slivr CharacterChunker(100, 20) [after]"], rows["slivr CharacterChunker(100, 20) [before]"]
    for row in (after, before):
        assert {m: len(ts) for m, ts in row.times.items()} == {"call": 2, "content": 2, "metadata": 2}
        assert row.chunks == len(slivr.CharacterChunker(100, 20).chunk(text))
    assert len(rows["slicing"].times["call"]) == 2 and rows["missing peer"].failed == "not installed"
    out = capsys.readouterr().out
    assert "before / after" in out and "not installed" in out


def run_differential(tmp_path, *args):
    corpus = tmp_path / "corpus"
    if not corpus.exists():
        (corpus / "docs").mkdir(parents=True)
        (corpus / "docs" / "a.md").write_text("# Title\n\nSome text. More text here.\n\n## Part\n\nEnd.\n" * 20)
        (corpus / "code").mkdir()
        (corpus / "code" / "b.py").write_text("def f(x):\n    return x + 1\n\n\nclass C:\n    pass\n" * 30)
    env = dict(os.environ, SLIVR_CORPUS=str(corpus),
               PYTHONPATH=os.pathsep.join([str(Path(slivr.__file__).resolve().parents[1]),
                                           os.environ.get("PYTHONPATH", "")]))
    return subprocess.run([sys.executable, str(ROOT / "scripts" / "differential.py"), *args], env=env,
                          capture_output=True, text=True, timeout=300)


def test_differential_dump_matches_itself_and_reports_a_change(tmp_path):
    dumps = []
    for name in ("a.jsonl", "b.jsonl"):
        out = tmp_path / name
        proc = run_differential(tmp_path, "--out", str(out), "--full", "--max-chars", "1500",
                                "--only", "CharacterChunker", "JsonChunker")
        assert proc.returncode == 0, proc.stderr
        dumps.append(out)
    lines = [json.loads(line) for line in dumps[0].read_text().split("\n")[1:-1]]
    assert {line["method"] for line in lines} == {"chunk", "chunk_documents", "par_chunk_texts", "par_chunk_documents"}
    assert {line["input"].split("/")[0] for line in lines} >= {"docs", "code", "gen", "edge"}
    assert any(line.get("chunks", 0) > 5 for line in lines) and any("error" in line for line in lines)

    same = run_differential(tmp_path, "--compare", str(dumps[0]), str(dumps[1]))
    assert same.returncode == 0 and "0 differences" in same.stdout, same.stdout + same.stderr

    # One chunk's content changed in one case: the comparison names that case and the chunk.
    changed = tmp_path / "changed.jsonl"
    raw = dumps[1].read_text().split("\n")[:-1]
    index = next(i for i, line in enumerate(raw[1:], 1) if json.loads(line).get("chunks", 0) > 3)
    case = json.loads(raw[index])
    case["contents"][2] += "!"
    case["digest"] = "0" * 64
    raw[index] = json.dumps(case, ensure_ascii=False, sort_keys=True)
    changed.write_text("\n".join(raw) + "\n")
    diff = run_differential(tmp_path, "--compare", str(dumps[0]), str(changed))
    assert diff.returncode == 1 and "1 differences" in diff.stdout
    assert case["input"] in diff.stdout and "chunk 2" in diff.stdout
