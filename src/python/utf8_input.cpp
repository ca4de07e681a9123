#include "python/utf8_input.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "python/args.hpp"
#include "text/utf8.hpp"

namespace slivr::py {
namespace {

inline bool is_surrogate(std::uint32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

inline std::size_t encoded_size(std::uint32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Length of the run of ASCII characters at the start of `s` (16 bytes at a time, so it may stop
// a little short of the run's end: callers go on one character at a time from there).
template <typename Unit>
std::size_t ascii_run(const Unit* s, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    constexpr std::size_t kPerBlock = 16 / sizeof(Unit);
    if constexpr (sizeof(Unit) == 4) {
        // Characters never exceed 0x10FFFF, so the signed comparison is exact.
        const __m128i ascii_max = _mm_set1_epi32(0x7F);
        for (; i + kPerBlock <= n; i += kPerBlock) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            if (_mm_movemask_epi8(_mm_cmpgt_epi32(v, ascii_max)) != 0) break;
        }
    } else {
        const __m128i zero = _mm_setzero_si128();
        const __m128i high = sizeof(Unit) == 1 ? _mm_set1_epi8(static_cast<char>(0x80)) : _mm_set1_epi16(static_cast<short>(0xFF80));
        for (; i + kPerBlock <= n; i += kPerBlock) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, high), zero)) != 0xFFFF) break;
        }
    }
#endif
    return i;
}

// Copies `n` ASCII characters as bytes.
template <typename Unit>
void narrow_ascii(const Unit* s, std::size_t n, char* out) {
    if constexpr (sizeof(Unit) == 1) {
        std::memcpy(out, s, n);
    } else {
        std::size_t i = 0;
#if defined(__SSE2__)
        if constexpr (sizeof(Unit) == 2) {
            for (; i + 8 <= n; i += 8) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(v, v));
            }
        }
#endif
        for (; i < n; ++i) out[i] = static_cast<char>(s[i]);
    }
}

#if defined(__SSE2__)
// Sum of the 32-bit lanes.
inline std::int64_t lane_sum(__m128i v) {
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    return std::int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
}
#endif

// UTF-8 size of the characters, or SIZE_MAX when one is a surrogate (not encodable). The vector
// loops count with per-lane counters (a comparison's true lanes are -1), which needs no
// population-count instruction.
template <typename Unit>
std::size_t utf8_size(const Unit* s, std::size_t n) {
    std::size_t size = n;
    std::size_t i = 0;
#if defined(__SSE2__)
    if constexpr (sizeof(Unit) == 1) {
        // Latin-1 has no surrogates; each character from U+0080 takes one byte more. 8-bit lane
        // counters are summed by _mm_sad_epu8 before they can overflow.
        const __m128i zero = _mm_setzero_si128();
        std::uint64_t extra = 0;
        while (i + 16 <= n) {
            __m128i counts = _mm_setzero_si128();
            const std::size_t end = std::min(n - (n - i) % 16, i + 16 * 255);
            for (; i < end; i += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
                counts = _mm_sub_epi8(counts, _mm_cmplt_epi8(v, zero));  // -1 from U+0080
            }
            const __m128i sums = _mm_sad_epu8(counts, zero);
            extra += static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
                     static_cast<std::uint64_t>(_mm_extract_epi16(sums, 4));
        }
        size += extra;
    }
    if constexpr (sizeof(Unit) == 2) {
        // Per character: one byte, one more from U+0080, one more from U+0800. 16-bit lane
        // counters are folded into 32-bit sums before they can overflow.
        const __m128i above_ascii = _mm_set1_epi16(0x7F);
        const __m128i above_two = _mm_set1_epi16(0x7FF);
        const __m128i surrogate_bits = _mm_set1_epi16(static_cast<short>(0xF800));
        const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
        const __m128i ones = _mm_set1_epi16(1);
        const __m128i zero = _mm_setzero_si128();
        std::int64_t extra = 0;
        while (i + 8 <= n) {
            __m128i counts = _mm_setzero_si128();
            const std::size_t end = std::min(n - (n - i) % 8, i + 8 * 16000);
            for (; i < end; i += 8) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
                if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, surrogate_bits), surrogate)) != 0) return SIZE_MAX;
                const __m128i two = _mm_cmpeq_epi16(_mm_subs_epu16(v, above_ascii), zero);   // -1 up to U+007F
                const __m128i three = _mm_cmpeq_epi16(_mm_subs_epu16(v, above_two), zero);   // -1 up to U+07FF
                counts = _mm_add_epi16(counts, _mm_add_epi16(two, three));
            }
            // Each character adds 2 minus the number of limits it stays within.
            extra += lane_sum(_mm_madd_epi16(counts, ones));
        }
        size += static_cast<std::size_t>(2 * static_cast<std::int64_t>(i) + extra);
    }
    if constexpr (sizeof(Unit) == 4) {
        // Characters never exceed 0x10FFFF, so the signed comparisons are exact.
        const __m128i surrogate_bits = _mm_set1_epi32(static_cast<int>(0xFFFFF800));
        const __m128i surrogate = _mm_set1_epi32(0xD800);
        const __m128i limit1 = _mm_set1_epi32(0x7F);
        const __m128i limit2 = _mm_set1_epi32(0x7FF);
        const __m128i limit3 = _mm_set1_epi32(0xFFFF);
        __m128i counts = _mm_setzero_si128();
        for (; i + 4 <= n; i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(v, surrogate_bits), surrogate)) != 0) return SIZE_MAX;
            counts = _mm_sub_epi32(counts, _mm_add_epi32(_mm_cmpgt_epi32(v, limit1),
                                                         _mm_add_epi32(_mm_cmpgt_epi32(v, limit2), _mm_cmpgt_epi32(v, limit3))));
        }
        size += static_cast<std::size_t>(lane_sum(counts));
    }
