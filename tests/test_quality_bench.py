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
