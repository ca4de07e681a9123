#include "chunker/recursive.hpp"

#include "chunker/window.hpp"

#include <algorithm>
#include <optional>

#include "text/search.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace slivr {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Byte offset `count` characters after `pos`, or the end of the text.
std::size_t step_chars(std::string_view text, bool ascii, std::size_t pos, std::uint64_t count) {
    if (ascii) return text.size() - pos <= count ? text.size() : pos + static_cast<std::size_t>(count);
    return utf8::advance(text, pos, static_cast<std::size_t>(std::min<std::uint64_t>(count, text.size())));
}

// The measures of pieces below: operator() gives a piece's size, up_to(piece, limit) its size when
// at most `limit`, otherwise some size above it. Only whether a piece fits is asked of most pieces,
// and a length function may stop counting past the limit.

// Sizes in bytes: what the chunker counts unless it is given a length function. Free to take.
struct ByteMeasure {
    static constexpr bool kBytes = true;
    std::uint64_t operator()(std::string_view piece) const { return piece.size(); }
    std::uint64_t up_to(std::string_view piece, std::uint64_t) const { return piece.size(); }
};

// Sizes from a length function, its first failure kept (see MeasureKeepingFailure).
struct FunctionMeasure : MeasureKeepingFailure {
    static constexpr bool kBytes = false;
    using MeasureKeepingFailure::MeasureKeepingFailure;
};

// A length function's sizes of pieces as they will be written: white space trimmed.
struct TrimmedMeasure {
    static constexpr bool kBytes = false;
    FunctionMeasure& measure;
    std::uint64_t operator()(std::string_view piece) { return measure(text::trim(piece)); }
    std::uint64_t up_to(std::string_view piece, std::uint64_t limit) { return measure.up_to(text::trim(piece), limit); }
};

// One text being cut into parts, either at every match of a separator or every `size` characters.
// Parts come out lazily, so that those still too long can be split before the next one is taken.
class Split {
public:
    // Cut at the separator `matches` looks for, whose first match is at `first_match`.
    Split(std::string_view text, std::size_t rest, text::MatchCursor matches, std::size_t first_match,
          SeparatorPlacement placement)
        : text_(text),
          rest_(rest),
          matches_(matches),
          cut_shift_(placement == SeparatorPlacement::End ? matches.needle_size() : 0),
          match_(first_match) {}

    // Cut every `size` characters.
    Split(std::string_view text, std::size_t rest, std::uint64_t size)
        : text_(text), rest_(rest), char_size_(size), ascii_(utf8::is_ascii(text)) {}

    // The first separator to try on a part of this split that is still too long.
    std::size_t rest() const { return rest_; }

    // Sets `part` to the next non-empty part; false once the text is used up.
    bool next(std::string_view& part) {
        while (start_ < text_.size()) {
            std::size_t end;
            if (!matches_) {
                end = step_chars(text_, ascii_, start_, char_size_);
            } else if (match_ == npos) {
                end = text_.size();
            } else {
                end = match_ + cut_shift_;
                match_ = matches_->find(match_ + matches_->needle_size());
            }
            part = text_.substr(start_, end - start_);
            start_ = end;
            if (!part.empty()) return true;
        }
        return false;
    }

private:
    std::string_view text_;
    std::size_t rest_;
    std::optional<text::MatchCursor> matches_;  // none: cut by characters
    std::size_t cut_shift_ = 0;
    std::size_t match_ = npos;
    std::size_t start_ = 0;
    std::uint64_t char_size_ = 0;
    bool ascii_ = false;
};

// Forgets the entries before `first` (the pieces a merge window has dropped) once they outnumber
// the live ones, so that each entry is moved a bounded number of times.
template <typename T>
void forget_dropped(std::vector<T>& entries, std::size_t& first) {
    if (first < 1024 || first * 2 < entries.size()) return;
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(first));
    first = 0;
}

