// The byte-pair encoder's native-only interfaces: vocabulary parsing and loading failures, strict
// decoding, long-piece merging and the shared tokenizers. Token ids themselves are compared with
// the reference tokeniser by scripts/token_parity.py (and tests/test_token.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chunker/token.hpp"
#include "tokenizer/bpe.hpp"
#include "tokenizer/vocabulary.hpp"

using namespace slivr;
using namespace slivr::tokenizer;

namespace {

// A vocabulary of the 256 single bytes (rank = byte value) followed by `extra` lines.
std::string byte_vocabulary(const std::string& extra = "") {
    // The base64 alphabet; one byte encodes as two characters followed by "==" padding.
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (int b = 0; b < 256; ++b) {
        // The first character takes the top six bits, and the second takes the low two bits
        // shifted to the top of its six. For b = 97 that gives 24 -> 'Y' and 16 -> 'Q', so the
        // line is "YQ== 97": each line ranks its byte at the byte's own value.
        out += alphabet[b >> 2];
        out += alphabet[(b & 3) << 4];
        out += "== " + std::to_string(b) + "\n";
    }
    return out + extra;
}

// On failure this records a non-fatal failure and returns nullptr, so callers still need
// ASSERT_TRUE on the result before using it.
std::shared_ptr<const BpeTokenizer> load(TokenEncoding encoding) {
    auto t = BpeTokenizer::load(encoding, SLIVR_VOCAB_DIR);
    if (!t) ADD_FAILURE() << t.error().message();
    return t ? *t : nullptr;
}

}  // namespace

TEST(Vocabulary, ParsesRanksAndLooksUpTokensOfEveryLength) {
    // "YWJj" = abc, "aGVsbG8=" = hello, "YWI=" = ab
    auto v = Vocabulary::parse(byte_vocabulary("YWJj 300\naGVsbG8= 301\nYWI= 256\n"), "test");
    ASSERT_TRUE(v) << v.error().message();
    // 256 single-byte tokens plus the three extra lines.
    EXPECT_EQ(v->size(), 259u);
    EXPECT_EQ(v->rank("a"), Rank{'a'});
    EXPECT_EQ(v->rank("ab"), 256u);
    EXPECT_EQ(v->rank("abc"), 300u);
    EXPECT_EQ(v->rank("hello"), 301u);
    EXPECT_EQ(v->rank("hellO"), kNoRank);
    EXPECT_EQ(v->rank("ba"), kNoRank);
    EXPECT_EQ(v->token(301), "hello");
    // Rank 280 lies between 256 and 300 but no line gives it, so token() answers with an empty
    // string, as it does for kNoRank.
    EXPECT_EQ(v->token(280), "");  // a gap in the ranks
    EXPECT_EQ(v->token(kNoRank), "");
}

TEST(Vocabulary, RejectsMalformedFilesWithTheLine) {
    // "YWJ" has three characters, not a multiple of four; rank 5 is already taken by byte 5; the
    // last two cases are a file with a single byte token and an empty file.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {byte_vocabulary("YWJj\n"), "line 257: expected a token and a rank"},
        {byte_vocabulary("YW*j 300\n"), "line 257: invalid base64"},
        {byte_vocabulary("YWJ 300\n"), "line 257: invalid base64"},
        {byte_vocabulary("YWJj x\n"), "line 257: invalid rank"},
        {byte_vocabulary("YWJj 99999999999\n"), "line 257: invalid rank"},
        {byte_vocabulary("YWJj 5\n"), "gives rank 5 twice"},
        {byte_vocabulary("YWJj 300\nYWJj 301\n"), "lists a token twice"},
        {"YQ== 0\n", "lacks a single-byte token"},
        {"", "is empty"},
    };
    for (const auto& [contents, expected] : cases) {
        auto v = Vocabulary::parse(contents, "test.tiktoken");
        ASSERT_FALSE(v) << expected;
        EXPECT_EQ(v.error().kind(), SlivrError::Kind::Tokenizer);
        // Each error only has to contain its expected fragment; the file name passed to parse may
        // appear around it.
        EXPECT_NE(v.error().message().find(expected), std::string::npos) << v.error().message();
        // rfind starting at position 0 matches only at the front, so this checks that the message
        // begins with the kind prefix.
        EXPECT_EQ(v.error().message().rfind("Tokenizer error: ", 0), 0u);
    }
}

