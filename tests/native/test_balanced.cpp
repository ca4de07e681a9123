// BalancedChunker: budgets, spans, coverage, balance, boundaries and the work done on hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chunker/balanced.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"
#include "tokenizer/bpe.hpp"

using namespace slivr;

namespace {

// Bytes, like the default, but through the path of an arbitrary length function; counts its work.
class CountingBytes final : public LengthFunction {
public:
    // Counts each call and the bytes it is asked to measure, then returns the byte size, so
    // budgets match the default byte measure. The counters are mutable because length is const,
    // and atomic so concurrent calls stay correct. Relaxed order is enough because the totals are
    // read only after spans() has returned.
    Result<std::uint64_t> length(std::string_view text) const override {
        calls.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(text.size(), std::memory_order_relaxed);
        return text.size();
    }
    std::string name() const override { return "counted bytes"; }
    // The work figure adds calls to bytes. Without the call count, measuring many empty or tiny
    // pieces would look free, because such pieces add almost no bytes.
    mutable std::atomic<std::uint64_t> calls{0};
    mutable std::atomic<std::uint64_t> bytes{0};
};

// Tokens counted in full every time: what the token length gives without stopping early.
class FullTokenCount final : public LengthFunction {
public:
    // Shares ownership of the tokenizer, so the measure stays valid for as long as any chunker
    // holds it.
    explicit FullTokenCount(std::shared_ptr<const tokenizer::BpeTokenizer> t) : tokenizer_(std::move(t)) {}
    // Tokenizes the whole text on every call and never stops at a budget. This gives the reference
    // that token_length must agree with when it stops counting early.
    Result<std::uint64_t> length(std::string_view text) const override { return tokenizer_->count_tokens(text); }
    std::string name() const override { return "full token count"; }

private:
    std::shared_ptr<const tokenizer::BpeTokenizer> tokenizer_;
};

// Every call fails with a generic "no size" error. BadInputFails uses it to check that a length
// failure reaches the caller of cut with its message intact.
class Failing final : public LengthFunction {
public:
    Result<std::uint64_t> length(std::string_view) const override { return fail(SlivrError::generic("no size")); }
    std::string name() const override { return "failing"; }
};

// Records a test failure when spans() errors, but still returns an empty vector. The caller's
// checks then run on nothing instead of dereferencing an error.
std::vector<ByteSpan> spans_of(const BalancedChunker& chunker, std::string_view text) {
    auto spans = chunker.spans(text);
    EXPECT_TRUE(spans.has_value());
    return spans ? *spans : std::vector<ByteSpan>{};
}

// Turns half-open byte spans into views of the given text. The views are valid only while that
// text lives.
std::vector<std::string_view> contents(std::string_view text, const std::vector<ByteSpan>& spans) {
    std::vector<std::string_view> out;
    for (const auto& [begin, end] : spans) out.push_back(text.substr(begin, end - begin));
    return out;
}

// Reserves the final size up front. For example, repeat("ab", 3) gives "ababab" with one
// allocation.
std::string repeat(std::string_view unit, std::size_t times) {
    std::string out;
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// Holds one instance of each boundary level the chunker knows. These are headings, blank lines,
// single line feeds, sentences, one comma-laden sentence longer than small budgets, ideographic
// punctuation, a 300-byte run with no separator, and a fenced block whose "# not a heading" line
// must not count as a heading.
const std::string kProse =
    "# Harbour notes\n\n"
    "The harbour opens at dawn. Boats leave in order of arrival, and the pilot boards each one; "
    "nobody sails without him. Fees are paid at the office: cash only.\n\n"
    "## Weather\n\n"
    "Fog is common in spring. When the fog horn sounds — twice, then once — every boat waits.\n"
    "Storms come from the west.\n\n"
    "## Tides\n\n"
    "High water is at noon and at midnight, give or take an hour, depending on the moon. "
    "A very long sentence follows, which keeps going with commas, clauses and asides, so that it cannot fit "
    "in a small chunk, and must be cut somewhere inside, preferably after one of its many commas, rather than "
    "in the middle of a word.\n\n"
    "日本語の文です。句読点で区切られています、そして続きます。最後の文です。\n\n"
    + repeat("x", 300) + "\n\n"
    "```\n# not a heading\ncode();\n```\n"
    "Tail words here.";

// Pairs a label with a measure. A null length leaves the chunker on its default, which check_cut
// mirrors with byte_length().
struct Unit {
    const char* name;
    LengthFunctionPtr length;  // none: bytes
};

// Each call builds a fresh CountingBytes, so no counts carry over between tests. The "function"
// unit measures bytes through the generic path, so its cuts must equal those of the "bytes" unit.
std::vector<Unit> units() {
    return {{"bytes", nullptr}, {"characters", character_length()}, {"function", std::make_shared<CountingBytes>()}};
}

// The invariants every cut keeps: spans in order, not overlapping, each the trimmed slice of its
// content; within budget unless a single character; nothing but white space between them.
void check_cut(std::string_view text, const BalancedChunker& chunker, const std::vector<ByteSpan>& spans) {
    // Measures in the same unit the chunker used, falling back to bytes exactly when the chunker
    // has no length function.
    const LengthFunctionPtr measure = chunker.length ? chunker.length : byte_length();
    // covered is the end of the previous span. Starting it at 0 makes any text before the first
    // span count as a gap that must be blank.
    std::size_t covered = 0;
    for (const auto& [begin, end] : spans) {
        // Spans must be ordered and disjoint. Overlapping chunks reach back before covered, which
        // is why callers with overlap skip this check.
        ASSERT_LE(covered, begin);
        ASSERT_LT(begin, end);
        ASSERT_LE(end, text.size());
        const std::string_view content = text.substr(begin, end - begin);
        EXPECT_EQ(text::trim(content), content);
        // The gap between the previous span and this one may hold only white space, so no visible
        // text is dropped between chunks.
        EXPECT_TRUE(text::is_blank(text.substr(covered, begin - covered)));
        // A span that is exactly one character may exceed the budget. For example, "😀" is 4 bytes
        // and cannot fit sizes 1 or 3 under the byte measure.
        const bool one_char = utf8::advance(content, 0, 1) == content.size();
        EXPECT_TRUE(*measure->length(content) <= chunker.chunk_size || one_char) << content;
        covered = end;
    }
    // The text after the last span must also be blank, so every visible character lies in some
    // chunk.
    EXPECT_TRUE(text::is_blank(text.substr(covered)));
}

}  // namespace

TEST(Balanced, CutsKeepTheBudgetSlicesAndCoverage) {
    // Each text stresses a different case: plain words, one run with no separator, two- and
    // four-byte characters, dense clause marks, a text far under every budget, white space padding
    // on both sides, and emoji.
    const std::vector<std::string> texts = {
        kProse,
        repeat("word ", 2000),
        repeat("a", 5000),                                 // no separator at all
        repeat("ü", 3000),                                 // two bytes a character
        repeat("one, two; three: four. ", 400),
        "short",
        repeat("\n", 50) + "  padded  " + repeat(" ", 50),
        repeat("😀", 100) + " " + repeat("é", 7),
    };
    for (const Unit& unit : units()) {
        // Sizes 1 and 3 are below the width of the multi-byte characters, so the single-character
        // exception in check_cut is exercised. Sizes 200 and 1000 let whole paragraphs fit.
        for (const std::uint64_t size : {1u, 3u, 7u, 40u, 200u, 1000u}) {
            const BalancedChunker chunker(size, 0, unit.length);
            for (const std::string& text : texts) {
                SCOPED_TRACE(std::string(unit.name) + " size " + std::to_string(size) + ": " + text.substr(0, 30));
                const auto spans = spans_of(chunker, text);
                check_cut(text, chunker, spans);
                // The chunks carry exactly the spans' contents.
                std::vector<ByteSpan> recorded;
                // cut() fills recorded alongside the documents, so chunk contents and spans can be
                // compared one to one.
                auto docs = chunker.cut(text, &recorded);
                ASSERT_TRUE(docs.has_value());
                ASSERT_EQ(recorded, spans);
                const auto expected = contents(text, spans);
                ASSERT_EQ(docs->size(), expected.size());
                for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ((*docs)[i].content.view(), expected[i]);
                // A length function that counts bytes cuts where counting bytes does: the path that
                // measures chunks as written agrees with the one that adds sizes up.
                if (std::string_view(unit.name) == "function") {
                    // A default chunker of the same size measures bytes without a length function,
                    // so its spans must match those of the counting function exactly.
                    EXPECT_EQ(spans, spans_of(BalancedChunker(size), text));
                }
            }
        }
    }
}

TEST(Balanced, TokenBudgetsHold) {
    // Loads the cl100k_base vocabulary from the directory given by SLIVR_VOCAB_DIR. The test stops
    // if it is missing.
    auto tokenizer = tokenizer::BpeTokenizer::load(tokenizer::TokenEncoding::cl100k_base, SLIVR_VOCAB_DIR);
    ASSERT_TRUE(tokenizer.has_value());
    // The appended sentences mix digits and symbols, whose token counts change when pieces are
    // joined. A chunker that added up part counts would then misjudge whole chunks.
    const std::string text = kProse + "\n\n" + repeat("Tokens are not additive: 12345678 + abc = ?! ", 60);
    const auto full = std::make_shared<FullTokenCount>(*tokenizer);
    for (const std::uint64_t size : {1u, 5u, 16u, 64u, 300u}) {
        // The overlap is size / 3: 0 for size 1 (so that size runs twice without overlap), 1 for
        // 5, 5 for 16, 21 for 64 and 100 for 300.
        for (const std::uint64_t overlap : {std::uint64_t{0}, size / 3}) {
            const BalancedChunker chunker(size, overlap, token_length(*tokenizer));
            const auto spans = spans_of(chunker, text);
            // Only cuts without overlap are checked for order and gaps, because overlapping spans
            // begin before the previous span ends.
            if (overlap == 0) check_cut(text, chunker, spans);
            // Counting stops once past the budget, which never moves a cut.
            EXPECT_EQ(spans, spans_of(BalancedChunker(size, overlap, full), text)) << size;
        }
    }
}

TEST(Balanced, WholeUnitsAreKeptWhenTheyFit) {
    // A budget of 130 characters holds each heading section's opening and most sentences whole, so
    // any cut inside a fitting sentence would show.
    const BalancedChunker chunker(130, 0, character_length());
    const auto chunks = contents(kProse, spans_of(chunker, kProse));
    const std::vector<std::string_view> expected_starts = {"# Harbour notes", "## Weather", "## Tides"};
    for (const std::string_view heading : expected_starts) {
        EXPECT_TRUE(std::any_of(chunks.begin(), chunks.end(), [&](std::string_view c) { return c.starts_with(heading); }))
            << heading;
    }
    for (const std::string_view chunk : chunks) {
        // A heading opens its chunk; fenced code is not taken for one.
        if (!chunk.starts_with("```")) {
            // A "\n#" inside a chunk would mean a heading is not at the chunk's start. Only the
            // fenced chunk may contain one, from its "# not a heading" line.
            EXPECT_EQ(chunk.find("\n#"), std::string_view::npos) << chunk;
        }
        // Sentences that fit are whole: a chunk ends at a sentence or line end, a clause mark, or
        // inside the one sentence too long for any chunk, or in the unbroken run.
        if (chunk.find("very long sentence") != std::string_view::npos || chunk.find("commas") != std::string_view::npos ||
            chunk.starts_with("x") || chunk.starts_with("```")) {
            // These chunks come from the over-long sentence, the 300-byte run or the code block.
            // There, cuts may fall inside a sentence, so the ending check below does not apply.
            continue;
        }
        // The multi-byte ideographic marks are tested with ends_with. A chunk ending in a heading
        // word is a heading that stands alone before its section's body.
        const char last = chunk.back();
        EXPECT_TRUE(std::string_view(".:;,!?").find(last) != std::string_view::npos || chunk.ends_with("。") ||
                    chunk.ends_with("、") || chunk.ends_with("notes") || chunk.ends_with("Weather") ||
                    chunk.ends_with("Tides"))
            << chunk;
    }
    // The long sentence is cut after commas, not inside words.
    for (const std::string_view chunk : chunks) {
        // Every piece of the long sentence except its last, which ends in "word.", must end right
        // after a comma.
        if (chunk.find("commas") != std::string_view::npos && !chunk.ends_with("word.")) {
            EXPECT_EQ(chunk.back(), ',') << chunk;
        }
    }
}

TEST(Balanced, EachLevelCutsWhereItsBoundariesAre) {
    struct Case {
        const char* what;
        std::string text;
        std::uint64_t size;
        std::vector<std::string_view> chunks;
        // A null length means the byte measure, which every case but the ideographic one uses.
        LengthFunctionPtr length = nullptr;
    };
    // Each budget admits only that level's units. Under "headings", "# A\n\ntext one." is 14
    // bytes, within 20, but the whole text is 30. Under "clauses", "one, two;" is 9 bytes, while
    // adding " three:" would make 16, over 10. The em dash is 3 bytes, so "— right side" is
    // exactly 14 and the dash opens the second chunk. "日本語です。" is 6 characters, while "続きます、終わり。"
    // is 9.
    const std::vector<Case> cases = {
        {"headings", "# A\n\ntext one.\n\n# B\n\ntext two.", 20, {"# A\n\ntext one.", "# B\n\ntext two."}},
        {"no heading inside fenced code", "intro\n```\n# not\n```\n# Real\nbody", 20,
         {"intro\n```\n# not\n```", "# Real\nbody"}},
        {"blank line of white space, CRLF", "first para.\r\n \t\r\nsecond para.", 12, {"first para.", "second para."}},
        {"lines", "line one\nline two\nline three", 18, {"line one\nline two", "line three"}},
        {"clauses", "one, two; three: four", 10, {"one, two;", "three:", "four"}},
        {"spaced dash", "left side — right side", 14, {"left side", "— right side"}},
        {"ideographic marks", "日本語です。続きます、終わり。", 6, {"日本語です。", "続きます、", "終わり。"}, character_length()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(contents(c.text, spans_of(BalancedChunker(c.size, 0, c.length), c.text)), c.chunks);
    }
}

TEST(Balanced, RunsOfWholeUnitsAreCutIntoChunksOfNearEqualSize) {
    // Cases: sentences, lines or paragraphs of one size, where filling greedily would leave a
    // short last chunk.
    struct Case {
        std::string text;
        std::uint64_t size;
        std::size_t chunks;
        std::size_t spread;  // the most two chunk sizes may differ
    };
    // Traces: each sentence is 41 bytes, so four fit in 163 and five would need 204. A 4, 3, 3
    // split differs by 41. Each line is 13 bytes, so three fit in 38 at 50. Ten lines split 3, 3,
    // 2, 2, that is 38 against 25. Each paragraph is 14 bytes, so four fit in 54 at 60. Nine
    // paragraphs split 3, 3, 3 and differ by 0.
    const std::vector<Case> cases = {
        {repeat("Seven words make up every sentence here. ", 10), 170, 3, 42},  // greedy: 4, 4, 2 sentences
        {repeat("Line of text\n", 9), 50, 3, 13},                               // greedy: 3, 3, 3 lines
        {repeat("Line of text\n", 10), 50, 4, 13},                              // greedy: 3, 3, 3, 1 lines
        {repeat("A paragraph.\n\n", 7), 60, 2, 14},                            // greedy: 4, 3 paragraphs
        {repeat("A paragraph.\n\n", 9), 60, 3, 0},                             // greedy: 4, 4, 1 paragraphs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 30) + " at " + std::to_string(c.size));
        // Measures bytes with no overlap, so the spread is counted in the same unit as the budget.
        const BalancedChunker chunker(c.size);
        const auto spans = spans_of(chunker, c.text);
        check_cut(c.text, chunker, spans);
        ASSERT_EQ(spans.size(), c.chunks);
        // The text size bounds every span from above, so it is a safe starting minimum.
        std::size_t smallest = c.text.size(), largest = 0;
        for (const auto& [begin, end] : spans) {
            smallest = std::min(smallest, end - begin);
            largest = std::max(largest, end - begin);
        }
        EXPECT_LE(largest - smallest, c.spread);
    }
}

TEST(Balanced, ASentenceTooLongForOneChunkKeepsMostOfItInTheFirst) {
    // Clauses, words and characters: each chunk takes as much as fits.
    struct Case {
        std::string text;
        std::uint64_t size;
        std::vector<std::size_t> sizes;
    };
    // The first case shows greed over balance. "first clause here, second clause," is 33 bytes and
    // takes as much as fits at 40, leaving 23. "abcd " repeated takes 12 words, 59 bytes, per
    // 60-byte chunk, leaving 6 words plus "end.", 34 bytes. The separator-free run is cut hard at
    // 60. Each "ä" is 2 bytes, so only three fit in 7.
    const std::vector<Case> cases = {
        {"first clause here, second clause, third one, and the end.", 40, {33, 23}},
        {repeat("abcd ", 30) + "end.", 60, {59, 59, 34}},
        {repeat("abcdefghij", 25), 60, {60, 60, 60, 60, 10}},
        {repeat("ä", 10), 7, {6, 6, 6, 2}},  // bytes: never half a character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 30));
        const auto spans = spans_of(BalancedChunker(c.size), c.text);
        std::vector<std::size_t> sizes;
        for (const auto& [begin, end] : spans) sizes.push_back(end - begin);
        EXPECT_EQ(sizes, c.sizes);
    }
}

TEST(Balanced, OverlapStaysWithinTheBudgetAndStartsAtAWord) {
    // owned keeps the text alive, because every view taken below points into it.
    const std::string owned = kProse + "\n\n" + repeat("Short one. Another short sentence here. ", 20);
    const std::string_view text = owned;
    for (const Unit& unit : units()) {
        for (const std::uint64_t size : {60u, 150u}) {
            // The overlap is 20 for size 60 and 50 for size 150.
            const std::uint64_t overlap = size / 3;
            const BalancedChunker plain(size, 0, unit.length);
            const BalancedChunker overlapping(size, overlap, unit.length);
            const auto base = spans_of(plain, text);
            const auto spans = spans_of(overlapping, text);
            // Overlap only extends chunks backwards. The number of chunks and the end of each must
            // equal those of the plain cut.
            ASSERT_EQ(spans.size(), base.size());
            const LengthFunctionPtr measure = unit.length ? unit.length : byte_length();
            std::size_t carried = 0;
            for (std::size_t i = 0; i < spans.size(); ++i) {
                SCOPED_TRACE(i);
                // The same chunks, each reaching back into the previous one at most.
                EXPECT_EQ(spans[i].second, base[i].second);
                EXPECT_LE(spans[i].first, base[i].first);
                const std::string_view content = text.substr(spans[i].first, spans[i].second - spans[i].first);
                EXPECT_EQ(text::trim(content), content);
                // A chunk whose start did not move carries nothing from its predecessor. This is
                // always the case for the first chunk.
                if (spans[i].first == base[i].first) continue;
                ++carried;
                // The carried text begins after the previous chunk's start, so it is a strict tail
                // of that chunk and not all of it.
                EXPECT_GT(spans[i].first, base[i - 1].first);
                // The byte before the new start is white space, so the carried text begins at a
                // word and not inside one.
                EXPECT_TRUE(text::is_white_space(static_cast<unsigned char>(text[spans[i].first - 1])));
                EXPECT_LE(*measure->length(content), size);
                // The carried part runs from the new start to the previous chunk's end, and it
                // must fit the overlap budget on its own.
                EXPECT_LE(*measure->length(text.substr(spans[i].first, base[i - 1].second - spans[i].first)), overlap);
            }
            // More than half of the chunks must actually carry text, so an overlap that is
            // silently ignored fails the test.
            EXPECT_GT(carried, spans.size() / 2);
        }
    }
}

TEST(Balanced, BadInputFails) {
    // Text that is entirely white space fails, like empty input.
    EXPECT_FALSE(BalancedChunker(10).spans(" \n\t ").has_value());
    EXPECT_FALSE(BalancedChunker(0).spans("text").has_value());
    // An overlap equal to the chunk size fails, because overlap must be strictly smaller.
    EXPECT_FALSE(BalancedChunker(10, 10).spans("text").has_value());
    // Passing nullptr for the span output is allowed. The length failure must still come back from
    // cut.
    const auto failed = BalancedChunker(10, 0, std::make_shared<Failing>()).cut("some text to cut", nullptr);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().message().find("no size"), std::string::npos);
}

// Work, counted as the bytes a length function is asked to measure, grows linearly with the input
// on texts built to make a splitter rescan: unbroken runs, runs behind every kind of separator,
// millions of tiny pieces, deep heading nests.
TEST(Balanced, WorkIsLinearOnHostileInput) {
    // Each family builds a text of about n bytes and fixes the budget and overlap to chunk it
    // with.
    struct Family {
        const char* name;
        std::string (*make)(std::size_t n);
        std::uint64_t size;
        std::uint64_t overlap;
    };
    // A budget of 1u << 30 exceeds every generated text, so no cut is needed by size alone. A
    // budget of 64 with overlap 63 makes each chunk carry almost all of its predecessor.
    const std::vector<Family> families = {
        {"unbroken run", [](std::size_t n) { return repeat("a", n); }, 100, 0},
        {"unbroken run, budget past half", [](std::size_t n) { return repeat("a", n); }, 1u << 30, 0},
        {"run behind separators",
         [](std::size_t n) { return "# t\n\npara\nline. clause, " + repeat("a", n) + " end\n\nb"; }, 1000, 0},
        {"tiny words", [](std::size_t n) { return repeat("a ", n / 2); }, 1u << 20, 0},
        {"tiny words, overlap", [](std::size_t n) { return repeat("a ", n / 2); }, 64, 63},
        {"tiny sentences", [](std::size_t n) { return repeat("A. ", n / 3); }, 1u << 16, 0},
        {"blank lines", [](std::size_t n) { return repeat("a\n\n", n / 3); }, 1000, 0},
        {"line feeds", [](std::size_t n) { return repeat("\n", n).insert(0, 1, 'a') + "b"; }, 10, 0},
        {"nested headings",
         [](std::size_t n) { return repeat("# a\n## b\n### c\n#### d\n##### e\n###### f\ntext, more. ", n / 50); }, 30, 0},
        {"clause marks", [](std::size_t n) { return repeat(",;: - ", n / 6); }, 5, 2},
    };
    for (const Family& family : families) {
        SCOPED_TRACE(family.name);
        std::vector<double> per_byte;
        // The second size is four times the first. Quadratic work would then show as about four
        // times as much work per byte.
        for (const std::size_t n : {std::size_t{1} << 17, std::size_t{1} << 19}) {
            const std::string text = family.make(n);
            auto counter = std::make_shared<CountingBytes>();
            const BalancedChunker chunker(family.size, family.overlap, counter);
            const auto spans = chunker.spans(text);
            ASSERT_TRUE(spans.has_value());
            // The work per byte is the bytes measured plus the number of calls, divided by the
            // text size.
            per_byte.push_back(static_cast<double>(counter->bytes + counter->calls) / static_cast<double>(text.size()));
        }
        // An absolute cap on work per byte for the smaller input.
        EXPECT_LT(per_byte[0], 64.0);
        // Going from 2^17 to 2^19 bytes, the work per byte may grow by at most 25% plus 1.
        // Quadratic work, which would roughly quadruple it, fails this check.
        EXPECT_LT(per_byte[1], per_byte[0] * 1.25 + 1.0);
    }
}