// Where both merges below write their chunks: the texts into one arena, "length" and
// "chunk_index", and the span in the text when spans are asked for.
class ChunkWriter {
public:
    ChunkWriter(std::string_view text, std::size_t expected_bytes, Documents& out, std::vector<Span>* spans)
        : text_(text), out_(out), spans_(spans), arena_(expected_bytes) {}

    // A chunk of `content`, a trimmed view into the text; nothing for an empty one.
    void write(std::string_view content) {
        if (content.empty()) return;
        Document doc{arena_.copy(content)};
        doc.metadata.insert_new("length", Json::count(content.size()));
        doc.metadata.insert_new("chunk_index", Json::count(out_.size()));
        out_.push_back(std::move(doc));
        record_span(spans_, text_, content);
    }

private:
    const std::string_view text_;
    Documents& out_;
    std::vector<Span>* const spans_;
    TextArena arena_;
};

// Greedy merge of pieces into chunks of at most `chunk_size` bytes (a single piece may be longer),
// carrying the longest suffix of whole pieces worth at most `overlap` bytes. Pieces arrive one by
// one while the text is still being split, so each chunk is copied while its bytes are in cache.
class Merger {
public:
    // Pieces are views into `text`; with `spans`, each chunk's span in it is recorded there.
    Merger(std::uint64_t chunk_size, std::uint64_t overlap, std::string_view text, Documents& out,
           std::vector<Span>* spans)
        : chunk_size_(chunk_size), overlap_(overlap),
          writer_(text, windowed_bytes(text.size(), chunk_size, overlap), out, spans) {
        out.reserve(text.size() / static_cast<std::size_t>(chunk_size) + 1);
    }

    void add(std::string_view piece, std::uint64_t) {
        if (total_ + piece.size() > chunk_size_ && first_ < lengths_.size()) {
            emit();
            if (total_ > overlap_) {
                while (total_ > overlap_ && first_ < lengths_.size()) drop_first();
            } else {
                // The whole window fits in the overlap: dropping one piece still makes progress.
                drop_first();
            }
            compact();
        }
        if (first_ == lengths_.size()) begin_ = piece.data();
        lengths_.push_back(piece.size());
        total_ += piece.size();
    }

    void finish() {
        if (first_ < lengths_.size()) emit();
    }

private:
    // Pieces are contiguous, so the window is the text from its first piece's start, `total_` long.
    void emit() { writer_.write(text::trim(std::string_view(begin_, static_cast<std::size_t>(total_)))); }

    void drop_first() {
        const std::size_t len = lengths_[first_++];
        begin_ += len;
        total_ -= len;
    }

    void compact() { forget_dropped(lengths_, first_); }

    const std::uint64_t chunk_size_;
    const std::uint64_t overlap_;
    ChunkWriter writer_;
    std::vector<std::size_t> lengths_;  // of every piece since the last compaction
    std::size_t first_ = 0;             // index in lengths_ of the window's first piece
    const char* begin_ = nullptr;       // start of the window's first piece
    std::uint64_t total_ = 0;           // bytes in the window
};

template <typename Measure, typename Emit>
void split_to_budget(std::uint64_t budget, std::string_view text, Measure& measure, Emit&& emit);

// The merge of `Merger` for sizes counted by a length function, which is not additive: the
// pieces' lengths are summed to fill a window, and each chunk is measured once as written (its
// white space trimmed, its pieces joined), giving back its last pieces until it fits. A carried
// overlap is shortened rather than let a chunk pass the budget, so only a single piece that
// cannot be cut does. Counted in bytes it makes the chunks `Merger` makes wherever those stay
// within `chunk_size`.
class BudgetMerger {
public:
    // Pieces are views into `text`; with `spans`, each chunk's span in it is recorded there.
    BudgetMerger(std::uint64_t chunk_size, std::uint64_t overlap, std::string_view text, FunctionMeasure& measure,
                 Documents& out, std::vector<Span>* spans)
        : chunk_size_(chunk_size), overlap_(overlap), measure_(measure), writer_(text, text.size(), out, spans) {}

