"""Inputs that once ended the process (found by the fuzz harnesses in fuzz/ and the reliability
scripts), kept so that they stay fixed. Each must end in a result or a clear Python exception."""
import os
import subprocess
import sys
import textwrap

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import slivr


# A process whose address space is capped where the native work (not the interpreter) runs out:
# the C++ allocation failure used to end the process with std::terminate, in a worker thread for
# the parallel methods. Now every entry point raises MemoryError and the process carries on.
OUT_OF_MEMORY = textwrap.dedent("""
    import resource, sys
    import slivr
    resource.setrlimit(resource.RLIMIT_AS, (1_500_000_000, 1_500_000_000))
    text = "ab " * 30_000_000
    meta = {"embedding": [0.125] * 1536, "tags": [["a", "b"], {"c": "d" * 100}]}
    chunker = slivr.CharacterChunker(2, 1)
    calls = {
        "chunk": lambda: chunker.chunk(text),
        "par_chunk_texts": lambda: chunker.par_chunk_texts([text, "small text"]),
        "chunk_documents": lambda: chunker.chunk_documents([slivr.Document(text)]),
        "par_chunk_documents": lambda: chunker.par_chunk_documents([slivr.Document(text)] * 2),
        # Freeing a list value while the failure unwinds used to allocate, and abort the process.
        "chunk_documents_list_metadata": lambda: chunker.chunk_documents([slivr.Document(text, meta)]),
        "par_chunk_documents_list_metadata": lambda: chunker.par_chunk_documents([slivr.Document(text, meta)] * 2),
    }
    try:
        calls[sys.argv[1]]()
        print("no error")
    except MemoryError:
        print("MemoryError")
    # The pool and the interpreter still work.
    print(len(chunker.par_chunk_texts(["after the failure"] * 8)))
""")


@pytest.mark.skipif(sys.platform != "linux", reason="RLIMIT_AS")
@pytest.mark.address_space_cap
@pytest.mark.parametrize("method", ["chunk", "par_chunk_texts", "chunk_documents", "par_chunk_documents",
                                    "chunk_documents_list_metadata", "par_chunk_documents_list_metadata"])
def test_allocation_failure_is_a_memory_error(method):
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}
    proc = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY, method], capture_output=True, text=True,
                          env=env, timeout=300)
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert proc.stdout.split() == ["MemoryError", "8"]


# Metadata nested far deeper than the C stack holds, in a program that raised the interpreter's
# recursion limit: the conversion used to recurse until the process died of a stack overflow
# (a few thousand levels under the sanitizers). Nesting now stops with RecursionError at a fixed
# depth, whatever the limit.
DEEP_METADATA = textwrap.dedent("""
    import sys
    import slivr
    sys.setrecursionlimit(1_000_000)
    value = inner = []
    for _ in range(200_000):
        inner.append({"k": []})
        inner = inner[0]["k"]
    try:
        slivr.Document("x", {"deep": value})
        print("built")
    except RecursionError as e:
        print("RecursionError")
    shallow = slivr.Document("text to chunk", {"deep": [[[[1]]]]})
    print(slivr.CharacterChunker(5, 0).chunk_documents([shallow])[0].metadata["deep"])
""")


def test_deep_metadata_is_a_recursion_error_even_with_a_raised_limit():
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(p for p in sys.path if p)}
    proc = subprocess.run([sys.executable, "-c", DEEP_METADATA], capture_output=True, text=True, env=env,
                          timeout=300)
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert proc.stdout.split("\n")[:2] == ["RecursionError", "[[[[1]]]]"]


@pytest.mark.parametrize("depth, fits", [(500, True), (2000, False)])
def test_nesting_limit_applies_to_nested_metadata(depth, fits):
    value = inner = []
    for _ in range(depth):
        inner.append([])
        inner = inner[0]
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(max(limit, 10 * depth))
    try:
        if fits:
            doc = slivr.Document("x", {"v": value})
            assert doc.metadata["v"] == value
        else:
            with pytest.raises(RecursionError):
                slivr.Document("x", {"v": value})
    finally:
        sys.setrecursionlimit(limit)


class Reinserter:
    """A metadata value whose str() takes its key out of the dict and puts it back at the end."""

    def __init__(self, target):
        self.target = target
        self.calls = 0

    def __str__(self):
        self.calls += 1
        self.target["a"] = self.target.pop("a")
        return f"converted {self.calls}"


def test_metadata_dict_changed_while_converting_keeps_each_key_once():
    # The conversion walked the live dict: a key moved by a value's str() was met again, converted
    # again and stored twice in the native map (which holds each key once by contract).
    metadata = {}
    value = metadata["a"] = Reinserter(metadata)
    metadata["b"] = 2
    doc = slivr.Document("some text to chunk", metadata)
    assert value.calls == 1
    assert doc.metadata == {"a": "converted 1", "b": 2}
    chunks = slivr.CharacterChunker(6, 0).chunk_documents([doc])
    assert all(c.metadata["a"] == "converted 1" and c.metadata["b"] == 2 for c in chunks)