TEST(Vocabulary, MissingFileNamesThePath) {
    // load appends "<canonical name>.tiktoken" to the folder, which is why the full path appears
    // in the message.
    auto t = BpeTokenizer::load(TokenEncoding::cl100k_base, "/nonexistent/vocab");
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().message(),
              "Tokenizer error: cannot open vocabulary file /nonexistent/vocab/cl100k_base.tiktoken: "
              "No such file or directory");
}

TEST(BpeTokenizer, DecodesEncodedTextBackExactly) {
    // The text mixes two-, three- and four-byte UTF-8, an emoji sequence joined by zero-width
    // joiners, the special-token text, contractions, CR LF, a tab and digits.
    const std::string text = "Héllo, wörld! 日本語のテキスト 👨‍👩‍👧 <|endoftext|> 'S 'll\r\n\t 12345";
    for (TokenEncoding e : kTokenEncodings) {
        auto t = load(e);
        ASSERT_TRUE(t);
        const auto ids = t->encode_ordinary(text);
        EXPECT_EQ(t->count_tokens(text), ids.size());
        auto back = t->decode(ids);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, text) << canonical_name(e);
        // token_sizes gives each token's length in bytes, so every size is positive and together
        // they add up to the text's byte length.
        const auto sizes = t->token_sizes(text);
        ASSERT_EQ(sizes.size(), ids.size());
        std::size_t total = 0;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            EXPECT_GT(sizes[i], 0u);
            total += sizes[i];
        }
        EXPECT_EQ(total, text.size());
    }
}

TEST(BpeTokenizer, CountingUpToALimitIsExactWithinItAndAboveItOtherwise) {
    const std::string text = "Héllo, wörld! 日本語のテキスト 👨‍👩‍👧 'S 'll\r\n\t 12345 and some plain words to count.";
    for (TokenEncoding e : kTokenEncodings) {
        auto t = load(e);
        ASSERT_TRUE(t);
        const std::size_t n = t->count_tokens(text);
        // Limits run from 0 to n + 1, covering values below, at and above the true count.
        for (std::size_t limit = 0; limit <= n + 1; ++limit) {
            const std::size_t counted = t->count_tokens_up_to(text, limit);
            // At or above the full count the result must be exact. Below it, counting may stop
            // early but must still report more than the limit and no more than n.
            if (limit >= n) {
                EXPECT_EQ(counted, n) << canonical_name(e) << " limit " << limit;
            } else {
                EXPECT_GT(counted, limit) << canonical_name(e);
                EXPECT_LE(counted, n) << canonical_name(e);
            }
        }
        EXPECT_EQ(t->count_tokens_up_to("", 0), 0u);
    }
}

// Every slice between character boundaries counts as the slice encoded on its own, for each
// encoding: white space of every kind before and after words, punctuation runs with line breaks,
// digit runs, contractions, case changes, scripts without spaces and a text-final blank run.
TEST(SliceTokenCounter, EverySliceCountsAsItsOwnEncoding) {
    const std::string text =
        "The 12345 cats' bowls weren't FULL.\n\n  Mr. O'Neil said: \"Go!\"  \t\r\nÉtat — naïve  x1y22z333;"
        " 日本語のテキスト、です。 CamelCaseWord  ...\n\n\n end 😀👍 \u00a0 tail ";
    for (TokenEncoding e : kTokenEncodings) {
        auto t = load(e);
        ASSERT_TRUE(t);
        // The counter is built once over the whole text and then queried for each slice.
        const SliceTokenCounter counter(*t, text);
        std::vector<std::size_t> starts;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            // A byte whose top two bits are 10 continues a UTF-8 sequence. All other bytes, plus
            // the end offset, are character starts, so no slice splits a character.
            if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
        }
        for (const std::size_t begin : starts) {
            for (const std::size_t end : starts) {
                // Pairs with end before begin are skipped; begin == end checks the empty slice.
                if (end < begin) continue;
                ASSERT_EQ(counter.count(begin, end), t->count_tokens(std::string_view(text).substr(begin, end - begin)))
                    << canonical_name(e) << " [" << begin << ", " << end << ")";
            }
        }
    }
}

