/*
 * Configures an inner RecursiveChunker from the constructor's arguments and delegates all cutting
 * to it; both public entry points go through cut, which runs the inner chunker and then writes the
 * one fixed key/value pair into every resulting document's metadata.
 */
#include "chunker/labelled.hpp"

namespace slivr {

LabelledRecursiveChunker::LabelledRecursiveChunker(std::vector<std::string> separators, std::uint64_t chunk_size_,
                                                   std::uint64_t overlap_, std::string_view key,
                                                   std::string_view value)
    : chunk_size(chunk_size_), overlap(overlap_), key_(key), value_(value) {
    inner_.separators = std::move(separators);
    // The inner chunker gets the same budget as the public fields report, so the two never
    // disagree.
    inner_.chunk_size = chunk_size;
    inner_.overlap = overlap;
    // Cutting before a declaration or an opening tag keeps it at the head of its chunk.
    inner_.placement = SeparatorPlacement::Start;
}

Result<Documents> LabelledRecursiveChunker::chunk(std::string_view text) const { return cut(text, nullptr); }

Result<Documents> LabelledRecursiveChunker::chunk_with_spans(std::string_view text, std::vector<Span>& spans) const {
    return cut_with_spans(spans, [&](std::vector<Span>* s) { return cut(text, s); });
}

Result<Documents> LabelledRecursiveChunker::cut(std::string_view text, std::vector<Span>* spans) const {
    auto chunks = spans ? inner_.chunk_with_spans(text, *spans) : inner_.chunk(text);
    // An inner failure is passed on as it is, before any label is added.
    if (!chunks) return chunks;
    // Built once and copied into each document rather than rebuilt per chunk.
    const Json label(std::string{value_});
    for (Document& doc : *chunks) doc.metadata.set(key_, label);
    return chunks;
}

}  // namespace slivr
