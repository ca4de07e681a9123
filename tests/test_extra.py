"""slivr.extra: budgets counted by a length function, caller embeddings, calls without the lock."""
from __future__ import annotations

import asyncio
import pickle
import threading
from pathlib import Path

import pytest

import slivr
import slivr.extra as extra
import tiktoken_reference as ref

CORPUS = Path(__file__).resolve().parents[2] / "shared" / "corpus"


def corpus_sample(limit: int = 60_000) -> str:
    files = sorted(p for p in CORPUS.rglob("*") if p.suffix in {".txt", ".md"}) if CORPUS.exists() else []
    texts = [p.read_text(encoding="utf-8", errors="replace")[:8000] for p in files[:12]]
    mixed = "# Title\n\nIntro sentence é, ünïcode and 日本語の文章. Second one.\n\n" * 30
    return ("\n\n".join(texts) + mixed)[:limit]


TEXT = corpus_sample()


def contents(docs):
    return [(d.content, d.metadata) for d in docs]


@pytest.mark.parametrize("make_core, make_extra", [
    (lambda: slivr.RecursiveChunker(300, 50), lambda: extra.RecursiveChunker(300, 50)),
    (lambda: slivr.RecursiveChunker(120, 0, [". ", " "]), lambda: extra.RecursiveChunker(120, 0, [". ", " "])),
    (lambda: slivr.MarkdownChunker(400, 40), lambda: extra.MarkdownChunker(400, 40)),
    (lambda: slivr.CodeChunker("python", 300, 30), lambda: extra.CodeChunker("python", 300, 30)),
    (lambda: slivr.HtmlChunker(300, 30), lambda: extra.HtmlChunker(300, 30)),
    (lambda: slivr.HierarchicalChunker(800, 80, 200, 20), lambda: extra.HierarchicalChunker(800, 80, 200, 20)),
    (lambda: slivr.ContextualChunker(300, 30, 80), lambda: extra.ContextualChunker(300, 30, 80)),
])
def test_bytes_reproduce_the_core_chunkers(make_core, make_extra):
    core, mine = make_core(), make_extra()
    assert contents(mine.chunk(TEXT)) == contents(core.chunk(TEXT))
    docs = [slivr.Document(TEXT[:5000], {"source": "a"}), slivr.Document(TEXT[5000:9000])]
    assert contents(mine.chunk_documents(docs)) == contents(core.chunk_documents(docs))
    assert contents(mine.par_chunk_documents(docs)) == contents(core.par_chunk_documents(docs))
    assert [contents(x) for x in mine.par_chunk_texts([TEXT[:3000], "  ", TEXT[3000:7000]])] == \
        [contents(x) for x in core.par_chunk_texts([TEXT[:3000], "  ", TEXT[3000:7000]])]


def within_budget(docs, measure, budget):
    """Every chunk measures within the budget, but a single character (which cannot be cut)."""
    over = [d.content for d in docs if measure(d.content) > budget and len(d.content) > 1]
    assert not over, over[:3]


