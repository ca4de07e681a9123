// How a chunker counts the size of a piece of text against its budget: bytes by default, or
// characters, or tokens of a published encoding, or a measure the caller supplies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "text/utf8.hpp"
#include "tokenizer/bpe.hpp"

namespace slivr {

// The sizes of the slices of one text, for a length function that measures them faster together
// than one by one.
class SliceLength {
public:
    virtual ~SliceLength() = default;
    // What the function gives for text[begin, end).
    virtual std::uint64_t length(std::size_t begin, std::size_t end) const = 0;
};

class LengthFunction {
public:
    virtual ~LengthFunction() = default;
    // The size of `text` in this function's unit. Must be safe to call from several threads.
    virtual Result<std::uint64_t> length(std::string_view text) const = 0;
    // The size of `text` when it is at most `limit`, otherwise any size above `limit`: a function
    // that can stop counting early overrides it.
    virtual Result<std::uint64_t> length_up_to(std::string_view text, std::uint64_t limit) const {
        static_cast<void>(limit);
        return length(text);
    }
    // A measure of the slices of `text` (which must outlive it) giving what `length` gives for each,
    // for a function that has one; worth building when many slices of a long text are measured.
    virtual std::unique_ptr<SliceLength> slices_of(std::string_view text) const {
        static_cast<void>(text);
        return nullptr;
    }
    // What it counts: "characters", or the name of the encoding whose tokens it counts.
    virtual std::string name() const = 0;
};

using LengthFunctionPtr = std::shared_ptr<const LengthFunction>;

// Calls a length function and keeps its first failure: every later call measures 0 without calling
// it, so a cutting loop runs to its end quickly and its caller reports the failure.
class MeasureKeepingFailure {
public:
    explicit MeasureKeepingFailure(const LengthFunction* length) : length_(length) {}

    const LengthFunction* function() const { return length_; }
    // Requires a function.
    std::uint64_t operator()(std::string_view text) { return error_ ? 0 : kept(length_->length(text)); }
    // The size when at most `limit`, otherwise some size above it (see LengthFunction::length_up_to).
    std::uint64_t up_to(std::string_view text, std::uint64_t limit) {
        return error_ ? 0 : kept(length_->length_up_to(text, limit));
    }
    std::optional<SlivrError>& error() { return error_; }

private:
    std::uint64_t kept(Result<std::uint64_t> measured) {
        if (!measured) {
            error_ = std::move(measured.error());
            return 0;
        }
        return *measured;
    }

    const LengthFunction* length_;
    std::optional<SlivrError> error_;
};

// The end, a byte offset into `rest`, of the longest run of whole characters at its start for which
// `fits(end)` holds; at least one character, whatever it measures. Lengths grow with the text, so
// once a prefix fails every longer one does: prefixes of 1, 2, 4, ... characters are tried until
// one fails, then the gap is halved. Every call of `fits` that holds is for a longer prefix than
// the calls before it, so the last one that held is for the prefix returned.
template <typename Fits>
std::size_t longest_fitting_prefix(std::string_view rest, Fits&& fits) {
    std::size_t count = 1;  // characters known to fit
    std::size_t fit_end = utf8::advance(rest, 0, 1);
    if (!fits(fit_end)) return fit_end;
    std::size_t fails = 0;  // characters known not to fit (0: none found yet)
    while (fit_end < rest.size()) {
        const std::size_t end = utf8::advance(rest, fit_end, count);
        if (!fits(end)) {
            fails = 2 * count;
            break;
        }
        count *= 2;
        fit_end = end;
    }
    while (fails > count + 1) {
        const std::size_t mid = count + (fails - count) / 2;
        const std::size_t end = utf8::advance(rest, fit_end, mid - count);
        if (fits(end)) {
            count = mid;
            fit_end = end;
        } else {
            fails = mid;
        }
    }
    return fit_end;
}

// Bytes of UTF-8: what every chunker counts when it is given no length function.
LengthFunctionPtr byte_length();
// Characters (code points).
LengthFunctionPtr character_length();
// Tokens of the ordinary encoding of `tokenizer`.
LengthFunctionPtr token_length(std::shared_ptr<const tokenizer::BpeTokenizer> tokenizer);

}  // namespace slivr
