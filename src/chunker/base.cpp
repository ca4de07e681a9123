/*
 * Implements the batch operations every chunker shares on top of its `chunk` and
 * `chunk_with_spans`, plus the span and annotation helpers declared beside them. Sequential
 * batches go through `chunk_each`. It walks the documents in order, skips blank ones, annotates
 * each chunk list, and stops at the first failure or when `keep_going` says no. Parallel batches
 * go through `parallel_collect`, which fills one slot per input on the pool and keeps the first
 * recorded error in an `ErrorSlot`. The per-document lists, and their spans, are then concatenated
 * in input order, and span lists are emptied whenever the call fails.
 */
#include "chunker/base.hpp"

#include <mutex>
#include <optional>

#include "parallel/pool.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace slivr {
namespace {

// These pointers point into `documents`, so they are valid only while that container is left
// unchanged.
std::vector<const Document*> pointers_to(const Documents& documents) {
    std::vector<const Document*> out;
    out.reserve(documents.size());
    for (const Document& d : documents) out.push_back(&d);
    return out;
}

// The first error a parallel call records; later ones are dropped.
class ErrorSlot {
public:
    // Workers may fail at the same time, so the check and the store happen under the lock, and the
    // first worker to take it wins.
    void record(SlivrError error) {
        std::lock_guard lock(mutex_);
        if (!error_) error_ = std::move(error);
    }
    // This is called only after `for_each_index` has returned, so it reads without taking the
    // lock.
    std::optional<SlivrError> take() { return std::move(error_); }

private:
    std::mutex mutex_;
    std::optional<SlivrError> error_;
};

// Runs `produce(i)` for every item on the pool, collecting results in input order.
template <typename T, typename Produce>
Result<std::vector<T>> parallel_collect(std::size_t n, Produce produce, const parallel::KeepGoing& keep_going) {
    // The slots are sized up front so that each worker writes only its own index; input order is
    // kept without locking, and `T` must be default-constructible.
    std::vector<T> results(n);
    ErrorSlot slot;
    const auto completion = parallel::for_each_index(n, [&](std::size_t i) {
        Result<T> r = produce(i);
        if (!r) {
            // The error is recorded before `false` is returned, so it is kept however the pool
            // reacts to the refusal.
            slot.record(std::move(r.error()));
            return false;
        }
        results[i] = std::move(*r);
        return true;
    }, keep_going);
    // Cancellation is checked first: once `keep_going` said no, the result is `interrupted` even
    // if a worker also recorded an error.
    if (completion == parallel::Completion::Cancelled) return fail(SlivrError::interrupted());
    if (auto error = slot.take()) return fail(std::move(*error));
    return results;
}

Documents flatten(std::vector<Documents>&& lists) {
    // The sizes are summed first so that `out` is reserved once before the lists are appended.
    std::size_t total = 0;
    for (const Documents& l : lists) total += l.size();
    Documents out;
    out.reserve(total);
    for (Documents& l : lists) out.append(std::move(l));
    return out;
}

// The chunks of the documents in turn (blank ones skipped), annotated; `cut(text)` chunks one.
template <typename Cut>
Result<Documents> chunk_each(std::span<const Document* const> documents, const parallel::KeepGoing& keep_going,
                             Cut&& cut) {
    Documents out;
    for (std::size_t i = 0; i < documents.size(); ++i) {
        // The check runs on the calling thread before each document; an empty `keep_going`
        // converts to false and is never called, so the loop never stops early.
        if (keep_going && !keep_going()) return fail(SlivrError::interrupted());
        const Document& source = *documents[i];
        // A blank document produces no chunks but still uses up its index `i`, so "doc_index"
        // counts positions in the input, not among non-blank documents.
        if (text::is_blank(source.content)) continue;
        Result<Documents> chunks = cut(std::string_view(source.content));
        if (!chunks) return fail(std::move(chunks.error()));
        annotate_chunks(*chunks, source, i);
        out.append(std::move(*chunks));
    }
    return out;
}

// The character index of byte offsets asked in any order, counting only the bytes between one
// offset and the next.
class CharIndexCursor {
public:
    explicit CharIndexCursor(std::string_view text) : text_(text) {}

    // Moving forward adds the characters in the bytes passed; moving back subtracts those in the
    // bytes retreated over. For "aé b", offset 3 gives index 2, and then offset 1 subtracts the
    // one character in bytes [1,3), giving 1. Offsets must lie on character boundaries.
    std::size_t index_at(std::size_t offset) {
        if (offset >= offset_) {
            index_ += utf8::count_chars(text_.substr(offset_, offset - offset_));
        } else {
            index_ -= utf8::count_chars(text_.substr(offset, offset_ - offset));
        }
        offset_ = offset;
        return index_;
    }

private:
    std::string_view text_;
    std::size_t offset_ = 0;
    std::size_t index_ = 0;
};

// One document's chunks and their spans.
struct SpannedChunks {
    Documents chunks;
    std::vector<Span> spans;
};

}  // namespace

// The checks run in this order, so a blank text is reported even when the size is also 0.
std::optional<SlivrError> check_chunk_input(std::string_view text, std::uint64_t size, std::uint64_t overlap) {
    if (text::is_blank(text)) return SlivrError::empty_input();
    if (size == 0) return SlivrError::invalid_chunk_size(size);
    // An overlap equal to the size is rejected too: size 100 with overlap 100 fails.
    if (overlap >= size) return SlivrError::invalid_chunk_overlap(size, overlap);
    return std::nullopt;
}

