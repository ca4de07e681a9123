// Character offsets of byte offsets into one UTF-8 text, each in constant time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "text/swar.hpp"

namespace slivr::text {

class CharIndex {
public:
    // One pass over `text`; keeps two words per 64 bytes. The index holds no view of the text.
    explicit CharIndex(std::string_view text);

    // The number of characters that start before byte offset `pos` (at most the text's size).
    std::size_t chars_before(std::size_t pos) const {
        const std::size_t block = pos / 64;
        const std::uint64_t below = continuations_[block] & ((std::uint64_t{1} << (pos % 64)) - 1);
        // Most blocks of most texts are ASCII: no bits to count.
        return pos - before_[block] - (below == 0 ? 0 : swar::count_bits(below));
    }

private:
    std::vector<std::uint64_t> continuations_;  // bit i of [b]: byte 64 b + i is a continuation byte
    std::vector<std::size_t> before_;           // [b]: continuation bytes before byte 64 b
};

}  // namespace slivr::text