def test_shared_references_in_metadata_convert_once():
    # Each level holds the level below twice: 2^40 leaves if every reference were converted again.
    level = [0]
    for _ in range(40):
        level = [level, level]
    doc = slivr.Document("some text", {"tree": level, "same": level})
    tree = doc.metadata["tree"]
    # The structure reads back as it was given, parts shared as they were.
    assert tree[0] is tree[1] and tree[0][0] is tree[0][1]
    depth, node = 0, tree
    while node != [0]:
        node, depth = node[0], depth + 1
    assert depth == 40
    rows = [list(range(1000))] * 100_000
    chunks = slivr.CharacterChunker(4, 0).chunk_documents([slivr.Document("text to chunk", {"rows": rows})])
    assert len(chunks[0].metadata["rows"]) == 100_000 and chunks[-1].metadata["rows"][-1][-1] == 999


def test_nesting_guard_is_per_thread():
    # A conversion paused deep inside one thread's metadata (in a value's __str__) used to count
    # against every other thread's nesting.
    import threading

    entered, release = threading.Event(), threading.Event()

    class Pause:
        def __str__(self):
            entered.set()
            release.wait(10)
            return "paused"

    deep = inner = []
    for _ in range(900):
        inner.append([])
        inner = inner[0]
    inner.append(Pause())
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(max(limit, 20_000))
    results = {}
    worker = threading.Thread(target=lambda: results.setdefault("deep", slivr.Document("x", {"v": deep})))
    try:
        worker.start()
        assert entered.wait(10)
        shallow = inner = []
        for _ in range(200):
            inner.append([])
            inner = inner[0]
        assert slivr.Document("y", {"v": shallow}).metadata["v"] == shallow
    finally:
        release.set()
        worker.join(10)
        sys.setrecursionlimit(limit)
    assert "deep" in results


def test_long_titles_and_keys_are_shared_but_read_back_whole():
    title = "t" * 5000
    text = f"# {title}\n\n" + "".join(f"## part {i}\n\n" + "word " * 300 + "\n\n" for i in range(3))
    chunks = slivr.MarkdownChunker(200, 0).chunk(text)
    parts = set()
    for c in chunks:
        headers = c.metadata["headers"]
        assert headers[0] == title and c.metadata["header_path"] == " > ".join(headers)
        parts.update(headers[1:])
    assert parts == {"part 0", "part 1", "part 2"}
    # Paths under a long key extend it (shared natively) and read back whole, at every depth.
    key = "k" * 100
    nested = '{"' + key + '": {"' + key + '": [[1, 2], [3, 4], [5, [6, 7]]], "b": [1, 2, 3]}}'
    paths = [c.metadata["path"].replace(key, "K") for c in slivr.JsonChunker(20).chunk(nested)]
    assert paths == ["$.K.b", "$.K.K[0..1]", "$.K.K[1..2]", "$.K.K[2][0..1]", "$.K.K[2][1..2]"]


@pytest.mark.parametrize("text", [
    "caf\u00e9 na\u00efve \u00fc" * 40,                      # one byte per character, not ASCII
    "\u041f\u0440\u0438\u0432\u0435\u0442 \u4e16\u754c " * 40,  # two bytes per character
    "emoji \U0001f600 and \U0001f4a9 " * 40,                 # four bytes per character
    "ascii text, then one \u2014 dash " * 40,                # mostly ASCII in a wide string
])
def test_wide_inputs_chunk_exactly_and_leave_the_str_as_it_was(text):
    text = "".join([text])  # a new str, with no UTF-8 form cached yet
    size = sys.getsizeof(text)
    chunks = slivr.CharacterChunker(7, 2).chunk(text)
    expected = [text[i:i + 7].strip() for i in range(0, len(text), 5) if text[i:i + 7].strip()]
    assert [c.content for c in chunks][:len(expected)] == expected[:len(chunks)]
    assert slivr.CharacterChunker(7, 2).par_chunk_texts([text])[0][5].content == chunks[5].content
    # The str does not keep a UTF-8 copy of itself after the call.
    assert sys.getsizeof(text) == size


@pytest.mark.parametrize("call", [
    lambda t: slivr.RecursiveChunker(10, 0).chunk(t),
    lambda t: slivr.RecursiveChunker(10, 0).par_chunk_texts(["fine", t]),
    lambda t: slivr.TokenChunker().count_tokens(t),
])
def test_lone_surrogates_raise_unicode_encode_error(call):
    with pytest.raises(UnicodeEncodeError):
        call("text with a lone \ud800 surrogate and more")


@settings(max_examples=300, deadline=None)
@given(st.lists(st.sampled_from(["a", " ", "\u00e9", "\u00ff", "\u0100", "\u07ff", "\u0800", "\uffff",
                                 "\U00010000", "\U0010ffff", "\u4e16", "\U0001f600"]), max_size=80),
       st.integers(min_value=0, max_value=40))
def test_inputs_of_every_width_reach_the_chunker_unchanged(pieces, ascii_run):
    # Runs of ASCII long enough for the vector paths, around characters of every UTF-8 length.
    text = "x" + "a" * ascii_run + "".join(pieces) + "b" * ascii_run + "x"
    text = "".join([text])  # no cached UTF-8 form
    assert slivr.CharacterChunker(10**9, 0).chunk(text)[0].content == text
    assert slivr.CharacterChunker(10**9, 0).par_chunk_texts([text, "y" + text])[1][0].content == "y" + text


@pytest.mark.parametrize("pattern", ["\u00e9", "a\u00ff", "abc\u00e9defghijklmnop", "a" * 15 + "\u00e0"])
def test_long_latin1_inputs_keep_every_character(pattern):
    # Long enough that the per-lane counters of the size count are folded many times.
    text = "".join([pattern * (70_000 // len(pattern)), "z"])
    assert slivr.CharacterChunker(10**9, 0).chunk(text)[0].content == text
