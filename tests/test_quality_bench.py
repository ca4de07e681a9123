"""The measuring code of bench/quality.py: chunk positions, overlaps of character spans, and the
per-question scores of its README's definition."""
from __future__ import annotations

import importlib.util
import sys
from pathlib import Path

import numpy as np
import pytest

ROOT = Path(__file__).resolve().parent.parent
_found = importlib.util.spec_from_file_location("bench_quality", ROOT / "bench" / "quality.py")
quality = sys.modules["bench_quality"] = importlib.util.module_from_spec(_found)
_found.loader.exec_module(quality)


@pytest.mark.parametrize("spans, union", [
    ([], 0),
    ([(0, 5)], 5),
    ([(0, 5), (5, 8)], 8),            # adjacent
    ([(4, 10), (0, 5), (6, 7)], 10),  # overlapping and nested, out of order
])
def test_union_length(spans, union):
    assert quality.union_length(spans) == union


@pytest.mark.parametrize("x, y, both", [
    ([(0, 10)], [(5, 15)], 5),
    ([(0, 4), (6, 10)], [(2, 8)], 4),
    ([(0, 4), (2, 6)], [(0, 6)], 6),  # overlapping chunks count once
    ([(0, 3)], [(3, 6)], 0),
])
def test_intersection_length(x, y, both):
    assert quality.intersection_length(x, y) == both == quality.intersection_length(y, x)


def test_locate_finds_chunks_in_order_and_ignores_white_space_when_it_must():
    text = "One. Two.\nOne. Three  four."
    # A repeated chunk is found after the previous one; a chunk whose white space was changed (a
    # sentence joiner) is found ignoring it; a chunk that is not there is counted, not placed.
    spans, missing = quality.locate(text, ["One.", "Two.", "One.", "Three four.", "absent"])
    assert [text[a:b] for a, b in spans] == ["One.", "Two.", "One.", "Three  four."]
    assert spans[2][0] == 10 and missing == 1
    # Overlapping chunks: the next one may start inside the previous one.
    spans, _ = quality.locate(text, ["One. Two.", "Two.\nOne."])
    assert spans == [(0, 9), (5, 14)]


def test_byte_offsets_become_character_offsets():
    text = "aé日😀b"
    offsets = quality.char_offsets(text)
    data = text.encode()
    for char_index in range(len(text) + 1):
        assert offsets[len(text[:char_index].encode())] == char_index
    assert len(offsets) == len(data) + 1


def test_scores_follow_the_definition():
    pytest.importorskip("bm25s")
    corpora = {"a": "alpha beta gamma. delta epsilon zeta.", "b": "alpha beta gamma again."}
    spans = {"a": [(0, 17), (18, 37)], "b": [(0, 23)]}
    questions = [
        # Every chunk is in the top five; only those of the question's corpus count.
        quality.Question("alpha beta", "a", [(0, 10)]),
        quality.Question("zeta", "a", [(18, 37)]),
    ]
    scores = quality.evaluate(corpora, questions, spans)
    retrieved = 17 + 19
    assert scores.recall == pytest.approx([1.0, 1.0])
    assert scores.precision == pytest.approx([10 / retrieved, 19 / retrieved])
    assert scores.iou == pytest.approx([10 / retrieved, 19 / retrieved])


def test_paired_interval_repeats_and_holds_the_mean():
    rng = np.random.default_rng(1)
    ours, theirs = rng.random(200), rng.random(200)
    first = quality.paired_interval(ours, theirs)
    assert first == quality.paired_interval(ours, theirs)
    mean, low, high = first
    assert low < mean < high and mean == pytest.approx(100 * (ours - theirs).mean())


def test_slivr_chunks_are_placed_by_their_own_spans():
    slivr = pytest.importorskip("slivr")
    from slivr import extra

    # A repeated sentence and doubled blanks: a text search would place the second copy wrongly or
    # miss the joined sentences.
    text = "Same words here.  Same words here.\n\nAnother  one follows. Same words here."
    corpora = {"a": text, "b": "é日 " + text}
    chunkers = [extra.BalancedChunker(20, 0, length="characters"), slivr.RecursiveChunker(20, 0),
                slivr.SentenceChunker(1, 0), slivr.SemanticChunker(90.0, 10, 20)]
    for chunker in chunkers:
        spans, contents, seconds = quality.positioned(chunker, 1)(corpora)
        assert seconds >= 0 and len(contents) == sum(len(s) for s in spans.values())
        placed = [corpora[name][a:b] for name in corpora for a, b in spans[name]]
        assert [" ".join(p.split()) for p in placed] == [" ".join(c.split()) for c in contents], chunker
        for name, found in spans.items():
            assert found == sorted(found) and all(b <= c for (_, b), (c, _) in zip(found, found[1:]))


def test_json_output_holds_every_row(tmp_path):
    pytest.importorskip("bm25s")
    pytest.importorskip("slivr")
    for peer in ("langchain_text_splitters", "semantic_text_splitter", "chonkie", "semchunk", "tiktoken"):
        pytest.importorskip(peer)
    (tmp_path / "corpora").mkdir()
    text = "Alpha beta gamma. Delta epsilon zeta.\n\nEta theta iota. Kappa lambda mu. " * 20
    (tmp_path / "corpora" / "one.md").write_text(text, encoding="utf-8")
    refs = '[{""content"": ""x"", ""start_index"": 18, ""end_index"": 37}]'
    (tmp_path / "questions.csv").write_text(f'question,references,corpus_id\ndelta zeta,"{refs}",one\n',
                                            encoding="utf-8")
    out = tmp_path / "rows.json"
    argv = sys.argv
    sys.argv = ["quality.py", "--data", str(tmp_path), "--runs", "1", "--only", "slivr", "--json", str(out)]
    try:
        quality.main()
    finally:
        sys.argv = argv
    import json

    rows = json.loads(out.read_text(encoding="utf-8"))
    ours = [r for r in rows if r["label"] == "slivr BalancedChunker"]
    assert sorted((r["unit"], r["size"]) for r in ours) == [("characters", 200), ("characters", 400),
                                                            ("characters", 800), ("tokens", 256)]
    assert len(rows) == 4 + 3 * 3 and all(r["label"].startswith("slivr") for r in rows)
    for r in rows:
        assert 0 <= r["iou"] <= r["recall"] <= 100 and 0 <= r["precision"] <= 100
        assert r["chunks"] > 0 and r["mean_chars"] > 0 and r["time_ms"] >= 0 and r["missing"] == 0
        assert (r["over_budget"] is None) == (r["unit"] == "sentences")


def test_embedding_ranking_takes_the_most_similar_chunks_first_ties_in_text_order():
    class Model:  # a vector per text: how often it holds "x" and "y", normalized
        def encode(self, texts, **_):
            vectors = np.array([[t.count("x"), t.count("y")] for t in texts], dtype=float)
            return vectors / np.linalg.norm(vectors, axis=1, keepdims=True)

    embedder = quality.Embedder.__new__(quality.Embedder)
    embedder.model = Model()
    embedder.questions = embedder.encode(["x", "y"])
    corpora = {"a": "xy yy xx x", "b": "yyy"}
    owners = quality.chunk_owners(corpora, {"a": [(0, 2), (3, 5), (6, 8), (9, 10)], "b": [(0, 3)]})
    tops = embedder.top(corpora, owners)
    assert [list(t) for t in tops] == [[2, 3, 0, 1, 4], [1, 4, 0, 2, 3]]
