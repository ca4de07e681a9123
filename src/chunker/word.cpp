/*
 * Cuts text into windows of chunk_size words that start chunk_size - overlap words apart, each
 * chunk being its words joined by single blanks. Both entry points run through cut, which records
 * spans only when given a vector.
 */
#include "chunker/word.hpp"

#include "chunker/window.hpp"
#include "text/join.hpp"
#include "text/unicode.hpp"

namespace slivr {

Result<Documents> WordChunker::chunk(std::string_view text) const { return cut(text, nullptr); }

Result<Documents> WordChunker::chunk_with_spans(std::string_view text, std::vector<Span>& spans) const {
    return cut_with_spans(spans, [&](std::vector<Span>* s) { return cut(text, s); });
}

Result<Documents> WordChunker::cut(std::string_view text, std::vector<Span>* spans) const {
    if (auto error = check_chunk_input(text, chunk_size, overlap)) return fail(std::move(*error));
    const std::vector<std::string_view> words = text::split_words(text);
    if (words.empty()) return fail(SlivrError::empty_input());

    // No character limit is passed, so each span ends where its window's last word ends.
    return window_chunks(words, chunk_size, overlap, " ", {"word_count", "start_word", "end_word"}, std::nullopt, text,
                         spans);
}

}  // namespace slivr