// The same on texts drawn from fragments that meet in every order, slices taken at random.
TEST(SliceTokenCounter, RandomSlicesOfRandomTextsCountAsTheirOwnEncoding) {
    const std::vector<std::string> fragments = {
        " ", "  ", "\t", "\n", "\r\n", "\n\n", "\u00a0", "word", "Word", "WORD", "wOrD", "'s", "'LL", "'",
        "12", "3456", "7", ".", "...", "!?", ",", "\"", "(", ")", "-", "—", "é", "naïve", "日本", "語。",
        "😀", "x1", "__", "#", "<|endoftext|>"};
    // A fixed seed makes every generated text and slice reproducible from run to run.
    std::mt19937 rng(7);
    for (TokenEncoding e : kTokenEncodings) {
        auto t = load(e);
        ASSERT_TRUE(t);
        for (int round = 0; round < 12; ++round) {
            std::string text;
            // Each text is 120 fragments, so fragments such as spaces, digits and contractions
            // meet one another in varied orders.
            for (int k = 0; k < 120; ++k) text += fragments[rng() % fragments.size()];
            const SliceTokenCounter counter(*t, text);
            std::vector<std::size_t> starts;
            for (std::size_t i = 0; i <= text.size(); ++i) {
                if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
            }
            for (int k = 0; k < 1500; ++k) {
                std::size_t begin = starts[rng() % starts.size()];
                std::size_t end = starts[rng() % starts.size()];
                // Swapping keeps begin <= end; equal draws give an empty slice.
                if (end < begin) std::swap(begin, end);
                ASSERT_EQ(counter.count(begin, end), t->count_tokens(std::string_view(text).substr(begin, end - begin)))
                    << canonical_name(e) << " [" << begin << ", " << end << ")";
            }
        }
    }
}

TEST(BpeTokenizer, DecodingIsStrict) {
    auto t = load(TokenEncoding::cl100k_base);
    ASSERT_TRUE(t);
    // An emoji spans several tokens; decoding only some of them leaves a broken character.
    const auto ids = t->encode_ordinary("🦜");
    ASSERT_GT(ids.size(), 1u);
    // Only the first of the emoji's tokens is decoded, so its bytes stop partway through the
    // four-byte sequence and the check fails at the sequence's first byte.
    auto part = t->decode(std::span(ids).first(1));
    ASSERT_FALSE(part);
    EXPECT_EQ(part.error().message(), "Tokenizer error: decoded bytes are not valid UTF-8 (at byte 0)");

    // A rank that names no token is an error, while the special token's rank decodes to its text.
    const Rank unknown[] = {100256};
    EXPECT_EQ(t->decode(unknown).error().message(), "Tokenizer error: unknown token 100256");
    const Rank special[] = {100257};
    EXPECT_EQ(*t->decode(special), "<|endoftext|>");
}