    void add(std::string_view piece, std::uint64_t length) {
        while (first_ < pieces_.size() && total_ + length > chunk_size_) emit_and_slide(length);
        pieces_.push_back({piece, length});
        total_ += length;
    }

    void finish() {
        while (first_ < pieces_.size()) emit_and_slide(0);
    }

private:
    struct Piece {
        std::string_view text;
        std::uint64_t length;
    };

    // Emits the longest run of the window's first pieces that fits as written (at least one
    // piece), then drops pieces from the front until the rest is an overlap of the emitted run
    // and leaves room for `incoming`.
    void emit_and_slide(std::uint64_t incoming) {
        std::size_t end = pieces_.size();
        std::uint64_t emitted = total_;
        for (;;) {
            const char* begin = pieces_[first_].text.data();
            const std::string_view last = pieces_[end - 1].text;
            const std::string_view content = text::trim(std::string_view(begin, static_cast<std::size_t>(last.data() + last.size() - begin)));
            if (content.empty() || measure_.up_to(content, chunk_size_) <= chunk_size_) {
                writer_.write(content);
                break;
            }
            if (end - first_ == 1) {
                // A piece that fits can pass the budget once trimmed (" RAID" is one token, "RAID"
                // two): it is cut again, each part measured as it will be written.
                TrimmedMeasure trimmed{measure_};
                split_to_budget(chunk_size_, content, trimmed,
                                [&](std::string_view part, std::uint64_t) { writer_.write(text::trim(part)); });
                break;
            }
            --end;
            emitted -= pieces_[end].length;
        }
        // What stays of the emitted run is at most `overlap` long, and at least one piece goes.
        const std::size_t start = first_;
        std::uint64_t kept = emitted;
        while (first_ < end && (kept > overlap_ || first_ == start)) {
            kept -= pieces_[first_].length;
            total_ -= pieces_[first_].length;
            ++first_;
        }
        while (first_ < end && total_ + incoming > chunk_size_) {
            total_ -= pieces_[first_].length;
            ++first_;
        }
        compact();
    }

    void compact() { forget_dropped(pieces_, first_); }

    const std::uint64_t chunk_size_;
    const std::uint64_t overlap_;
    FunctionMeasure& measure_;
    ChunkWriter writer_;
    std::vector<Piece> pieces_;  // every piece since the last compaction
    std::size_t first_ = 0;      // index of the window's first piece
    std::uint64_t total_ = 0;    // summed length of the window
};

// Calls `emit(piece)` for consecutive pieces of `size` characters (a size of 0 is taken as 1).
template <typename Emit>
void split_by_chars(std::uint64_t size, std::string_view text, Emit&& emit) {
    Split split(text, 0, size == 0 ? 1 : size);
    std::string_view piece;
    while (split.next(piece)) emit(piece);
}

// Calls `emit(piece, length)` for consecutive pieces of `text`, each the longest run of whole
// characters whose length is within `budget` (at least one character).
template <typename Measure, typename Emit>
void split_to_budget(std::uint64_t budget, std::string_view text, Measure& measure, Emit&& emit) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::string_view rest = text.substr(pos);
        std::optional<std::uint64_t> fit_length;  // of the prefix found, once one fits
        const std::size_t fit_end = longest_fitting_prefix(rest, [&](std::size_t end) {
            const std::uint64_t length = measure.up_to(rest.substr(0, end), budget);
            if (length > budget) return false;
            fit_length = length;
            return true;
        });
        // A single character over the budget is taken as it is.
        emit(rest.substr(0, fit_end), fit_length ? *fit_length : measure(rest.substr(0, fit_end)));
        pos += fit_end;
    }
}

