/*
 * Supplies the built-in ways of measuring text: bytes, UTF-8 code points, and tokens of a BPE
 * tokenizer. The byte and character measures hold no state, so each factory hands out one shared
 * instance created on first call. token_length instead builds a new measure per call around the
 * given shared tokenizer.
 */
#include "chunker/length.hpp"

#include <algorithm>
#include <cstdint>

#include "text/utf8.hpp"

namespace slivr {
namespace {

class ByteLength final : public LengthFunction {
public:
    Result<std::uint64_t> length(std::string_view text) const override { return text.size(); }
    std::string name() const override { return "bytes"; }
};

class CharacterLength final : public LengthFunction {
public:
    Result<std::uint64_t> length(std::string_view text) const override { return utf8::count_chars(text); }
    std::string name() const override { return "characters"; }
};

class TokenLength final : public LengthFunction {
    class Slices final : public SliceLength {
    public:
        Slices(const tokenizer::BpeTokenizer& tokenizer, std::string_view text) : counter_(tokenizer, text) {}
        // Each slice is counted by one counter built over the whole text, instead of tokenizing
        // the slice afresh.
        std::uint64_t length(std::size_t begin, std::size_t end) const override { return counter_.count(begin, end); }

    private:
        tokenizer::SliceTokenCounter counter_;
    };

public:
    explicit TokenLength(std::shared_ptr<const tokenizer::BpeTokenizer> tokenizer) : tokenizer_(std::move(tokenizer)) {}
    Result<std::uint64_t> length(std::string_view text) const override { return tokenizer_->count_tokens(text); }
    Result<std::uint64_t> length_up_to(std::string_view text, std::uint64_t limit) const override {
        // The limit is clamped to SIZE_MAX - 1 before the cast, so a large 64-bit limit cannot
        // wrap when size_t is narrower.
        return tokenizer_->count_tokens_up_to(text, static_cast<std::size_t>(std::min<std::uint64_t>(limit, SIZE_MAX - 1)));
    }
    std::unique_ptr<SliceLength> slices_of(std::string_view text) const override {
        // Past kMaxText no slice measure is offered, and callers measure slices one by one with
        // length instead.
        if (text.size() > tokenizer::SliceTokenCounter::kMaxText) return nullptr;
        return std::make_unique<Slices>(*tokenizer_, text);
    }
    std::string name() const override { return std::string(tokenizer::canonical_name(tokenizer_->encoding())); }

private:
    std::shared_ptr<const tokenizer::BpeTokenizer> tokenizer_;
};

}  // namespace

LengthFunctionPtr byte_length() {
    // A function-local static is initialised once even under concurrent first calls.
    static const LengthFunctionPtr instance = std::make_shared<const ByteLength>();
    return instance;
}

LengthFunctionPtr character_length() {
    static const LengthFunctionPtr instance = std::make_shared<const CharacterLength>();
    return instance;
}

LengthFunctionPtr token_length(std::shared_ptr<const tokenizer::BpeTokenizer> tokenizer) {
    return std::make_shared<const TokenLength>(std::move(tokenizer));
}

}  // namespace slivr