TEST(BpeTokenizer, LongPiecesMergeAsTheLowestRankFirstRule) {
    // Pieces beyond the short-piece limit are merged through a heap; check them against the rule
    // itself, applied naively: merge the adjacent pair of lowest rank, the leftmost among equals.
    auto vocab = Vocabulary::load(std::string(SLIVR_VOCAB_DIR) + "/r50k_base.tiktoken");
    ASSERT_TRUE(vocab);
    // This is the reference merge. Start from single bytes, scan every adjacent pair on each pass,
    // merge the lowest-ranked pair, and stop when no joined pair is in the vocabulary. For "aaa"
    // both pairs have equal rank, so the pair at 0 merges first, giving "aa" and "a".
    auto naive = [&](const std::string& piece) {
        std::vector<std::string> parts;
        for (char c : piece) parts.emplace_back(1, c);
        for (;;) {
            Rank best = kNoRank;
            std::size_t at = 0;
            for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
                const Rank r = vocab->rank(parts[i] + parts[i + 1]);
                // The strict < keeps the first pair found among equal ranks, which is the
                // leftmost-wins tie rule.
                if (r < best) best = r, at = i;
            }
            if (best == kNoRank) break;
            parts[at] += parts[at + 1];
            parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
        }
        std::vector<Rank> ids;
        // Each remaining part is either a single byte or the result of a merge the vocabulary
        // ranks, so every part has a rank.
        for (const auto& p : parts) ids.push_back(vocab->rank(p));
        return ids;
    };
    auto t = load(TokenEncoding::r50k_base);
    ASSERT_TRUE(t);
    // Each is one letter run, so one piece of the r50k split.
    std::string letters;
    // A fixed linear congruential sequence; (state >> 16) % 26 picks each lowercase letter.
    unsigned state = 12345;
    for (int i = 0; i < 3000; ++i) {
        state = state * 1103515245u + 12345u;
        letters += static_cast<char>('a' + (state >> 16) % 26);
    }
    // The pieces include one letter repeated, 65 and 3000 random letters, a prefix followed by a
    // long run, and runs of two- and three-byte characters, so the naive merge starts from bytes
    // rather than characters.
    const std::vector<std::string> pieces = {
        std::string(70, 'a'), std::string(1001, 'z'), letters.substr(0, 65), letters, "abcd" + std::string(500, 'e'),
        "ééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééééé",
        "日本語日本語日本語日本語日本語日本語日本語日本語日本語日本語日本語日本語",
    };
    for (const auto& piece : pieces) EXPECT_EQ(t->encode_ordinary(piece), naive(piece)) << piece.substr(0, 20);
}

