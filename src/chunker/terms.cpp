#include "chunker/terms.hpp"

#include <sys/random.h>

#include <algorithm>
#include <bit>
#include <chrono>

#include "text/utf8.hpp"

namespace slivr::terms {
namespace {

// `word` without the characters at either end that fail `keep`. ASCII characters (a byte below
// 0x80 is a whole character) are tested without decoding.
template <typename Keep>
std::string_view strip(std::string_view word, Keep keep) {
    std::size_t start = 0;
    while (start < word.size()) {
        const auto b = static_cast<unsigned char>(word[start]);
        if (b < 0x80) {
            if (keep(char32_t{b})) break;
            ++start;
            continue;
        }
        std::size_t next = start;
        if (keep(utf8::decode(word, next))) break;
        start = next;
    }
    std::size_t end = word.size();
    while (end > start) {
        const auto b = static_cast<unsigned char>(word[end - 1]);
        if (b < 0x80) {
            if (keep(char32_t{b})) break;
            --end;
            continue;
        }
        std::size_t prev = end;
        if (keep(utf8::decode_before(word, prev))) break;
        end = prev;
    }
    return word.substr(start, end - start);
}

constexpr std::size_t kInitialSlots = 64;

// Three words from the system's random source. Should it be unavailable (a sandbox without the
// call), the clock and the addresses this run was loaded at still differ from run to run, which
// beats constants anyone can read.
HashKey random_hash_key() {
    HashKey key{};
    if (getrandom(&key, sizeof key, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof key)) return key;
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const auto here = reinterpret_cast<std::uintptr_t>(&key);
    const auto code = reinterpret_cast<std::uintptr_t>(&random_hash_key);
    key.k0 ^= now * 0x9e3779b97f4a7c15ULL;
    key.k1 ^= std::rotl(static_cast<std::uint64_t>(here), 29) * 0xbf58476d1ce4e5b9ULL ^ now;
    key.k2 ^= std::rotl(static_cast<std::uint64_t>(code), 17) * 0x94d049bb133111ebULL ^ (now >> 7);
    return key;
}

}  // namespace

const HashKey kProcessHashKey = random_hash_key();

std::string_view strip_non_alphanumeric_slow(std::string_view word) {
    return strip(word, [](char32_t c) { return text::is_alphanumeric(c); });
}

std::string_view strip_non_alphabetic(std::string_view word) {
    return strip(word, [](char32_t c) { return text::is_alphabetic(c); });
}

std::size_t TermSet::add(std::string_view word, std::uint64_t hash, std::size_t slot) {
    slots_[slot] = entries_.size();
    entries_.push_back({bytes_.size(), word.size(), slot, hash});
    bytes_.append(word);
    lengths_ |= length_bit(word.size());
    return entries_.size() - 1;
}

void TermSet::grow() {
    slots_.assign(std::max(kInitialSlots, 2 * slots_.size()), kEmpty);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
        std::size_t i = entries_[e].hash & mask;
        while (slots_[i] != kEmpty) i = (i + 1) & mask;
        slots_[i] = e;
        entries_[e].slot = i;
    }
}

void TermSet::clear() {
    for (const Entry& e : entries_) slots_[e.slot] = kEmpty;
    entries_.clear();
    bytes_.clear();
    lengths_ = 0;
}

}  // namespace slivr::terms
