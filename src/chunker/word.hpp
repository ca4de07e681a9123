// Windows of a fixed number of words, joined with single blanks.
#pragma once

#include <cstdint>

#include "chunker/base.hpp"

namespace slivr {

class WordChunker final : public Chunker {
public:
    WordChunker(std::uint64_t chunk_size_, std::uint64_t overlap_) : chunk_size(chunk_size_), overlap(overlap_) {}

    Result<Documents> chunk(std::string_view text) const override;
    Result<Documents> chunk_with_spans(std::string_view text, std::vector<Span>& spans) const override;

    // Words per window, and words shared with the previous window.
    const std::uint64_t chunk_size;
    const std::uint64_t overlap;

private:
    // Both paths: spans are recorded when `spans` is not null.
    Result<Documents> cut(std::string_view text, std::vector<Span>* spans) const;
};

}  // namespace slivr
