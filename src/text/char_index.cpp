#include "text/char_index.hpp"

#include <algorithm>

#include "text/swar.hpp"
#include "text/utf8.hpp"

namespace slivr::text {

CharIndex::CharIndex(std::string_view text) {
    const std::size_t blocks = text.size() / 64 + 1;
    continuations_.resize(blocks);
    before_.resize(blocks);
    std::size_t total = 0;
    for (std::size_t b = 0; b < blocks; ++b) {
        before_[b] = total;
        const std::size_t base = 64 * b;
        const std::string_view block = text.substr(std::min(base, text.size()), 64);
        if (utf8::is_ascii(block)) continue;
        std::uint64_t mask = 0;
        for (std::size_t w = 0; w * 8 < block.size(); ++w) {
            const std::size_t left = block.size() - w * 8;
            const std::uint64_t x = left >= 8 ? swar::load(block.data() + w * 8) : swar::load_partial(block.data() + w * 8, left);
            // 10xxxxxx: the top bit set and the next one clear. The top bits of the eight bytes,
            // moved to the bottom, are gathered into one byte in text order by the multiply.
            const std::uint64_t tops = (x & ~(x << 1) & swar::kHigh) >> 7;
            mask |= ((tops * 0x0102040810204080ULL) >> 56) << (8 * w);
        }
        continuations_[b] = mask;
        total += swar::count_bits(mask);
    }
}

}  // namespace slivr::text
