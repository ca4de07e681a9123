"""The `slivr` command, run as `python -m slivr` in child processes the way a shell runs it."""
import errno
import json
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import slivr
import slivr.extra

PACKAGE_ROOT = str(Path(slivr.__file__).resolve().parent.parent)
PROSE = ("Rivers carve valleys over long spans of time. The water carries sand and stones downhill.\n\n"
         "Floods reshape the banks. Engineers build levees, and farmers plant along the edges.\n\n") * 6
MARKDOWN = "# Guide\n\nIntro text.\n\n## Install\n\nRun pip.\n\n## Use\n\nCall it.\n" * 3


def slivr_command(*args, pythonpath=(), **kwargs):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([*map(str, pythonpath), PACKAGE_ROOT]))
    kwargs.setdefault("capture_output", True)
    return subprocess.run([sys.executable, "-m", "slivr", *map(str, args)], env=env, text=True, timeout=300,
                          **kwargs)


def records(text):
    return [json.loads(line) for line in text.splitlines()]


@pytest.fixture
def folder(tmp_path):
    root = tmp_path / "in"
    (root / "docs").mkdir(parents=True)
    (root / "docs" / "guide.md").write_text(MARKDOWN, encoding="utf-8")
    (root / "notes.txt").write_text(PROSE, encoding="utf-8")
    return root


@pytest.mark.parametrize("args, chunker", [
    ([], None),  # by file type
    (["--chunker", "sentence", "--option", "sentences_per_chunk=2", "--chunk-overlap", "0"],
     slivr.SentenceChunker(2, 0)),
    (["--chunker", "recursive", "--chunk-size", "100", "--overlap", "10"], slivr.RecursiveChunker(100, 10)),
    (["--chunker", "recursive", "--chunk-size", "100", "--chunk-overlap", "0", "--length", "characters"],
     slivr.extra.RecursiveChunker(100, 0, length="characters")),
])
def test_corpus_lines_hold_the_chunkers_chunks(folder, tmp_path, args, chunker):
    out = tmp_path / "out.jsonl"
    result = slivr_command("corpus", folder, "-o", out, *args)
    assert result.returncode == 0, result.stderr
    rows = records(out.read_text(encoding="utf-8"))
    by_source = {}
    for r in rows:
        by_source.setdefault(r["metadata"]["source"], []).append(r)
    assert list(by_source) == ["docs/guide.md", "notes.txt"]
    expected = {"docs/guide.md": (chunker or slivr.MarkdownChunker()).chunk(MARKDOWN),
                "notes.txt": (chunker or slivr.RecursiveChunker()).chunk(PROSE)}
    for source, (doc_index, file_type) in {"docs/guide.md": (0, "markdown"), "notes.txt": (1, "text")}.items():
        assert [r["content"] for r in by_source[source]] == [d.content for d in expected[source]]
        assert [r["metadata"] for r in by_source[source]] == [
            {**d.metadata, "source": source, "file_type": file_type, "doc_index": doc_index}
            for d in expected[source]]
    assert f"2 files, {len(rows)} chunks" in result.stderr
    assert "chunking:" not in result.stderr  # no bar unless stderr is a terminal or it is asked for