// "chunk_index" restarts at 0 on each call, that is, for each source document. Both index keys are
// set after the merge, so they replace any source value of the same name.
void annotate_chunks(Documents& chunks, const Document& source, std::size_t doc_index) {
    std::size_t chunk_index = 0;
    for (Document& chunk : chunks) {
        chunk.metadata.merge_missing(source.metadata);
        chunk.metadata.set("doc_index", Json::count(doc_index));
        chunk.metadata.set("chunk_index", Json::count(chunk_index++));
    }
}

void push_span(std::vector<Span>& spans, Span span) { spans.push_back(span); }

void spans_to_char_indexes(std::string_view text, std::span<Span> spans) {
    // In ASCII text every byte is one character, so the byte offsets already are the indexes.
    if (utf8::is_ascii(text)) return;
    // Starts and ends each mostly increase: one cursor takes them in the order of a merge of the
    // two sequences, so the text is counted about once. Each offset is converted exactly once, and
    // only offsets not yet converted are compared.
    CharIndexCursor cursor(text);
    const std::size_t n = spans.size();
    std::size_t i = 0;  // the next span whose start is converted
    std::size_t j = 0;  // the next span whose end is converted
    while (i < n || j < n) {
        // Ties go to the start. For spans [0,5) and [3,8), the cursor visits start 0, start 3, end
        // 5 and end 8, moving only forward.
        if (i < n && (j == n || spans[i].start <= spans[j].end)) {
            spans[i].start = cursor.index_at(spans[i].start);
            ++i;
        } else {
            spans[j].end = cursor.index_at(spans[j].end);
            ++j;
        }
    }
}

Result<Documents> Chunker::chunk_with_spans(std::string_view, std::vector<Span>& spans) const {
    // The spans are emptied even here, matching the rule that a failure leaves them empty.
    spans.clear();
    return fail(SlivrError::generic("this chunker does not record chunk spans"));
}

Result<Documents> Chunker::chunk_documents(std::span<const Document* const> documents,
                                           const parallel::KeepGoing& keep_going) const {
    return chunk_each(documents, keep_going, [&](std::string_view text) { return chunk(text); });
}

Result<Documents> Chunker::chunk_documents_with_spans(std::span<const Document* const> documents,
                                                      std::vector<Span>& spans,
                                                      const parallel::KeepGoing& keep_going) const {
    spans.clear();
    std::vector<Span> own;
    Result<Documents> out = chunk_each(documents, keep_going, [&](std::string_view text) {
        // `own` is reused for every document; `chunk_with_spans` replaces its contents, so only
        // this document's spans are appended, and only on success.
        Result<Documents> chunks = chunk_with_spans(text, own);
        if (chunks) spans.insert(spans.end(), own.begin(), own.end());
        return chunks;
    });
    // On failure the spans already appended for earlier documents are dropped as well.
    if (!out) spans.clear();
    return out;
}

Result<Documents> Chunker::chunk_documents(const Documents& documents) const {
    const auto ptrs = pointers_to(documents);
    return chunk_documents(std::span<const Document* const>(ptrs));
}

Result<std::vector<Documents>> Chunker::par_chunk_texts(std::span<const std::string_view> texts,
                                                        const parallel::KeepGoing& keep_going) const {
    return parallel_collect<Documents>(texts.size(), [&](std::size_t i) -> Result<Documents> {
        // A blank text gives an empty list instead of the `empty_input` error a sized chunker's
        // check would raise.
        if (text::is_blank(texts[i])) return Documents{};
        return chunk(texts[i]);
    }, keep_going);
}

Result<Documents> Chunker::par_chunk_documents(std::span<const Document* const> documents,
                                               const parallel::KeepGoing& keep_going) const {
    auto lists = parallel_collect<Documents>(documents.size(), [&](std::size_t i) -> Result<Documents> {
        const Document& source = *documents[i];
        if (text::is_blank(source.content)) return Documents{};
        Result<Documents> chunks = chunk(source.content);
        // Annotation runs on the worker with the input position `i`, so "doc_index" matches what
        // `chunk_documents` gives.
        if (chunks) annotate_chunks(*chunks, source, i);
        return chunks;
    }, keep_going);
    if (!lists) return fail(std::move(lists.error()));
    return flatten(std::move(*lists));
}

Result<Documents> Chunker::par_chunk_documents_with_spans(std::span<const Document* const> documents,
                                                          std::vector<Span>& spans,
                                                          const parallel::KeepGoing& keep_going) const {
    spans.clear();
    auto lists = parallel_collect<SpannedChunks>(documents.size(), [&](std::size_t i) -> Result<SpannedChunks> {
        const Document& source = *documents[i];
        SpannedChunks cut;
        // A blank document contributes neither chunks nor spans.
        if (text::is_blank(source.content)) return cut;
        Result<Documents> chunks = chunk_with_spans(source.content, cut.spans);
        if (!chunks) return fail(std::move(chunks.error()));
        annotate_chunks(*chunks, source, i);
        cut.chunks = std::move(*chunks);
        return cut;
    }, keep_going);
    if (!lists) return fail(std::move(lists.error()));
    std::size_t total = 0;
    for (const SpannedChunks& l : *lists) total += l.chunks.size();
    Documents out;
    out.reserve(total);
    // There is one span per chunk, so the chunk total also sizes the span list.
    spans.reserve(total);
    for (SpannedChunks& l : *lists) {
        out.append(std::move(l.chunks));
        spans.insert(spans.end(), l.spans.begin(), l.spans.end());
    }
    return out;
}

Result<Documents> Chunker::par_chunk_documents(const Documents& documents) const {
    const auto ptrs = pointers_to(documents);
    return par_chunk_documents(std::span<const Document* const>(ptrs));
}

}  // namespace slivr