@pytest.mark.parametrize("size, overlap", [(40, 0), (200, 60), (1000, 200)])
def test_character_and_token_budgets_hold(size, overlap):
    within_budget(extra.RecursiveChunker(size, overlap, length="characters").chunk(TEXT), len, size)
    within_budget(extra.RecursiveChunker(size, overlap, length=len).chunk(TEXT), len, size)
    encoding = ref.encoding("cl100k_base")
    tokens = extra.RecursiveChunker(size // 4, overlap // 4, length="text-embedding-3-small").chunk(TEXT)
    within_budget(tokens, lambda s: len(encoding.encode_ordinary(s)), size // 4)
    for cls in (extra.MarkdownChunker, extra.HtmlChunker):
        within_budget(cls(size, overlap, length="characters").chunk(TEXT), len, size)
    # The contextual chunker's budget is its body's: the context is written in front of it.
    contextual = extra.ContextualChunker(size, overlap, length="characters").chunk(TEXT)
    bodies = [slivr.Document(d.content.split("]\n\n", 1)[1]) for d in contextual]
    assert all(d.content.startswith(f"[Context: {d.metadata['context']}]\n\n") for d in contextual)
    within_budget(bodies, len, size)


@pytest.mark.parametrize("size", [58, 64, 66])
def test_a_piece_that_passes_the_budget_once_trimmed_is_cut_again(size):
    # " RAID" is one token and "RAID" two: the piece after the blank fits as cut, not as written.
    text = "当 RAID由硬件实现时，RAID配置通常在BIOS设置工具中进行，内核会把RAID阵列当成一个单独的磁盘对待，根据驱动的不同设备名称可能会有所不同。"
    encoding = ref.encoding("cl100k_base")
    docs = extra.RecursiveChunker(size, 0, length="cl100k_base").chunk(text)
    within_budget(docs, lambda s: len(encoding.encode_ordinary(s)), size)
    assert "".join(d.content for d in docs) == text.replace(" ", "")


def test_a_callable_length_sees_every_piece_and_its_errors_surface():
    seen = []

    def counting(s: str) -> int:
        seen.append(s)
        return len(s)

    assert contents(extra.RecursiveChunker(100, 10, length=counting).chunk(TEXT)) == \
        contents(extra.RecursiveChunker(100, 10, length="characters").chunk(TEXT))
    assert seen

    def failing(s: str) -> int:
        raise KeyError("no length for you")

    with pytest.raises(KeyError, match="no length for you"):
        extra.RecursiveChunker(100, 0, length=failing).chunk(TEXT)
    with pytest.raises(KeyError):
        extra.RecursiveChunker(100, 0, length=failing).par_chunk_texts([TEXT[:500], TEXT[500:1000]])
    with pytest.raises(TypeError, match="must return an int"):
        extra.RecursiveChunker(100, 0, length=lambda s: 1.5).chunk(TEXT)
    with pytest.raises(ValueError, match="non-negative"):
        extra.RecursiveChunker(100, 0, length=lambda s: -1).chunk(TEXT)


@pytest.mark.parametrize("length, error, message", [
    ("llama-3", ValueError, "text-embedding-3-small"),
    (3, TypeError, "str or a callable"),
])
def test_unknown_lengths_are_refused_with_the_known_names(length, error, message):
    with pytest.raises(error, match=message):
        extra.RecursiveChunker(100, 0, length=length)


@pytest.mark.parametrize("name, encoding", [("gpt-4o-mini", "o200k_base"), ("text-embedding-3-large", "cl100k_base"),
                                            ("p50k_base", "p50k_base")])
def test_settings_and_pickling_keep_the_length(name, encoding):
    chunker = extra.RecursiveChunker(64, 8, length=name)
    assert chunker.__reduce__()[1][3] == encoding
    again = pickle.loads(pickle.dumps(chunker))
    assert contents(again.chunk(TEXT[:4000])) == contents(chunker.chunk(TEXT[:4000]))
    assert type(chunker).__module__ == "slivr.extra"


def lexical_vectors(texts):
    """A deterministic embedder: letter counts."""
    return [[float(t.lower().count(c)) + 0.01 for c in "abcdefghijklmnopqrstuvwxyz"] for t in texts]


class EncodeModel:
    def __init__(self):
        self.batches = []

    def encode(self, texts):
        self.batches.append(len(texts))
        return lexical_vectors(texts)

    def __call__(self, features):
        # A network module is callable too, but on prepared features: `encode` is the way in.
        raise AssertionError("called instead of encode")


def test_semantic_chunker_takes_vectors_from_the_caller():
    numpy = pytest.importorskip("numpy")
    text = "Cats purr and nap. Cats chase mice. " * 20 + "Stocks fell sharply today. Markets tumbled again. " * 20
    model = EncodeModel()
    from_object = extra.SemanticChunker(model, percentile=90, min_size=50, max_size=600, batch_size=7).chunk(text)
    from_list = extra.SemanticChunker(lexical_vectors, 90, 50, 600).chunk(text)
    from_array = extra.SemanticChunker(lambda ts: numpy.asarray(lexical_vectors(ts), dtype=numpy.float32),
                                       90, 50, 600).chunk(text)
    assert contents(from_object) == contents(from_list) == contents(from_array)
    assert len(from_list) > 1 and max(model.batches) <= 7
    assert all(d.metadata["sentence_count"] >= 1 for d in from_list)


@pytest.mark.parametrize("embed, error", [
    (lambda ts: [[1.0, 0.0]] * (len(ts) - 1), ValueError),
    (lambda ts: [[1.0] * (1 + i % 2) for i in range(len(ts))], ValueError),
    (lambda ts: [[float("nan"), 1.0] for _ in ts], ValueError),
    (lambda ts: 42, TypeError),
])
def test_bad_vectors_are_refused(embed, error):
    with pytest.raises(error):
        extra.SemanticChunker(embed, 90, 10, 200).chunk("One here. Two there. Three more. Four now. " * 5)


def test_calls_let_other_threads_run_and_give_the_same_results():
    chunker = extra.RecursiveChunker(200, 20, length="characters")
    expected = contents(chunker.chunk(TEXT))
    results, errors = [], []

    def work():
        try:
            results.append(contents(chunker.chunk(TEXT)))
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors and results == [expected] * 4


def test_a_list_changed_during_a_call_does_not_break_it():
    texts = [TEXT[i:i + 2000] for i in range(0, 20_000, 2000)]
    expected = [contents(x) for x in extra.RecursiveChunker(100, 0).par_chunk_texts(texts)]
    stop = threading.Event()

    def mutate():
        while not stop.is_set():
            texts.append("x" * 50)
            del texts[-1]

    t = threading.Thread(target=mutate)
    t.start()
    try:
        got = [contents(x) for x in extra.RecursiveChunker(100, 0).par_chunk_texts(texts)]
    finally:
        stop.set()
        t.join()
    # The call reads a snapshot of the list, taken with or without the passing item.
    assert got[:len(expected)] == expected and all(x[0][0] == "x" * 50 for x in got[len(expected):])


def test_coroutines_run_the_call_in_a_worker_thread():
    chunker = extra.RecursiveChunker(300, 0)
    docs = [slivr.Document(TEXT[:3000])]

    async def main():
        return await asyncio.gather(extra.achunk(chunker, TEXT), extra.achunk_documents(chunker, docs))

    one, many = asyncio.run(main())
    assert contents(one) == contents(chunker.chunk(TEXT))
    assert contents(many) == contents(chunker.chunk_documents(docs))
    assert all(type(d) is slivr.Document for d in one)


@pytest.mark.parametrize("size, overlap", [(200, 0), (400, 80), (50, 10)])
def test_balanced_chunks_are_trimmed_slices_within_the_budget(size, overlap):
    docs = extra.BalancedChunker(size, overlap, length="characters").chunk(TEXT)
    within_budget(docs, len, size)
    at = 0
    for d in docs:
        found = TEXT.find(d.content, max(0, at - size))
        assert found >= 0 and d.content == d.content.strip()
        at = found + len(d.content)
    if overlap == 0:
        # Nothing is lost but white space between chunks.
        assert "".join(TEXT.split()) == "".join("".join(d.content for d in docs).split())
    with pytest.raises(ValueError, match="Invalid chunk overlap"):
        extra.BalancedChunker(size, size)


import re  # noqa: E402

import catalog  # noqa: E402
from hypothesis import given, settings, strategies as st  # noqa: E402

WORD = re.compile(r"\S+")


def check_positions(entry, text, docs):
    """The spans of Positioned chunks: slices for slicing chunkers; for the others every word of the
    content lies in the span, in order (Contextual: the words of the body, after the prefix)."""
    for d in docs:
        start, end = d.metadata["start_index"], d.metadata["end_index"]
        assert 0 <= start <= end <= len(text)
        source = text[start:end]
        if entry.slices:
            assert source.strip(catalog.WHITE_SPACE) == d.content
            continue
        content = d.content
        if entry.name == "ContextualChunker":
            content = content.split("]\n\n", 1)[-1]
        if entry.name in ("JsonChunker", "PropositionChunker"):
            continue  # rebuilt text: checked natively against the source values and sentences
        at = 0
        for word in WORD.findall(content):
            found = source.find(word, at)
            assert found >= 0, (entry.name, word, source[:80])
            at = found + len(word)


@pytest.mark.parametrize("entry", catalog.present(), ids=lambda e: e.name)
def test_positioned_chunks_match_their_source(entry):
    chunker = entry.cls(**entry.typical)
    positioned = extra.Positioned(chunker)
    for text in catalog.sample_texts():
        if catalog.is_blank(text):
            continue
        try:
            plain = chunker.chunk(text)
        except ValueError:
            continue
        docs = positioned.chunk(text)
        assert [(d.content, {k: v for k, v in d.metadata.items() if k not in ("start_index", "end_index")})
                for d in docs] == contents(plain)
        check_positions(entry, text, docs)
    # In the batch methods, spans refer to each document's content.
    docs = [slivr.Document(t) for t in catalog.sample_texts()[:3]]
    for d in positioned.chunk_documents(docs):
        text = docs[d.metadata["doc_index"]].content
        if entry.slices:
            assert text[d.metadata["start_index"]:d.metadata["end_index"]].strip(catalog.WHITE_SPACE) == d.content


@settings(max_examples=60, deadline=None)
@given(st.lists(st.sampled_from(list("ab é日\n.!?,;") + ["\r\n", "  ", "\U0001f600"]), min_size=1, max_size=300).map("".join),
       st.sampled_from(["RecursiveChunker", "CharacterChunker", "SentenceChunker", "WordChunker", "MarkdownChunker"]))
def test_positions_hold_on_any_text(text, name):
    entry = catalog.entry(name)
    chunker = entry.cls(**entry.typical)
    try:
        docs = extra.Positioned(chunker).chunk(text)
    except ValueError:
        return
    check_positions(entry, text, docs)


def test_positioned_takes_only_slivr_chunkers():
    with pytest.raises(TypeError, match="must be a slivr chunker"):
        extra.Positioned(object())
    inner = extra.BalancedChunker(100, length="characters")
    again = pickle.loads(pickle.dumps(extra.Positioned(inner)))
    assert contents(again.chunk(TEXT)) == contents(extra.Positioned(inner).chunk(TEXT))