def test_inputs_are_named_below_their_common_folder(tmp_path):
    (tmp_path / "a" / ".cache").mkdir(parents=True)
    (tmp_path / "b").mkdir()
    (tmp_path / "a" / "one.txt").write_text("First file.", encoding="utf-8")
    (tmp_path / "a" / ".cache" / "state.txt").write_text("Hidden state.", encoding="utf-8")
    (tmp_path / "a" / ".env").write_text("Hidden file.", encoding="utf-8")
    (tmp_path / "b" / "two.txt").write_text("Second file.", encoding="utf-8")
    (tmp_path / "b" / "three.txt").write_text("Not named.", encoding="utf-8")
    inputs = [tmp_path / "b" / "two.txt", tmp_path / "a", tmp_path / "a" / "one.txt"]  # one.txt twice

    result = slivr_command("corpus", *inputs)
    assert result.returncode == 0, result.stderr
    assert [(r["metadata"]["source"], r["metadata"]["doc_index"]) for r in records(result.stdout)] == \
        [("a/one.txt", 0), ("b/two.txt", 1)]

    result = slivr_command("corpus", *inputs, "--hidden")
    assert [r["metadata"]["source"] for r in records(result.stdout)] == \
        ["a/.cache/state.txt", "a/.env", "a/one.txt", "b/two.txt"]

    # A single file is named by its own name.
    result = slivr_command("corpus", tmp_path / "a" / "one.txt")
    assert [r["metadata"]["source"] for r in records(result.stdout)] == ["one.txt"]


@pytest.mark.parametrize("args, code, message", [
    (["--chunk-size", "0"], 2, "argument --chunk-size: expected a positive whole number, got '0'"),
    (["--chunk-size", "-5"], 2, "argument --chunk-size: expected a positive whole number, got '-5'"),
    (["--chunk-overlap", "-1"], 2, "argument --chunk-overlap/--overlap: expected a whole number of at least 0"),
    (["--chunk-size", "10", "--overlap", "10"], 2, "Invalid chunk overlap: 10"),
    (["--chunker", "nope"], 2, "argument --chunker: invalid choice: 'nope'"),
    (["--chunker", "word", "--option", "size=3"], 2, "WordChunker takes no argument 'size'"),
    (["--chunker", "word", "--option", "size"], 2, "argument --option: expected KEY=VALUE, got 'size'"),
    (["--chunker", "word", "--chunk-size", "5", "--option", "chunk_size=6"], 2, "chunk_size is given twice"),
    (["--chunker", "query-aware"], 2, "QueryAwareChunker() missing required argument 'query'"),
    (["--chunker", "sentence", "--chunk-size", "5"], 2, "SentenceChunker has no chunk size"),
    (["--chunker", "json", "--overlap", "5"], 2, "JsonChunker has no overlap"),
    (["--chunker", "sentence", "--option", "sentences_per_chunk=-1"], 2,
     "SentenceChunker(sentences_per_chunk=-1): can't convert negative int to unsigned"),
    (["--chunker", "token", "--length", "characters"], 2, "--length applies to the recursive"),
    (["--length", "nope"], 2, "unknown length 'nope'"),
    (["--batch-mb", "nan"], 2, "argument --batch-mb: expected a positive number, got 'nan'"),
])
def test_bad_settings_are_one_line_and_no_output(folder, tmp_path, args, code, message):
    out = tmp_path / "out.jsonl"
    result = slivr_command("corpus", folder, "-o", out, *args)
    assert (result.returncode, result.stderr.count("\n")) == (code, 1), result.stderr
    assert result.stderr.startswith("slivr corpus: error: ") and message in result.stderr
    assert not out.exists() and result.stdout == ""


@pytest.mark.parametrize("command, code, message", [
    (["corpus"], 2, "slivr corpus: error: the following arguments are required: PATH"),
    (["corpus", "{tmp}/missing", "{tmp}/in"], 2, "slivr corpus: error: no such file or folder: {tmp}/missing"),
    (["corpus", "{tmp}/in", "-o", "{tmp}/no/such/folder.jsonl"], 2,
     "slivr corpus: error: cannot write {tmp}/no/such/folder.jsonl: No such file or directory"),
    (["corpus", "{tmp}/in", "-o", "{tmp}"], 2, "slivr corpus: error: cannot write {tmp}: Is a directory"),
    (["chunk", "{tmp}/missing.txt"], 2, "slivr chunk: error: no such file: {tmp}/missing.txt"),
    (["chunk", "{tmp}/in"], 2, "slivr chunk: error: {tmp}/in is a folder"),
    (["chunk", "{tmp}/blob.bin"], 1, "slivr chunk: error: {tmp}/blob.bin looks binary"),
    (["chunk", "{tmp}/in/notes.txt", "--chunk-size", "100", "--chunk-overlap", "150"], 2,
     "slivr chunk: error: RecursiveChunker(chunk_size=100, overlap=150): Invalid chunk overlap: 150"),
    (["frobnicate"], 2, "slivr: error: argument COMMAND: invalid choice: 'frobnicate'"),
])
def test_bad_inputs_and_outputs_are_one_line(folder, tmp_path, command, code, message):
    (tmp_path / "blob.bin").write_bytes(b"\x89PNG\0\0\0")
    result = slivr_command(*[part.format(tmp=tmp_path) for part in command])
    assert (result.returncode, result.stderr.count("\n")) == (code, 1), result.stderr
    assert result.stderr.startswith(message.format(tmp=tmp_path))
    assert list(tmp_path.glob(".*.tmp")) == []


