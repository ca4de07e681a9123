// Chunks a JSON document along its structure: values that fit become chunks, larger objects are
// cut into their members, larger arrays into runs of elements, larger scalars as text.
#pragma once

#include <cstdint>

#include "chunker/base.hpp"
#include "chunker/recursive.hpp"

namespace slivr {

class JsonChunker final : public Chunker {
public:
    static constexpr std::uint64_t kDefaultMaxSize = 1500;

    explicit JsonChunker(std::uint64_t max_size = kDefaultMaxSize);

    Result<Documents> chunk(std::string_view text) const override;
    Result<Documents> chunk_with_spans(std::string_view text, std::vector<Span>& spans) const override;

    // Largest serialised value, in characters, emitted as one chunk.
    const std::uint64_t max_size;

private:
    // Both paths: spans are recorded when `spans` is not null.
    Result<Documents> cut(std::string_view text, std::vector<Span>* spans) const;

    // Cuts invalid input and oversized scalars as plain text.
    RecursiveChunker inner_;
};

}  // namespace slivr
