// Chunk budgets counted by a length function: bytes given explicitly change nothing, characters
// and tokens bound every chunk, and a failing measure ends the call with its error.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "chunker/length.hpp"
#include "chunker/code.hpp"
#include "chunker/hierarchical.hpp"
#include "chunker/html.hpp"
#include "chunker/markdown.hpp"
#include "chunker/recursive.hpp"
#include "text/utf8.hpp"
#include "tokenizer/bpe.hpp"
#include "tokenizer/models.hpp"

using namespace slivr;

namespace {

// Paragraphs, lines, words of several lengths, multi-byte characters and one long unbroken run.
std::string mixed_text() {
    std::string text;
    const char* words[] = {"alpha", "béta", "γάμμα", "delta", "日本語の文", "x", "supercalifragilistic", "é"};
    for (int p = 0; p < 40; ++p) {
        for (int l = 0; l < 1 + p % 4; ++l) {
            for (int w = 0; w < 3 + (p * 7 + l) % 17; ++w) {
                text += words[(p + l * 3 + w) % 8];
                text += ' ';
            }
            text += '\n';
        }
        text += "\n";
        if (p == 17) text += std::string(300, 'z') + "\n\n";
    }
    return text;
}

RecursiveChunker recursive(std::uint64_t size, std::uint64_t overlap, LengthFunctionPtr length = nullptr) {
    RecursiveChunker c;
    c.chunk_size = size;
    c.overlap = overlap;
    c.length = std::move(length);
    return c;
}

// Whole characters only: no chunk starts or ends inside a multi-byte sequence.
bool whole_characters(std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        if (utf8::is_continuation(static_cast<unsigned char>(s[pos]))) return false;
        pos += utf8::sequence_length(static_cast<unsigned char>(s[pos]));
    }
    return pos == s.size();
}

class FailingLength final : public LengthFunction {
public:
    explicit FailingLength(int calls) : left_(calls) {}
    Result<std::uint64_t> length(std::string_view text) const override {
        if (left_.fetch_sub(1) <= 0) return fail(SlivrError::generic("measure failed"));
        return text.size();
    }
    std::string name() const override { return "failing"; }

private:
    mutable std::atomic<int> left_;
};

// Bytes, stopping past the limit when asked for a size up to one; remembers the most bytes it read
// in one call, and in all calls together.
class ReadCountingLength final : public LengthFunction {
public:
    Result<std::uint64_t> length(std::string_view text) const override { return read(text.size()); }
    Result<std::uint64_t> length_up_to(std::string_view text, std::uint64_t limit) const override {
        return read(std::min<std::uint64_t>(text.size(), limit + 1));
    }
    std::string name() const override { return "read-counting"; }

    mutable std::uint64_t longest = 0;
    mutable std::uint64_t total = 0;

private:
    std::uint64_t read(std::uint64_t bytes) const {
        longest = std::max(longest, bytes);
        total += bytes;
        return bytes;
    }
};

}  // namespace

TEST(Length, BytesGivenExplicitlyReproduceTheByteChunker) {
    const std::string text = mixed_text();
    int compared = 0;
    for (auto [size, overlap] : {std::pair{40, 0}, {200, 0}, {1000, 0}, {40, 10}, {200, 50}, {120, 100}}) {
        const auto plain = recursive(size, overlap).chunk(text);
        const auto measured = recursive(size, overlap, byte_length()).chunk(text);
        ASSERT_TRUE(plain && measured);
        bool plain_within = true;
        for (const Document& d : *plain) plain_within &= d.content.size() <= static_cast<std::size_t>(size);
        // The measured merge only differs where a carried overlap would pass the budget.
        if (!plain_within) continue;
        ++compared;
        ASSERT_EQ(plain->size(), measured->size()) << size << "/" << overlap;
        for (std::size_t i = 0; i < plain->size(); ++i) {
            EXPECT_EQ((*plain)[i].content, (*measured)[i].content);
            EXPECT_EQ((*plain)[i].metadata, (*measured)[i].metadata);
        }
    }
    EXPECT_GE(compared, 4);
}

TEST(Length, CharacterAndTokenBudgetsBoundEveryChunk) {
    const std::string text = mixed_text();
    auto tokenizer = tokenizer::BpeTokenizer::load(tokenizer::TokenEncoding::cl100k_base, SLIVR_VOCAB_DIR);
    ASSERT_TRUE(tokenizer.has_value());
    const auto tokens = token_length(*tokenizer);
    for (auto [size, overlap] : {std::pair{1, 0}, {7, 0}, {50, 10}, {200, 60}}) {
        for (const auto& [length, name] : {std::pair{character_length(), "characters"}, {tokens, "tokens"}}) {
            const auto chunks = recursive(size, overlap, length).chunk(text);
            ASSERT_TRUE(chunks.has_value());
            std::string joined;
            for (const Document& d : *chunks) {
                // Only a piece that cannot be cut (one character) may pass the budget.
                if (utf8::count_chars(d.content) > 1) {
                    EXPECT_LE(*length->length(d.content), static_cast<std::uint64_t>(size)) << name << " " << size;
                }
                EXPECT_TRUE(whole_characters(d.content)) << name;
            }
            if (overlap == 0) {
                // Nothing is lost but white space between chunks.
                std::size_t at = 0;
                for (const Document& d : *chunks) {
                    const std::size_t found = text.find(d.content.view(), at);
                    ASSERT_NE(found, std::string::npos) << name << " " << size;
                    for (std::size_t k = at; k < found; ++k) EXPECT_TRUE(text[k] == ' ' || text[k] == '\n');
                    at = found + d.content.size();
                }
            }
        }
    }
}

