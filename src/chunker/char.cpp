/*
 * Cuts a text into windows counted in characters. The window arithmetic is left to
 * `window_chunks`; this code supplies only how a window becomes content: its byte slice, trimmed
 * and copied into an arena sized by `windowed_bytes`, with its span when asked. In ASCII text
 * character indexes are byte offsets; otherwise two forward-only cursors convert them.
 */
#include "chunker/char.hpp"

#include "chunker/window.hpp"

#include <algorithm>
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace slivr {
namespace {

// Maps character indexes to byte offsets for windows visited in increasing order. Both ends of a
// window only move forward, so one cursor per end walks the text once in all.
class CharCursor {
public:
    explicit CharCursor(std::string_view text) : text_(text) {}

    // `char_index` must not be below the previous call's, since the cursor advances by the
    // difference from its last position.
    std::size_t byte_at(std::size_t char_index) {
        pos_ = utf8::advance(text_, pos_, char_index - index_);
        index_ = char_index;
        return pos_;
    }

private:
    std::string_view text_;
    std::size_t index_ = 0;
    std::size_t pos_ = 0;
};

}  // namespace

Result<Documents> CharacterChunker::chunk(std::string_view text) const { return cut(text, nullptr); }

Result<Documents> CharacterChunker::chunk_with_spans(std::string_view text, std::vector<Span>& spans) const {
    return cut_with_spans(spans, [&](std::vector<Span>* s) { return cut(text, s); });
}

Result<Documents> CharacterChunker::cut(std::string_view text, std::vector<Span>* spans) const {
    if (auto error = check_chunk_input(text, chunk_size, overlap)) return fail(std::move(*error));

    const bool ascii = utf8::is_ascii(text);
    // The windows are counted in characters, not bytes.
    const std::size_t n = ascii ? text.size() : utf8::count_chars(text);
    TextArena arena(windowed_bytes(text.size(), chunk_size, overlap));
    // Starts and ends each increase, but with an overlap a window's start lies before the previous
    // window's end, so one shared cursor would have to step back.
    CharCursor start_cursor(text);
    CharCursor end_cursor(text);
    const auto content_of = [&](std::size_t start, std::size_t end, Span* span) -> std::optional<Text> {
        const std::size_t from = ascii ? start : start_cursor.byte_at(start);
        const std::size_t to = ascii ? end : end_cursor.byte_at(end);
        const std::string_view content = text::trim(text.substr(from, to - from));
        // A window that holds only white space yields no chunk.
        if (content.empty()) return std::nullopt;
        // The span covers the trimmed content, not the whole window.
        if (span != nullptr) *span = span_in(text, content, content);
        return arena.copy(content);
    };
    return window_chunks(n, chunk_size, overlap, {"char_count", "start_char", "end_char"}, content_of, spans);
}

}  // namespace slivr