// Calls `emit(piece, length)` for the pieces of `text` in order; see split_recursive_into.
// Depth-first over an explicit stack of splits rather than by recursion: a long separator list
// whose entries all occur in the text would otherwise nest one call per separator.
template <typename Measure, typename Emit>
void split_recursive(std::uint64_t chunk_size, SeparatorPlacement placement, std::string_view text,
                     std::span<const std::string> separators, Measure& measure, Emit&& emit) {
    if (const std::uint64_t length = measure.up_to(text, chunk_size); length <= chunk_size) {
        emit(text, length);
        return;
    }
    // Cut by characters: `chunk_size` of them at a time when counting bytes (a piece may still
    // be too long, and goes on to the next separator), the most that fit otherwise.
    auto by_chars = [&](std::string_view part) {
        if constexpr (Measure::kBytes) {
            split_by_chars(chunk_size, part, [&](std::string_view piece) { emit(piece, piece.size()); });
        } else {
            split_to_budget(chunk_size, part, measure, emit);
        }
    };
    std::vector<Split> stack;
    // Starts cutting `part` (longer than chunk_size) with the first of separators[first..] that
    // applies, or cuts it by characters when none does.
    auto open = [&](std::string_view part, std::size_t first) {
        for (std::size_t i = first; i < separators.size(); ++i) {
            const std::string_view separator = separators[i];
            if (separator.empty()) {
                if constexpr (Measure::kBytes) {
                    stack.emplace_back(part, i + 1, chunk_size);
                } else {
                    by_chars(part);
                }
                return;
            }
            text::MatchCursor matches(part, separator);
            const std::size_t match = matches.find(0);
            if (match != npos) {
                stack.emplace_back(part, i + 1, matches, match, placement);
                return;
            }
        }
        by_chars(part);
    };

    open(text, 0);
    std::string_view part;
    while (!stack.empty()) {
        if (!stack.back().next(part)) {
            stack.pop_back();
        } else if (const std::uint64_t length = measure.up_to(part, chunk_size); length <= chunk_size) {
            emit(part, length);
        } else {
            open(part, stack.back().rest());
        }
    }
}

}  // namespace

RecursiveChunker::RecursiveChunker()
    : separators{"\n\n", "\n", " ", ""}, chunk_size(kDefaultChunkSize), overlap(kDefaultOverlap) {}

void RecursiveChunker::split_by_char_indices_into(std::uint64_t size, std::string_view text,
                                                  std::vector<std::string_view>& out) {
    split_by_chars(size, text, [&](std::string_view piece) { out.push_back(piece); });
}

void RecursiveChunker::split_recursive_into(std::uint64_t chunk_size, SeparatorPlacement placement,
                                            std::string_view text, std::span<const std::string> separators,
                                            std::vector<std::string_view>& out) {
    ByteMeasure bytes;
    split_recursive(chunk_size, placement, text, separators, bytes,
                    [&](std::string_view piece, std::uint64_t) { out.push_back(piece); });
}

Result<Documents> RecursiveChunker::chunk(std::string_view text) const { return cut(text, nullptr); }

Result<Documents> RecursiveChunker::chunk_with_spans(std::string_view text, std::vector<Span>& spans) const {
    return cut_with_spans(spans, [&](std::vector<Span>* s) { return cut(text, s); });
}

Result<Documents> RecursiveChunker::cut(std::string_view text, std::vector<Span>* spans) const {
    if (auto error = check_chunk_input(text, chunk_size, overlap)) return fail(std::move(*error));
    Documents out;
    if (!length) {
        ByteMeasure bytes;
        Merger merger(chunk_size, overlap, text, out, spans);
        split_recursive(chunk_size, placement, text, separators, bytes,
                        [&](std::string_view piece, std::uint64_t size) { merger.add(piece, size); });
        merger.finish();
        return out;
    }
    FunctionMeasure measure(length.get());
    BudgetMerger merger(chunk_size, overlap, text, measure, out, spans);
    split_recursive(chunk_size, placement, text, separators, measure,
                    [&](std::string_view piece, std::uint64_t size) { merger.add(piece, size); });
    merger.finish();
    if (measure.error()) return fail(std::move(*measure.error()));
    return out;
}

}  // namespace slivr
