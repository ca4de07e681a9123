// Size-bounded chunks cut at the strongest boundaries a text offers, with sizes balanced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "chunker/base.hpp"
#include "chunker/length.hpp"

namespace slivr {

// Where a chunk lies in its source: byte offsets [first, second), such that the chunk's content is
// exactly that slice (which starts and ends with a character that is not white space).
using ByteSpan = std::pair<std::size_t, std::size_t>;

// Cuts a text into chunks of at most `chunk_size` (measured by `length`), descending through
// boundaries from strongest to weakest: Markdown headings (shallowest first), blank lines, line
// feeds, sentences, clauses (after ",", ";", ":" and their ideographic forms, before a spaced
// dash), blanks, and finally characters. A text is cut only where it does not fit: a part that
// fits is never cut, and parts that fit are merged, a run of them that needs k chunks being cut
// into k chunks of near-equal size. Only a single character may pass the budget.
//
// With an overlap, each chunk also starts with up to `overlap` of the end of the previous one, at
// a word (preferably a sentence) start, and only as much as leaves the chunk within budget.
class BalancedChunker final : public Chunker {
public:
    // `length` none: sizes in bytes.
    BalancedChunker(std::uint64_t chunk_size_, std::uint64_t overlap_ = 0, LengthFunctionPtr length_ = nullptr)
        : chunk_size(chunk_size_), overlap(overlap_), length(std::move(length_)) {}

    Result<Documents> chunk(std::string_view text) const override { return cut(text, nullptr); }
    Result<Documents> chunk_with_spans(std::string_view text, std::vector<Span>& spans) const override;

    // The chunks of `text` and, when `spans` is given, each chunk's span appended to it in the
    // same order. Metadata: "length" (bytes) and "chunk_index".
    Result<Documents> cut(std::string_view text, std::vector<ByteSpan>* spans) const;

    // The spans alone, without building the chunks.
    Result<std::vector<ByteSpan>> spans(std::string_view text) const;

    const std::uint64_t chunk_size;
    const std::uint64_t overlap;
    const LengthFunctionPtr length;
};

}  // namespace slivr