#endif
    for (; i < n; ++i) {
        const std::uint32_t c = s[i];
        if (is_surrogate(c)) return SIZE_MAX;
        size += encoded_size(c) - 1;
    }
    return size;
}

// Writes the UTF-8 form of characters known to be encodable.
template <typename Unit>
void write_utf8(const Unit* s, std::size_t n, char* out) {
    std::size_t i = 0;
    while (i < n) {
        std::uint32_t c = s[i];
        if (c < 0x80) {
            // Long ASCII runs go 16 bytes at a time; a lone ASCII character between others is
            // copied here without the block test.
            if (const std::size_t run = ascii_run(s + i, n - i); run > 0) {
                narrow_ascii(s + i, run, out);
                out += run;
                i += run;
                continue;
            }
            *out++ = static_cast<char>(c);
            ++i;
            continue;
        }
        // A run of other characters, until the next ASCII one.
        do {
            out += utf8::encode(c, out);
            if (++i == n) return;
            c = s[i];
        } while (c >= 0x80);
    }
}

template <typename Unit>
std::unique_ptr<char[]> transcode(const void* data, std::size_t n, std::size_t& size) {
    const auto* s = static_cast<const Unit*>(data);
    size = utf8_size(s, n);
    if (size == SIZE_MAX) return nullptr;
    auto out = std::make_unique_for_overwrite<char[]>(size + 1);
    write_utf8(s, n, out.get());
    out[size] = '\0';
    return out;
}

}  // namespace

std::optional<std::string_view> Utf8Input::of(PyObject* str) {
    if (PyUnicode_IS_ASCII(str) || !PyUnicode_IS_COMPACT(str)) return utf8_of(str);
    const auto* compact = reinterpret_cast<const PyCompactUnicodeObject*>(str);
    if (compact->utf8 != nullptr) return std::string_view(compact->utf8, static_cast<std::size_t>(compact->utf8_length));
    const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(str));
    const void* data = PyUnicode_DATA(str);
    std::size_t size = 0;
    std::unique_ptr<char[]> bytes;
    switch (PyUnicode_KIND(str)) {
    case PyUnicode_1BYTE_KIND:
        bytes = transcode<Py_UCS1>(data, n, size);
        break;
    case PyUnicode_2BYTE_KIND:
        bytes = transcode<Py_UCS2>(data, n, size);
        break;
    default:
        bytes = transcode<Py_UCS4>(data, n, size);
        break;
    }
    // A lone surrogate: the interpreter's conversion raises the error users know.
    if (!bytes) return utf8_of(str);
    buffers_.push_back(std::move(bytes));
    return std::string_view(buffers_.back().get(), size);
}

}  // namespace slivr::py
