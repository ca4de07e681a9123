#include "text/unicode.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "text/swar.hpp"
#include "text/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace slivr::text {
namespace {

#include "text/unicode_tables.inc"

inline bool is_ascii_white_space(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

constexpr char32_t kMaxCodePoint = 0x10FFFF;

constexpr const CharRecord& record(char32_t c) {
    if (c > kMaxCodePoint) return kCharRecords[0];
    constexpr char32_t kBlockMask = (char32_t{1} << kCharBlockShift) - 1;
    return kCharRecords[kCharBlocks[kCharBlockIndex[c >> kCharBlockShift]][c & kBlockMask]];
}

// is_white_space_slow spells the property out so that it compiles to a few comparisons; it must
// name exactly the characters of the table. Its comparisons end at U+3000, so the Basic
// Multilingual Plane is all there is to compare (and the table must have nothing beyond it).
constexpr bool white_space_agrees_with_table() {
    std::size_t listed = 0;
    for (char32_t c = 0; c < 0x10000; ++c) {
        const bool in_table = listed < std::size(kWhiteSpace) && kWhiteSpace[listed] == c;
        listed += in_table;
        if (is_white_space_slow(c) != in_table) return false;
    }
    return listed == std::size(kWhiteSpace);
}
static_assert(white_space_agrees_with_table());

// The simple lower-case mapping. The full mapping differs from it only at the two characters below,
// which the mapping loop handles itself.
constexpr char32_t simple_lower(char32_t c) {
    return static_cast<char32_t>(static_cast<std::int32_t>(c) + record(c).lower_delta);
}
constexpr char32_t kCapitalIWithDotAbove = 0x130;  // maps to "i" and a combining dot above
constexpr char32_t kCapitalSigma = 0x3A3;          // maps to a final sigma at the end of a word
constexpr char32_t kFinalSigma = 0x3C2;

// What the copying loops of the lower-case mapping look up, worked out by the compiler.
struct LowerShortcuts {
    // The UTF-8 of the mapping of each two-byte character (U+0080 to U+07FF) when it is a
    // two-byte character that needs no context (the usual case: Latin, Greek, Cyrillic), else
    // two zero bytes.
    std::array<char, 2 * (0x800 - 0x80)> two_byte{};
    // For each lead byte: every character that starts with it maps to itself, so it is copied
    // undecoded. Four-byte leads are left out.
    std::array<bool, 256> unchanged_lead{};
    // Every character from U+3000 to U+9FFF (lead bytes 0xE3 to 0xE9: kana, CJK symbols and
    // ideographs) maps to itself, so that a block can pass over them in one test.
    bool cjk_unchanged = true;
};

constexpr bool maps_to_itself(char32_t first, char32_t end) {
    for (char32_t c = first; c < end; ++c) {
        if (simple_lower(c) != c || c == kCapitalIWithDotAbove || c == kCapitalSigma) return false;
    }
    return true;
}

constexpr LowerShortcuts make_lower_shortcuts() {
    LowerShortcuts t;
    for (char32_t c = 0x80; c < 0x800; ++c) {
        const char32_t lower = simple_lower(c);
        if (lower >= 0x80 && lower < 0x800 && c != kCapitalSigma) {
            t.two_byte[2 * (c - 0x80)] = static_cast<char>(0xC0 | (lower >> 6));
            t.two_byte[2 * (c - 0x80) + 1] = static_cast<char>(0x80 | (lower & 0x3F));
        }
    }
    for (unsigned lead = 0xC2; lead < 0xE0; ++lead) {
        const char32_t first = char32_t{lead & 0x1Fu} << 6;
        t.unchanged_lead[lead] = maps_to_itself(first, first + 64);
    }
    for (unsigned lead = 0xE0; lead < 0xF0; ++lead) {
        const char32_t first = char32_t{lead & 0x0Fu} << 12;
        t.unchanged_lead[lead] = maps_to_itself(first < 0x800 ? 0x800 : first, first + 0x1000);
    }
    for (unsigned lead = 0xE3; lead <= 0xE9; ++lead) t.cjk_unchanged = t.cjk_unchanged && t.unchanged_lead[lead];
    return t;
}

constexpr LowerShortcuts kLower = make_lower_shortcuts();

// The final-sigma context: whether the nearest character before (after) a position that is not
// case-ignorable is cased. A character that is both (U+0345) is looked through, as ICU does.
bool cased_before(std::string_view s, std::size_t pos) {
    while (pos > 0) {
        const std::uint8_t flags = record(utf8::decode_before(s, pos)).flags;
        if ((flags & kCaseIgnorable) == 0) return (flags & kCased) != 0;
    }
    return false;
}

bool cased_after(std::string_view s, std::size_t pos) {
    while (pos < s.size()) {
        const std::uint8_t flags = record(utf8::decode(s, pos)).flags;
        if ((flags & kCaseIgnorable) == 0) return (flags & kCased) != 0;
    }
    return false;
}

inline char ascii_to_lower(unsigned char b) {
    return static_cast<char>(static_cast<unsigned>(b - 'A') < 26 ? b + ('a' - 'A') : b);
}

#if defined(__SSE2__)
// Lower-cases the 16 bytes at `src` into `dst` as far as they need no table: ASCII, continuation
// bytes, and characters whose lead byte maps every character to itself. Returns how many bytes
// are done: 16, or the offset of the first lead byte that needs the table. All 16 bytes are
// written; those past the returned count are overwritten later.
std::size_t lower_block(const char* src, char* dst) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    // 'A' to 'Z': v - 'A' is at most 25, unsigned.
    const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8('A'));
    const __m128i upper = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(25)), t);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(v, _mm_and_si128(upper, _mm_set1_epi8(0x20))));
    // Lead bytes are 0xC0 and above; those of the CJK range are checked all at once.
    const __m128i c0 = _mm_set1_epi8(static_cast<char>(0xC0));
    auto leads = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, c0), v)));
    if (leads != 0 && kLower.cjk_unchanged) {
        const __m128i u = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(0xE3)));
        leads &= ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(u, _mm_set1_epi8(6)), u)));
    }
    for (; leads != 0; leads &= leads - 1) {
        const auto k = static_cast<std::size_t>(std::countr_zero(leads));
        if (!kLower.unchanged_lead[static_cast<unsigned char>(src[k])]) return k;
    }
    return 16;
}
#endif