def test_a_file_that_cannot_be_read_fails_the_run_but_not_the_others(folder, tmp_path):
    (folder / "gone.txt").symlink_to(tmp_path / "nowhere.txt")
    result = slivr_command("corpus", folder)
    assert result.returncode == 1
    assert {r["metadata"]["source"] for r in records(result.stdout)} == {"docs/guide.md", "notes.txt"}
    assert "FAILED gone.txt: a broken symbolic link" in result.stderr
    assert "Traceback" not in result.stderr


def test_progress_counts_bytes_within_one_large_file(tmp_path):
    big = tmp_path / "big.txt"
    big.write_text(PROSE * 3000, encoding="utf-8")  # 4.6 MB, one file, one batch
    result = slivr_command("corpus", big, "-o", tmp_path / "out.jsonl", "--progress")
    assert result.returncode == 0, result.stderr
    percents = [int(p) for p in re.findall(r"^chunking: +(\d+)%", result.stderr, re.M)]
    assert percents[0] == 0 and percents[-1] == 100
    assert len(percents) >= 10 and percents == sorted(set(percents))
    assert f"of {big.stat().st_size / 1e6:.1f} MB" in result.stderr
    assert "\r" not in result.stderr  # not a terminal: one line per step


def test_progress_on_a_terminal_redraws_one_line(tmp_path):
    pty = pytest.importorskip("pty")
    (tmp_path / "a.txt").write_text(PROSE, encoding="utf-8")
    leader, follower = pty.openpty()
    try:
        process = subprocess.Popen([sys.executable, "-m", "slivr", "corpus", tmp_path / "a.txt", "-o",
                                    tmp_path / "out.jsonl"], stderr=follower,
                                   env=dict(os.environ, PYTHONPATH=PACKAGE_ROOT))
        os.close(follower)
        shown = b""
        while True:
            try:
                data = os.read(leader, 4096)
            except OSError:  # the terminal closed with the process
                break
            if not data:
                break
            shown += data
        assert process.wait(timeout=300) == 0
    finally:
        os.close(leader)
    bar = shown.decode().split("\n")[0]
    assert bar.startswith("\rchunking:   0% [") and "\rchunking: 100% [########################]" in bar


def test_chunk_prints_the_chunkers_chunks(folder):
    expected = [d.content for d in slivr.RecursiveChunker(300, 50).chunk(PROSE)]
    settings = ["--chunker", "recursive", "--chunk-size", "300", "--chunk-overlap", "50"]

    as_json = slivr_command("chunk", folder / "notes.txt", *settings, "--json")
    assert as_json.returncode == 0, as_json.stderr
    assert [r["content"] for r in records(as_json.stdout)] == expected
    assert records(as_json.stdout)[0]["metadata"]["source"] == (folder / "notes.txt").as_posix()

    from_stdin = slivr_command("chunk", *settings, input=PROSE)
    headers = re.findall(r"^--- chunk (\d+): (\d+) bytes, (\d+) characters ---\n", from_stdin.stdout, re.M)
    assert [(int(i), int(n)) for i, n, _ in headers] == [(i, len(c.encode())) for i, c in enumerate(expected)]
    bodies = re.split(r"^--- chunk \d+: .* ---\n", from_stdin.stdout, flags=re.M)[1:]
    assert [b[:-1] for b in bodies] == expected  # each body ends with its line feed

    by_type = slivr_command("chunk", folder / "docs" / "guide.md", "--json")  # Markdown by sections
    assert [r["metadata"]["header_path"] for r in records(by_type.stdout)] == \
        [d.metadata["header_path"] for d in slivr.MarkdownChunker().chunk(MARKDOWN)]


