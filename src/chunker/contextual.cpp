/*
 * A base chunker cuts the text, a context generator describes each chunk, and a content mode
 * writes that description into the chunk. `cut` runs these steps in that order. It checks that the
 * spans and the contexts each come back one per chunk, then stores each context under "context"
 * and the rewritten byte length under "length". The extractive generator builds its label from the
 * document's first non-blank line, the chunk's "header_path" and the chunk's position, all within
 * one character budget.
 */
#include "chunker/contextual.hpp"

#include <algorithm>

#include "chunker/recursive.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace slivr {
namespace {

// `s` with every occurrence of `from` (non-empty) replaced by `to`, searching left to right.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
    // Matches never overlap because the search resumes past each match: "aaa" with "aa" replaced
    // by "b" gives "ba".
    std::string out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t match = s.find(from, pos);
        if (match == std::string_view::npos) break;
        out.append(s.substr(pos, match - pos));
        out.append(to);
        pos = match + from.size();
    }
    out.append(s.substr(pos));
    return out;
}

// The result is empty when "header_path" is missing or not a string, and label then leaves out the
// Section part.
std::string_view section_of(const Document& chunk) {
    const Json* path = chunk.metadata.find("header_path");
    if (path == nullptr || !path->is_string()) return {};
    // Heading paths are written in one piece (never as a shared prefix plus a tail).
    return path->flat_view();
}

// Appends the characters of `piece` that still fit in `budget` (characters) and spends them; cutting
// each piece as it is appended keeps a label's buffer as small as the label, however long the title.
void append_within(std::string& out, std::string_view piece, std::size_t& budget) {
    // The budget drops by the characters taken, not the bytes, so a multi-byte title keeps as many
    // characters as an ASCII one.
    const std::size_t end = utf8::advance(piece, 0, budget);
    out.append(piece.substr(0, end));
    budget -= utf8::count_chars(piece.substr(0, end));
}

}  // namespace

// A fresh RecursiveChunker takes the sizes and length function, and the rvalue setters replace the
// default base and generator; the content mode stays Prefix.
ContextualChunker ContextualChunker::extractive(std::uint64_t chunk_size, std::uint64_t overlap,
                                                std::size_t max_context_chars, LengthFunctionPtr length) {
    auto base = std::make_shared<RecursiveChunker>();
    base->chunk_size = chunk_size;
    base->overlap = overlap;
    base->length = std::move(length);
    return ContextualChunker().with_base_chunker(std::move(base)).with_context_generator(
        std::make_shared<const ExtractiveContextGenerator>(max_context_chars));
}

Result<std::vector<std::string>> ContextGenerator::generate_contexts(std::string_view text,
                                                                     const Documents& chunks) const {
    // Stops at the first failing chunk and returns its error, dropping the contexts already made.
    std::vector<std::string> out;
    out.reserve(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        auto context = generate_context(text, chunks[i], i, chunks.size());
        if (!context) return fail(std::move(context.error()));
        out.push_back(std::move(*context));
    }
    return out;
}

std::string_view ExtractiveContextGenerator::title_of(std::string_view text) {
    // Lines made only of blanks and '#'s become empty and are skipped. For "\n## \n# Intro\n" the
    // blank line and "##" are skipped and "Intro" is returned. A text with no such line, an empty
    // one included, gives "Document".
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text::trim(text.substr(pos, end - pos));
        // find_first_not_of gives npos for an all-'#' line, and the min turns that into removing
        // the whole line.
        line.remove_prefix(std::min(line.find_first_not_of('#'), line.size()));
        line = text::trim(line);
        if (!line.empty()) return line;
        pos = end + 1;
    }
    return "Document";
}

std::string ExtractiveContextGenerator::label(std::string_view title, const Document& chunk, std::size_t index,
                                              std::size_t total) const {
    std::string out;
    // One budget covers the whole label, so later parts shrink or vanish once earlier ones use it
    // up. With 20 characters, "Doc: " takes 5 and a 30-character title keeps its first 15, leaving
    // nothing for the section or part.
    std::size_t budget = max_context_chars;
    append_within(out, "Doc: ", budget);
    append_within(out, title, budget);
    const std::string_view section = section_of(chunk);
    if (!section.empty()) {
        append_within(out, " | Section: ", budget);
        append_within(out, section, budget);
    }
    append_within(out, " | Part ", budget);
    // The part number is 1-based while index is 0-based, so index 2 of 5 writes "Part 3/5".
    append_within(out, std::to_string(index + 1), budget);
    append_within(out, "/", budget);
    append_within(out, std::to_string(total), budget);
    return out;
}

