// The window rule shared by every chunker that cuts a list of units (characters, words,
// sentences, paragraphs, tokens, propositions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "chunker/base.hpp"
#include "structures/document.hpp"

namespace slivr {

// Calls `visit(start, end)` for the windows over `n` units: [start, min(start + size, n)) for
// start = 0, size - overlap, 2 (size - overlap), ..., stopping after the first window that reaches n.
// Requires size > overlap. No window is produced when n is 0.
template <typename Visit>
void for_each_window(std::size_t n, std::uint64_t size, std::uint64_t overlap, Visit&& visit) {
    const std::uint64_t step = size - overlap;
    for (std::size_t start = 0; start < n; start += step) {
        const bool last = n - start <= size;
        visit(start, last ? n : start + static_cast<std::size_t>(size));
        if (last) break;
    }
}

// The first block to ask of a call's text arena for windows of `size` units with `overlap` over
// `bytes` of units: each byte is written size / (size - overlap) times, but at most twice is
// reserved up front, since trimming and merging often write far less; the arena grows as needed.
inline std::size_t windowed_bytes(std::size_t bytes, std::uint64_t size, std::uint64_t overlap) {
    return size / (size - overlap) >= 2 ? 2 * bytes : bytes + bytes / 4;
}

// The metadata keys a unit-window chunker writes beside "length" and "chunk_index": how many units
// the chunk holds, and its first and past-the-end unit index. String literals.
struct WindowKeys {
    std::string_view count;
    std::string_view start;
    std::string_view end;
};

// The chunk of the window [start, end) with the given content, its metadata in the order every
// unit-window chunker writes it: "length", then the count, start and end under `keys`, then
// "chunk_index".
Document window_chunk(Text content, const WindowKeys& keys, std::size_t start, std::size_t end, std::size_t index);

// One chunk per window over `n` units (see for_each_window) whose content is what
// `content_of(start, end, span)` returns, a std::optional<Text>: a window it gives no content
// makes no chunk and takes no index. With `spans`, `span` points where content_of writes the
// span of the chunk it gives, which is recorded in `spans`; otherwise `span` is null.
template <typename ContentOf>
Documents window_chunks(std::size_t n, std::uint64_t size, std::uint64_t overlap, const WindowKeys& keys,
                        ContentOf&& content_of, std::vector<Span>* spans = nullptr) {
    Documents out;
    out.reserve(n / static_cast<std::size_t>(size - overlap) + 1);
    Span span{};
    Span* const span_out = spans != nullptr ? &span : nullptr;
    for_each_window(n, size, overlap, [&](std::size_t start, std::size_t end) {
        std::optional<Text> content = content_of(start, end, span_out);
        if (!content) return;
        out.push_back(window_chunk(std::move(*content), keys, start, end, out.size()));
        if (spans != nullptr) push_span(*spans, span);
    });
    return out;
}

// One chunk per window over `units`: the window's units joined by `joiner`; with
// `max_characters`, cut to that many characters and trimmed at the end. With `spans`, records
// each chunk's span in `text`, of which the units are views: from its first unit's start to
// where its last character stands.
Documents window_chunks(std::span<const std::string_view> units, std::uint64_t size, std::uint64_t overlap,
                        std::string_view joiner, const WindowKeys& keys,
                        std::optional<std::uint64_t> max_characters = std::nullopt, std::string_view text = {},
                        std::vector<Span>* spans = nullptr);

}  // namespace slivr
