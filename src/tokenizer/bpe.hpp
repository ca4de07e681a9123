// Byte-pair encoding with the four published encodings: pre-tokenise, merge by rank, decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error/error.hpp"
#include "tokenizer/pretokenize.hpp"
#include "tokenizer/vocabulary.hpp"

namespace slivr::tokenizer {

enum class TokenEncoding : std::uint8_t { cl100k_base, o200k_base, p50k_base, r50k_base };

inline constexpr TokenEncoding kTokenEncodings[] = {TokenEncoding::cl100k_base, TokenEncoding::o200k_base,
                                                    TokenEncoding::p50k_base, TokenEncoding::r50k_base};

// "cl100k_base", "o200k_base", "p50k_base" or "r50k_base".
std::string_view canonical_name(TokenEncoding encoding);

class BpeTokenizer {
public:
    // The process-wide tokenizer of `encoding`, read by the first call that succeeds from
    // `<directory>/<name>.tiktoken` and served to every later call, whatever folder it names; safe
    // to call from several threads.
    static Result<std::shared_ptr<const BpeTokenizer>> shared(TokenEncoding encoding, const std::string& directory);
    // A fresh tokenizer read from `<directory>/<name>.tiktoken`.
    static Result<std::shared_ptr<const BpeTokenizer>> load(TokenEncoding encoding, const std::string& directory);

    TokenEncoding encoding() const { return encoding_; }

    // Ordinary encoding: text that looks like a special token is encoded as plain text.
    std::vector<Rank> encode_ordinary(std::string_view text) const;
    std::size_t count_tokens(std::string_view text) const;
    // The token count of `text` when it is at most `limit`; otherwise some count above `limit`,
    // found by encoding no further than the piece that passes it.
    std::size_t count_tokens_up_to(std::string_view text, std::size_t limit) const;
    // The size in bytes of each token of the ordinary encoding.
    std::vector<std::uint16_t> token_sizes(std::string_view text) const;

    // The text of `tokens`; fails on an unknown token or when their bytes are not valid UTF-8.
    Result<std::string> decode(std::span<const Rank> tokens) const;

    // Pieces longer than this many bytes are merged window by window.
    static constexpr std::size_t kLongPieceWindow = std::size_t{1} << 18;

    // `long_piece_window` (at least 1024) bounds the bytes merged at once; tests lower it to reach
    // the windowed path with short texts.
    BpeTokenizer(TokenEncoding encoding, Vocabulary vocabulary, std::size_t long_piece_window = kLongPieceWindow);

private:
    friend class SliceTokenCounter;

    // Buffers of the long-piece merge, kept across the pieces of one text.
    struct LongMerge {
        std::vector<std::uint32_t> next;
        std::vector<std::uint32_t> prev;
        std::vector<Rank> token;
        std::vector<Rank> pair;
        std::vector<std::uint64_t> heap;
    };

    // Calls `emit(rank, end)` for each token; `stop()`, asked after each piece, ends the encoding early.
    template <typename Emit, typename Stop>
    void encode_with(std::string_view text, Emit&& emit, Stop&& stop) const;
    template <typename Emit>
    void encode_with(std::string_view text, Emit&& emit) const {
        encode_with(text, std::forward<Emit>(emit), [] { return false; });
    }
    // Replaces `merged` with the tokens of a piece that is not itself a token, by its length:
    // short pieces at once, long ones with a heap, the longest window by window.
    void merge_piece(std::string_view piece, std::vector<Rank>& merged, LongMerge& scratch) const;
    // Merges a piece that is not itself a token (at least two bytes) into `out`.
    void merge_short(std::string_view piece, std::vector<Rank>& out) const;
    void merge_long(std::string_view piece, std::vector<Rank>& out, LongMerge& scratch) const;
    void merge_windowed(std::string_view piece, std::vector<Rank>& out, LongMerge& scratch) const;
    // The tokens one piece of the pre-tokenisation merges into.
    std::size_t count_piece(std::string_view piece, std::vector<Rank>& merged, LongMerge& scratch) const;
    // True when merging the bytes of `left` followed by those of `right` gives these two tokens.
    bool is_merge_boundary(Rank left, Rank right, LongMerge& scratch) const;

    TokenEncoding encoding_;
    SplitPattern pattern_;
    Vocabulary vocab_;
    std::size_t long_piece_window_;
};

// The token counts of the slices of one text, each what `count_tokens` gives for the slice, from a
// single encoding of the whole text. Once the slice's own pieces end on a piece boundary of the text,
// the slice is split as the text is, up to the pieces whose end was decided by characters past the
// slice's end (a piece's end is decided by at most the two characters after it). So a slice costs
// the pieces at its start before that first shared boundary, two searches, and the pieces of its
// last few bytes, counted on their own: a few pieces, whatever the slice's length.
class SliceTokenCounter {
public:
    // Keeps references to both. Offsets and counts are held in 32 bits: see kMaxText.
    SliceTokenCounter(const BpeTokenizer& tokenizer, std::string_view text);

    static constexpr std::size_t kMaxText = 0xFFFFFFFF;

    // The token count of text[begin, end).
    std::size_t count(std::size_t begin, std::size_t end) const;

private:
    // The tokens of one piece; the merges of a piece that is not itself a token are done once, as
    // words recur.
    std::size_t piece_tokens(std::string_view piece) const;
    // The tokens of `text` (a slice of the text) split on its own.
    std::size_t pieces_tokens(std::string_view text) const;
    // Calls `each(end, tokens)` for each piece of `text` split on its own: the piece's end in
    // `text` and its token count.
    template <typename Each>
    void each_piece(std::string_view text, Each&& each) const;

    const BpeTokenizer& tokenizer_;
    std::string_view text_;
    std::vector<std::uint32_t> ends_;    // the end of each piece of the text, ascending
    std::vector<std::uint32_t> before_;  // tokens of the text up to ends_[i]
    mutable std::unordered_map<std::string_view, std::size_t> merged_pieces_;
    mutable std::vector<Rank> merged_;
    mutable BpeTokenizer::LongMerge scratch_;
};

}  // namespace slivr::tokenizer