// Room for mapping `n` bytes: a character grows by half at most (two bytes to three; the table
// generator checks every mapping), and a block may be written past the end of the mapping before
// being overwritten or cut off.
constexpr std::size_t lower_room(std::size_t n) { return n + n / 2 + 16; }

// Lower-cases `s` into `dst` (lower_room(s.size()) bytes), which holds the mapping of s[0, done)
// in its first `done` bytes; returns the length of the mapping.
std::size_t lower_by_character(std::string_view s, std::size_t done, char* dst) {
    const std::size_t n = s.size();
    const char* src = s.data();
    std::size_t i = done;
    std::size_t j = done;
#if defined(__SSE2__)
    // After a block stopped at a character that needs the table, the rest of that block goes
    // character by character: in text of such characters (Cyrillic, Greek) blocks rarely pass.
    std::size_t scalar_until = 0;
#endif
    while (i < n) {
#if defined(__SSE2__)
        if (n - i >= 16 && i >= scalar_until) {
            const std::size_t k = lower_block(src + i, dst + j);
            i += k;
            j += k;
            if (k == 16) continue;
            scalar_until = i - k + 16;
        }
#endif
        const unsigned char b = static_cast<unsigned char>(src[i]);
        if (b < 0xC0) {
            // ASCII, or a continuation byte left over by a block that ended inside a character
            // that maps to itself.
            dst[j++] = ascii_to_lower(b);
            ++i;
            continue;
        }
        if (b < 0xE0) {
            const char* lower = &kLower.two_byte[2 * ((char32_t(b & 0x1F) << 6 | (static_cast<unsigned char>(src[i + 1]) & 0x3F)) - 0x80)];
            if (lower[0] != 0) {
                std::memcpy(dst + j, lower, 2);
                i += 2;
                j += 2;
                continue;
            }
        } else if (kLower.unchanged_lead[b]) {
            const std::size_t len = utf8::sequence_length(b);
            if (n - i >= 4) {
                std::memcpy(dst + j, src + i, 4);
            } else {
                std::memcpy(dst + j, src + i, len);
            }
            i += len;
            j += len;
            continue;
        }
        const std::size_t start = i;
        const char32_t c = utf8::decode(s, i);
        if (c == kCapitalIWithDotAbove) {
            std::memcpy(dst + j, "i\xCC\x87", 3);
            j += 3;
            continue;
        }
        const bool final_sigma = c == kCapitalSigma && cased_before(s, start) && !cased_after(s, i);
        j += utf8::encode(final_sigma ? kFinalSigma : simple_lower(c), dst + j);
    }
    return j;
}

// Lower-cases the ASCII prefix of `s` into `out` (sized to s.size()), eight bytes at a time while
// it can; returns the length of the prefix.
std::size_t ascii_prefix_to_lower(std::string_view s, char* out) {
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        const std::uint64_t x = swar::load(s.data() + i);
        if ((x & swar::kHigh) != 0) break;
        swar::store(out + i, swar::ascii_to_lower(x));
    }
    for (; i < s.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b >= 0x80) break;
        out[i] = ascii_to_lower(b);
    }
    return i;
}

}  // namespace

