// The contract every chunker fulfils, and the batch operations written once on top of `chunk`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "parallel/pool.hpp"
#include "structures/document.hpp"

namespace slivr {

// Where a chunk comes from: the byte offsets [start, end) in the UTF-8 text it was cut from.
struct Span {
    std::size_t start;
    std::size_t end;

    friend bool operator==(const Span&, const Span&) = default;
};

class Chunker {
public:
    virtual ~Chunker() = default;

    // The chunks of one text, in text order. Must be safe to call from several threads at once.
    virtual Result<Documents> chunk(std::string_view text) const = 0;

    // The chunks `chunk(text)` gives, and in `spans` (its contents replaced) one span per chunk,
    // in the same order: the slice of `text` the chunk's content was taken from, or for a chunk
    // that rejoins pieces, from its first piece's start to its last piece's end. Recorded by the
    // same cutting code as `chunk`, never found by searching. On failure `spans` is left empty.
    // The default fails: a chunker that records no spans says so.
    virtual Result<Documents> chunk_with_spans(std::string_view text, std::vector<Span>& spans) const;

    // The batch operations ask `keep_going` on the calling thread (between documents, or while
    // waiting for the pool) and, once it says no, drop every result and fail with
    // `SlivrError::interrupted()`. A single `chunk` call is never asked to stop.

    // Chunks each document in turn (blank ones are skipped), annotating every chunk with the source
    // metadata it lacks, "doc_index" and a per-document "chunk_index". The first failure ends the call.
    Result<Documents> chunk_documents(std::span<const Document* const> documents,
                                      const parallel::KeepGoing& keep_going = {}) const;
    Result<Documents> chunk_documents(const Documents& documents) const;

    // One chunk list per text, computed on the worker pool; blank texts give empty lists.
    Result<std::vector<Documents>> par_chunk_texts(std::span<const std::string_view> texts,
                                                   const parallel::KeepGoing& keep_going = {}) const;

    // `chunk_documents` computed on the worker pool; same result when no document fails.
    Result<Documents> par_chunk_documents(std::span<const Document* const> documents,
                                          const parallel::KeepGoing& keep_going = {}) const;
    Result<Documents> par_chunk_documents(const Documents& documents) const;

    // `chunk_documents` and `par_chunk_documents` with one span per chunk (see chunk_with_spans)
    // into its own document's content.
    Result<Documents> chunk_documents_with_spans(std::span<const Document* const> documents, std::vector<Span>& spans,
                                                 const parallel::KeepGoing& keep_going = {}) const;
    Result<Documents> par_chunk_documents_with_spans(std::span<const Document* const> documents,
                                                     std::vector<Span>& spans,
                                                     const parallel::KeepGoing& keep_going = {}) const;
};

// The cutting code of a chunker runs once for `chunk` and `chunk_with_spans`, with a span list
// only on the second path; these keep the recording to one line where a chunk is pushed.

// Appends `span`; kept out of line so that the plain path's emitting code stays small enough to
// be inlined where it was.
void push_span(std::vector<Span>& spans, Span span);

// The span from the start of `first` to the end of `last`, both views into `text`.
inline Span span_in(std::string_view text, std::string_view first, std::string_view last) {
    return {static_cast<std::size_t>(first.data() - text.data()),
            static_cast<std::size_t>(last.data() + last.size() - text.data())};
}

// Appends, when `spans` is not null, the span from the start of `first` to the end of `last`,
// both views into `text`.
inline void record_span(std::vector<Span>* spans, std::string_view text, std::string_view first,
                        std::string_view last) {
    if (spans != nullptr) push_span(*spans, span_in(text, first, last));
}
inline void record_span(std::vector<Span>* spans, std::string_view text, std::string_view slice) {
    record_span(spans, text, slice, slice);
}

// Appends the spans an inner chunker recorded for a slice of the text that starts at `offset`.
inline void append_spans(std::vector<Span>& spans, std::span<const Span> inner, std::size_t offset) {
    for (const Span s : inner) spans.push_back({offset + s.start, offset + s.end});
}

// Rewrites spans of `text` (byte offsets at character boundaries) as character indexes, the
// positions of strings that count code points. Costs one pass over the text plus the bytes each
// start and each end lies before the previous one, as overlapping chunks step back; nothing for
// an ASCII text.
void spans_to_char_indexes(std::string_view text, std::span<Span> spans);

// What a chunker's `chunk_with_spans` returns: `cut(&spans)` run on emptied spans, which are
// emptied again when it fails.
template <typename Cut>
Result<Documents> cut_with_spans(std::vector<Span>& spans, Cut&& cut) {
    spans.clear();
    Result<Documents> out = cut(&spans);
    if (!out) spans.clear();
    return out;
}

// The checks a sized chunker makes before cutting, in their fixed order: the text is not blank,
// the size is not 0, the overlap is below the size.
std::optional<SlivrError> check_chunk_input(std::string_view text, std::uint64_t size, std::uint64_t overlap);

// Sets "doc_index" and "chunk_index" on the chunks of one source document and gives them the
// source's metadata keys they lack.
void annotate_chunks(Documents& chunks, const Document& source, std::size_t doc_index);

}  // namespace slivr