TEST(BpeTokenizer, LongPiecesMergedByWindowsGiveTheWholePieceTokens) {
    // With the smallest window every piece here spans many windows and seams; the default window
    // merges each of them whole.
    std::mt19937 rng(17);
    // Characters are drawn until the size is reached; with the single-byte alphabets used here the
    // length is exact.
    auto random_from = [&](std::string_view alphabet, std::size_t size) {
        std::string s;
        while (s.size() < size) s += alphabet[rng() % alphabet.size()];
        return s;
    };
    std::string cjk;
    // Each of the five characters is three bytes, so this piece is 6000 bytes.
    for (int i = 0; i < 2000; ++i) cjk += std::vector<std::string>{"日", "本", "語", "の", "文"}[rng() % 5];
    const std::vector<std::string> pieces = {
        std::string(20'000, 'a'), random_from("abcdefghijklmnopqrstuvwxyz", 20'000), random_from("ab", 9'000),
        random_from("abcABC", 9'000), std::string(5'000, ' ') + "x", cjk, [] {
            std::string s;
            for (int i = 0; i < 1500; ++i) s += "abracadabra";
            return s;
        }(),
    };
    for (const TokenEncoding e : kTokenEncodings) {
        auto whole = load(e);
        // Each encoding's vocabulary is loaded again from folder/<canonical name>.tiktoken, the
        // same file load reads.
        auto vocab = Vocabulary::load(std::string(SLIVR_VOCAB_DIR) + "/" + std::string(canonical_name(e)) + ".tiktoken");
        // Both must be checked before *vocab is moved into the windowed tokenizer.
        ASSERT_TRUE(whole && vocab);
        // The windowed tokenizer shares the vocabulary but uses a window of 1024; its output must
        // match the tokenizer loaded with the default.
        const BpeTokenizer windowed(e, std::move(*vocab), 1024);
        for (const auto& piece : pieces) {
            EXPECT_EQ(windowed.encode_ordinary(piece), whole->encode_ordinary(piece))
                << canonical_name(e) << " " << piece.substr(0, 12);
        }
    }
}

TEST(BpeTokenizer, SharedTokenizerIsLoadedOnceAcrossThreads) {
    // A folder without the vocabulary must be reported (and keep being reported) rather than crash
    // or cache a half-built value; the first load that succeeds then serves every thread.
    const std::string missing = "/nonexistent/vocab";
    std::vector<std::thread> threads;
    // The counter is atomic because four threads add to it at once.
    std::atomic<int> failures = 0;
    for (int i = 0; i < 4; ++i) {
        // Each thread counts one failure when shared returns no value; all four must fail, and no
        // failed attempt may be cached as a success.
        threads.emplace_back([&] { failures += !BpeTokenizer::shared(TokenEncoding::o200k_base, missing).has_value(); });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 4);
    // Building a chunker for the missing folder hits the same failed load and passes on its
    // Tokenizer error, path included.
    auto chunker = TokenChunker::with_encoding(10, 2, TokenEncoding::o200k_base, missing);
    ASSERT_FALSE(chunker);
    EXPECT_EQ(chunker.error().kind(), SlivrError::Kind::Tokenizer);
    EXPECT_NE(chunker.error().message().find("/nonexistent/vocab/o200k_base.tiktoken"), std::string::npos);

    std::vector<const BpeTokenizer*> loaded(4);
    threads.clear();
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        // i is captured by value so each thread writes its own slot; loaded is sized before the
        // threads start, so it never reallocates while they write.
        threads.emplace_back([&, i] {
            auto t = BpeTokenizer::shared(TokenEncoding::o200k_base, SLIVR_VOCAB_DIR);
            loaded[i] = t ? t->get() : nullptr;
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_NE(loaded[0], nullptr);
    // All four pointers are equal, so every thread got the same instance.
    EXPECT_EQ(std::count(loaded.begin(), loaded.end(), loaded[0]), 4);
}

TEST(TokenChunker, SizesAreCheckedBeforeTheEncodingIsLoaded) {
    // A chunk size of 0 and an overlap equal to the chunk size are both rejected, even with a
    // valid vocabulary folder.
    auto zero = TokenChunker::with_encoding(0, 0, TokenEncoding::cl100k_base, SLIVR_VOCAB_DIR);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error(), SlivrError::invalid_chunk_size(0));
    auto overlap = TokenChunker::with_encoding(10, 10, TokenEncoding::cl100k_base, SLIVR_VOCAB_DIR);
    ASSERT_FALSE(overlap);
    EXPECT_EQ(overlap.error(), SlivrError::invalid_chunk_overlap(10, 10));
}

TEST(TokenChunker, EncodingNamesAreNormalised) {
    // Names are lower-cased and '-' becomes '_', and model names such as GPT-4 or gpt-4o map to
    // their encodings; the "foo_bar" error below shows the same normalising.
    const std::vector<std::pair<std::string, TokenEncoding>> accepted = {
        {"cl100k_base", TokenEncoding::cl100k_base}, {"CL100K-BASE", TokenEncoding::cl100k_base},
        {"GPT-4", TokenEncoding::cl100k_base},       {"gpt_3.5_TURBO", TokenEncoding::cl100k_base},
        {"gpt-4o", TokenEncoding::o200k_base},       {"O200K", TokenEncoding::o200k_base},
        {"p50k", TokenEncoding::p50k_base},          {"R50K_BASE", TokenEncoding::r50k_base},
        // KELVIN SIGN lower-cases to an ASCII k.
        {"cl100\u212A_base", TokenEncoding::cl100k_base},
    };
    for (const auto& [name, encoding] : accepted) {
        auto got = token_encoding_from_name(name);
        ASSERT_TRUE(got) << name;
        EXPECT_EQ(*got, encoding) << name;
    }
    // The error message carries the name after normalising, not the input as given.
    EXPECT_EQ(token_encoding_from_name("Foo-Bar").error(), "Unsupported encoding: foo_bar");
    EXPECT_EQ(token_encoding_from_name("gpt2").error(), "Unsupported encoding: gpt2");
    EXPECT_EQ(token_encoding_from_name("").error(), "Unsupported encoding: ");
    // Lower-casing is full Unicode: the Greek capitals become lowercase, and the final capital
    // sigma becomes the word-final form.
    EXPECT_EQ(token_encoding_from_name("ΣΊΣΥΦΟΣ").error(), "Unsupported encoding: σίσυφος");
}