Result<std::string> ExtractiveContextGenerator::generate_context(std::string_view text, const Document& chunk,
                                                                 std::size_t index, std::size_t total) const {
    return label(title_of(text), chunk, index, total);
}

Result<std::vector<std::string>> ExtractiveContextGenerator::generate_contexts(
    std::string_view text, const Documents& chunks) const {
    // The title can lie behind a long run of blank or '#'-only lines; finding it once keeps a text
    // with many chunks linear.
    const std::string_view title = title_of(text);
    std::vector<std::string> out;
    out.reserve(chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) out.push_back(label(title, chunks[i], i, chunks.size()));
    return out;
}

std::string ContentMode::apply(std::string_view content, std::string_view context) const {
    switch (kind_) {
        case Kind::Prefix: {
            std::string out;
            // 13 is the length of the fixed pieces, "[Context: " (10) plus "]\n\n" (3).
            out.reserve(content.size() + context.size() + 13);
            out.append("[Context: ");
            out.append(context);
            out.append("]\n\n");
            out.append(content);
            return out;
        }
        case Kind::MetadataOnly:
            return std::string(content);
        case Kind::Template:
            return replace_all(replace_all(template_, "{context}", context), "{content}", content);
    }
    return std::string(content);
}

ContextualChunker::ContextualChunker()
    : mode_(ContentMode::prefix()),
      base_(std::make_shared<const RecursiveChunker>()),
      generator_(std::make_shared<const ExtractiveContextGenerator>()) {}

// Rvalue-qualified: the member is moved in and the whole chunker moved out, so calls chain on a
// temporary as extractive does.
ContextualChunker ContextualChunker::with_base_chunker(std::shared_ptr<const Chunker> base) && {
    base_ = std::move(base);
    return std::move(*this);
}

ContextualChunker ContextualChunker::with_context_generator(std::shared_ptr<const ContextGenerator> generator) && {
    generator_ = std::move(generator);
    return std::move(*this);
}

ContextualChunker ContextualChunker::with_content_mode(ContentMode mode) && {
    mode_ = std::move(mode);
    return std::move(*this);
}

Result<Documents> ContextualChunker::chunk(std::string_view text) const { return cut(text, nullptr); }

Result<Documents> ContextualChunker::chunk_with_spans(std::string_view text, std::vector<Span>& spans) const {
    return cut_with_spans(spans, [&](std::vector<Span>* s) { return cut(text, s); });
}

Result<Documents> ContextualChunker::cut(std::string_view text, std::vector<Span>* spans) const {
    // The context is written around the base chunk, so the base chunk's span is the chunk's.
    auto chunks = spans ? base_->chunk_with_spans(text, *spans) : base_->chunk(text);
    if (!chunks) return chunks;
    // A base chunker that filled a different number of spans than chunks would misalign them, so
    // the mismatch is returned as an error.
    if (spans && spans->size() != chunks->size()) {
        return fail(SlivrError::generic("base chunker returned " + std::to_string(spans->size()) + " spans for " +
                                        std::to_string(chunks->size()) + " chunks"));
    }
    // The generator sees the whole input and every base chunk before any content is rewritten, so
    // it reads their original content and metadata.
    auto contexts = generator_->generate_contexts(text, *chunks);
    if (!contexts) return fail(std::move(contexts.error()));
    if (contexts->size() != chunks->size()) {
        return fail(SlivrError::generic("context generator returned " + std::to_string(contexts->size()) +
                                        " contexts for " + std::to_string(chunks->size()) + " chunks"));
    }
    for (std::size_t i = 0; i < chunks->size(); ++i) {
        Document& chunk = (*chunks)[i];
        // The context is applied before it is moved into the metadata, since apply still reads it.
        // "length" is then the rewritten content's size in bytes.
        chunk.content = mode_.apply(chunk.content, (*contexts)[i]);
        chunk.metadata.set("context", Json(std::move((*contexts)[i])));
        chunk.metadata.set("length", Json::count(chunk.content.size()));
    }
    return chunks;
}

}  // namespace slivr