std::string_view unicode_version() { return kUnicodeVersion; }

bool is_alphanumeric_slow(char32_t c) { return (record(c).flags & (kAlphabetic | kNumber)) != 0; }

bool is_alphabetic_slow(char32_t c) { return (record(c).flags & kAlphabetic) != 0; }

namespace detail {

BlockClasses classify_block_portable(const char* p) {
    BlockClasses c{};
    for (std::size_t i = 0; i < 64; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        const std::uint64_t bit = std::uint64_t{1} << i;
        if (is_ascii_white_space(b)) c.ascii_space |= bit;
        if (b >= 0x80) c.high |= bit;
        if (b == 0xC2 || b == 0xE1) c.c2_or_e1 |= bit;
        if (b == 0xE2) c.e2 |= bit;
        if (b == 0xE3) c.e3 |= bit;
        if (b == 0x80) c.x80 |= bit;
        if (b == 0x81) c.x81 |= bit;
    }
    return c;
}

#if defined(__SSE2__)
BlockClasses classify_block(const char* p) {
    const auto bits = [](__m128i v, int k) {
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << (16 * k);
    };
    const auto same = [](__m128i v, int b) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(b))); };
    BlockClasses c{};
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        // TAB to CR: v - 9 is at most 4, unsigned.
        const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(9));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t);
        c.ascii_space |= bits(_mm_or_si128(same(v, ' '), control), k);
        c.high |= bits(v, k);
    }
    if (c.high == 0) return c;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        c.c2_or_e1 |= bits(_mm_or_si128(same(v, 0xC2), same(v, 0xE1)), k);
        c.e2 |= bits(same(v, 0xE2), k);
        c.e3 |= bits(same(v, 0xE3), k);
        c.x80 |= bits(same(v, 0x80), k);
        c.x81 |= bits(same(v, 0x81), k);
    }
    return c;
}
#else
BlockClasses classify_block(const char* p) { return classify_block_portable(p); }
#endif

std::uint64_t SpaceMask::other_space(std::size_t base, const BlockClasses& c) {
    // Byte i + 1 (i + 2) of a class moved to bit i; bytes in the next block count as matching.
    constexpr std::uint64_t kLast = std::uint64_t{1} << 63;
    constexpr std::uint64_t kLastTwo = std::uint64_t{3} << 62;
    const std::uint64_t then_80_or_81 = ((c.x80 | c.x81) >> 1) | kLast;
    const std::uint64_t then_80_80 = ((c.x80 >> 1) | kLast) & ((c.x80 >> 2) | kLastTwo);
    std::uint64_t leads = c.c2_or_e1 | (c.e2 & then_80_or_81) | (c.e3 & then_80_80);
    std::uint64_t space = 0;
    for (; leads != 0; leads &= leads - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(leads));
        std::size_t next = base + i;
        if (!is_white_space_slow(utf8::decode(s_, next))) continue;
        for (std::size_t k = i; k < next - base; ++k) {
            if (k < 64) {
                space |= std::uint64_t{1} << k;
            } else {
                carry_ |= std::uint64_t{1} << (k - 64);
            }
        }
    }
    return space;
}

}  // namespace detail

std::string_view trim_start(std::string_view s) { return s.substr(skip_white_space(s, 0)); }

std::string_view trim_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        const unsigned char b = static_cast<unsigned char>(s[end - 1]);
        if (b < 0x80) {
            if (!is_ascii_white_space(b)) break;
            --end;
            continue;
        }
        std::size_t prev = end;
        if (!is_white_space_slow(utf8::decode_before(s, prev))) break;
        end = prev;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_words(std::string_view s) {
    std::vector<std::string_view> words;
    for_each_word(s, [&](std::string_view w) { words.push_back(w); });
    return words;
}

std::string_view last_word(std::string_view s) {
    std::size_t start = s.size();
    while (start > 0) {
        const unsigned char b = static_cast<unsigned char>(s[start - 1]);
        if (b < 0x80) {
            if (is_ascii_white_space(b)) break;
            --start;
            continue;
        }
        std::size_t prev = start;
        if (is_white_space_slow(utf8::decode_before(s, prev))) break;
        start = prev;
    }
    return s.substr(start);
}

void to_lower_into(std::string_view s, std::string& out) {
    // Every byte of the result is written before it is read, so the buffer is not cleared first.
    out.resize_and_overwrite(lower_room(s.size()), [&](char* dst, std::size_t) {
        const std::size_t done = ascii_prefix_to_lower(s, dst);
        return done == s.size() ? done : lower_by_character(s, done, dst);
    });
}

std::string to_lower(std::string_view s) {
    std::string out;
    to_lower_into(s, out);
    return out;
}

}  // namespace slivr::text