def test_a_closed_stdout_ends_the_command_quietly(tmp_path):
    big = tmp_path / "big.txt"
    big.write_text(PROSE * 1000, encoding="utf-8")  # far more output than a pipe holds
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    process = subprocess.Popen([sys.executable, "-m", "slivr", "chunk", big], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert process.stdout.readline().startswith(b"--- chunk 0: ")
    process.stdout.close()  # as `| head -1` does
    stderr = process.stderr.read().decode()
    assert process.wait(timeout=300) == 141
    assert stderr == ""


@pytest.mark.parametrize("command", ["corpus", "chunk"])
def test_ctrl_c_exits_130_and_keeps_the_earlier_output(tmp_path, command):
    root = tmp_path / "in"
    root.mkdir()
    (root / "a.txt").write_text(PROSE, encoding="utf-8")
    fifo = root / "b.md"  # Markdown files are opened only to be read, after the output
    os.mkfifo(fifo)
    out = tmp_path / "out.jsonl"
    out.write_text("earlier run\n", encoding="utf-8")
    args = [root / "a.txt", fifo, "-o", out] if command == "corpus" else [fifo]
    env = dict(os.environ, PYTHONPATH=PACKAGE_ROOT)
    process = subprocess.Popen([sys.executable, "-m", "slivr", command, *args], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # The pipe opens for writing once the command has opened it to read: it is then inside the run.
    while True:
        try:
            writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError as error:
            if error.errno != errno.ENXIO:
                raise
        assert process.poll() is None, process.communicate()
        time.sleep(0.01)
    try:
        process.send_signal(signal.SIGINT)
        stdout, stderr = process.communicate(timeout=300)
    finally:
        os.close(writer)
    assert (process.returncode, stderr) == (130, f"slivr {command}: interrupted\n")
    assert out.read_text(encoding="utf-8") == "earlier run\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in", "out.jsonl"]  # no temporary file left


def test_scheduler_without_dask_is_one_line(folder, tmp_path):
    shadow = tmp_path / "shadow"
    shadow.mkdir()
    (shadow / "distributed.py").write_text("raise ImportError('No module named distributed')\n", encoding="utf-8")
    result = slivr_command("corpus", folder, "--scheduler", "tcp://127.0.0.1:1", pythonpath=[shadow])
    assert result.returncode == 2
    assert result.stderr == ("slivr corpus: error: --scheduler needs Dask's distributed package "
                             "(pip install 'dask[distributed]'): No module named distributed\n")


def test_scheduler_runs_the_batches_on_a_dask_cluster(folder, tmp_path):
    distributed = pytest.importorskip("distributed")
    local = slivr_command("corpus", folder, "--batch-files", "1")
    assert local.returncode == 0, local.stderr
    # Workers as threads of this process, which has slivr: no interpreter start-up per worker. TCP on
    # the loopback, since the command is another process.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False, protocol="tcp",
                                  host="127.0.0.1", dashboard_address=None) as cluster:
        result = slivr_command("corpus", folder, "--batch-files", "1", "--scheduler", cluster.scheduler_address)
    assert result.returncode == 0, result.stderr
    assert result.stdout == local.stdout
    assert "(dask, 2 workers;" in result.stderr