TEST(Length, UnbrokenRunsAreCutToTheLongestPrefixWithinBudget) {
    const std::string run = "ééééééééééabcdefghij";  // 20 characters, 30 bytes
    const auto chunks = recursive(6, 0, character_length()).chunk(run);
    ASSERT_TRUE(chunks.has_value());
    std::vector<std::string> contents;
    for (const Document& d : *chunks) contents.push_back(d.content.str());
    EXPECT_EQ(contents, (std::vector<std::string>{"éééééé", "ééééab", "cdefgh", "ij"}));
}

TEST(Length, AFailingMeasureEndsTheCallWithItsError) {
    const std::string text = mixed_text();
    for (int calls : {0, 1, 5, 50}) {
        const auto chunks = recursive(100, 20, std::make_shared<FailingLength>(calls)).chunk(text);
        ASSERT_FALSE(chunks.has_value());
        EXPECT_NE(chunks.error().message().find("measure failed"), std::string::npos);
    }
}

TEST(Length, ModelNamesFindTheirEncoding) {
    using tokenizer::TokenEncoding;
    const std::pair<const char*, std::optional<TokenEncoding>> cases[] = {
        {"text-embedding-3-small", TokenEncoding::cl100k_base},
        {"gpt-4o-mini", TokenEncoding::o200k_base},
        {"gpt-4o-2024-08-06", TokenEncoding::o200k_base},
        {"gpt-4-0613", TokenEncoding::cl100k_base},
        {"gpt-4.1-nano", TokenEncoding::o200k_base},
        {"ft:gpt-4o-mini:acme::abc123", TokenEncoding::o200k_base},
        {"o200k_base", TokenEncoding::o200k_base},
        {"text-davinci-003", TokenEncoding::p50k_base},
        {"gpt2", TokenEncoding::r50k_base},
        {"gpt-4omni", std::nullopt},
        {"llama-3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(tokenizer::encoding_for_model(name), expected) << name;
    }
    EXPECT_NE(tokenizer::known_model_names().find("text-embedding-3-large"), std::string::npos);
}

TEST(Length, ChunkersBuiltOnTheSplitterKeepTheBudget) {
    std::string text = "# Title\n\nIntro " + mixed_text() + "\n## Part\n\n<div><p>" + mixed_text() + "</p></div>\n";
    text += "def f(x):\n    return x\n\nclass A:\n    pass\n";
    const auto chars = character_length();
    MarkdownChunker markdown(60, 10);
    markdown.use_length(chars);
    CodeChunker code(CodeLanguage::Python, 60, 10);
    code.use_length(chars);
    HtmlChunker html(60, 10);
    html.use_length(chars);
    auto hierarchical = HierarchicalChunker::with_sizes(200, 20, 60, 10);
    ASSERT_TRUE(hierarchical.has_value());
    const HierarchicalChunker tree = std::move(*hierarchical).with_length(chars);
    const std::pair<const Chunker*, std::uint64_t> chunkers[] = {{&markdown, 60}, {&code, 60}, {&html, 60}, {&tree, 200}};
    for (const auto& [chunker, budget] : chunkers) {
        const auto chunks = chunker->chunk(text);
        ASSERT_TRUE(chunks.has_value());
        ASSERT_GT(chunks->size(), 10u);
        std::size_t over_bytes = 0;
        for (const Document& d : *chunks) {
            if (utf8::count_chars(d.content) > 1) {
                EXPECT_LE(*chars->length(d.content), budget);
            }
            over_bytes += d.content.size() > budget;
        }
        // Counted in characters, chunks of multi-byte text hold more bytes than the budget.
        EXPECT_GT(over_bytes, 0u);
    }
}

// Whether a piece fits is all the splitter asks of a long one: it is measured no further than the
// budget, so a long text costs about one reading at each level, not one whole reading per level.
TEST(Length, PiecesAreMeasuredNoFurtherThanTheBudget) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += "# Part\n\n" + mixed_text();
    const auto counting = std::make_shared<ReadCountingLength>();
    RecursiveChunker split = recursive(64, 8, counting);
    MarkdownChunker markdown(64, 8);
    markdown.use_length(counting);
    const Chunker* chunkers[] = {&split, &markdown};
    for (const Chunker* chunker : chunkers) {
        counting->longest = counting->total = 0;
        const auto chunks = chunker->chunk(text);
        ASSERT_TRUE(chunks.has_value());
        // A chunk is measured as written: its pieces with the white space between them.
        EXPECT_LE(counting->longest, 4 * 64u);
        EXPECT_LT(counting->total, 4 * text.size());
    }
}
