#include "chunker/balanced.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <span>

#include "chunker/sentence.hpp"
#include "text/char_index.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace slivr {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// Sizes in the chunker's unit, of slices of one text. Bytes and characters add up: a slice's size
// is the sum of its parts' sizes, so a merged chunk's size is known without measuring it, and every
// size is found in constant time (characters through an index of the text's characters). A
// length function is not assumed to add up: its chunks are measured as written, its first failure
// kept (see MeasureKeepingFailure).
class Measure {
public:
    Measure(std::string_view text, const LengthFunctionPtr& length)
        : text_(text),
          function_(length && length != byte_length() && length != character_length() ? length.get() : nullptr) {
        // Characters of ASCII are bytes.
        if (length && length == character_length() && !utf8::is_ascii(text)) chars_.emplace(text);
    }

    bool additive() const { return function_.function() == nullptr; }
    bool counts_bytes() const { return additive() && !chars_; }

    // The size of text[begin, end).
    std::uint64_t operator()(std::size_t begin, std::size_t end) {
        if (additive()) return chars_ ? chars_->chars_before(end) - chars_->chars_before(begin) : end - begin;
        if (slices_) return slices_->length(begin, end);
        return function_(text_.substr(begin, end - begin));
    }
    // Whether text[begin, end) measures at most `limit`; a length function may stop counting once
    // past it, so a long slice that does not fit costs no more than one that just fits.
    bool fits(std::size_t begin, std::size_t end, std::uint64_t limit) { return up_to(begin, end, limit) <= limit; }
    // The size of text[begin, end) when at most `limit`, otherwise some size above it.
    std::uint64_t up_to(std::size_t begin, std::size_t end, std::uint64_t limit) {
        if (additive() || slices_) return (*this)(begin, end);
        return function_.up_to(text_.substr(begin, end - begin), limit);
    }
    // Called once the text is known to need cutting: a length function that measures the slices of
    // one text together (tokens, from one encoding of the text) does so from here on.
    void index() {
        if (!additive() && !function_.error()) slices_ = function_.function()->slices_of(text_);
    }

    std::optional<SlivrError>& error() { return function_.error(); }

private:
    std::string_view text_;
    MeasureKeepingFailure function_;        // no function: sizes add up
    std::optional<text::CharIndex> chars_;  // counting characters, in a text that is not all ASCII
    std::unique_ptr<SliceLength> slices_;   // see index()
};

// A part of the text: trimmed, never empty, and its size.
struct Part {
    std::size_t begin;
    std::size_t end;
    std::uint64_t size;
};

// The boundaries, strongest first. Sections are cut at the shallowest heading depth present, so
// the stage also records the shallowest depth still to try.
enum class Level : std::uint8_t { Section, Paragraph, Line, Sentence, Clause, Word, Character };

struct Stage {
    Level level;
    int min_depth = 1;  // Section only
};

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// An ASCII byte that is not white space: what a trimmed text starts and ends with, mostly.
bool is_ascii_word_byte(char c) { return c > ' ' && c < 0x7F; }

// Depth (1 to 6) of the Markdown heading that the line [pos, end) is, or 0.
int heading_depth(std::string_view text, std::size_t pos, std::size_t end) {
    for (int spaces = 0; spaces < 3 && pos < end && text[pos] == ' '; ++spaces) ++pos;
    int hashes = 0;
    while (pos < end && text[pos] == '#') ++pos, ++hashes;
    if (hashes == 0 || hashes > 6) return 0;
    return pos == end || text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' ? hashes : 0;
}

// The fence marker ('`' or '~') when the line [pos, end) opens or closes a fenced code block, or 0.
char fence_marker(std::string_view text, std::size_t pos, std::size_t end) {
    for (int spaces = 0; spaces < 3 && pos < end && text[pos] == ' '; ++spaces) ++pos;
    if (end - pos < 3) return 0;
    const char c = text[pos];
    return (c == '`' || c == '~') && text[pos + 1] == c && text[pos + 2] == c ? c : 0;
}

// The line structure of a text, found in one pass: its line feeds, its blank lines and which lines
// are Markdown headings outside fenced code. Cutting at paragraphs, lines or sections then visits
// the lines of a part, not its bytes, however many levels look at it.
struct Lines {
    struct Heading {
        std::size_t start;  // of its line
        int depth;
    };
    // Line feeds with only blank lines between them: the first and the last.
    struct Break {
        std::size_t first;
        std::size_t last;
    };

    explicit Lines(std::string_view text) : text_(text) {
        const char* const data = text.data();
        for (const char* at = data; at != nullptr;) {
            const void* found = std::memchr(at, '\n', static_cast<std::size_t>(data + text.size() - at));
            const char* stop = found == nullptr ? data + text.size() : static_cast<const char*>(found);
            end_line(static_cast<std::size_t>(stop - data));
            at = found == nullptr ? nullptr : stop + 1;
        }
    }

    // The index of the first line feed at or after `pos`.
    std::size_t first_feed(std::size_t pos) const {
        return static_cast<std::size_t>(std::lower_bound(feeds.begin(), feeds.end(), pos) - feeds.begin());
    }

    std::vector<std::size_t> feeds;
    std::vector<Break> breaks;      // in text order
    std::vector<Heading> headings;  // in text order

private:
    // Takes note of the line that ends at `stop` (a line feed, or the end of the text).
    void end_line(std::size_t stop) {
        const std::size_t pos = line_start_;
        std::size_t first = pos;
        while (first < stop && is_ascii_space(text_[first])) ++first;
        if (first == stop) {
            // A blank line between two line feeds ends a paragraph.
            if (pos > 0 && stop < text_.size()) {
                if (!breaks.empty() && breaks.back().last == pos - 1) {
                    breaks.back().last = stop;
                } else {
                    breaks.push_back({pos - 1, stop});
                }
            }
        } else if (first - pos <= 3 && (text_[first] == '#' || text_[first] == '`' || text_[first] == '~')) {
            // Only a line that starts with one of these, after at most three blanks, can be a
            // heading or a fence.
            if (const char marker = fence_marker(text_, pos, stop); marker != 0 && (fence_ == 0 || fence_ == marker)) {
                fence_ = fence_ == 0 ? marker : 0;
            } else if (fence_ == 0) {
                if (const int depth = heading_depth(text_, pos, stop); depth != 0) headings.push_back({pos, depth});
            }
        }
        if (stop < text_.size()) feeds.push_back(stop);
        line_start_ = stop + 1;
    }

    std::string_view text_;
    std::size_t line_start_ = 0;
    char fence_ = 0;
};

// The ideographic clause and sentence marks, all three bytes long: 、 。 ！ ， ： ； ？
bool is_ideographic_mark(std::string_view text, std::size_t i, std::size_t end) {
    if (i + 3 > end) return false;
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    const auto b2 = static_cast<unsigned char>(text[i + 2]);
    if (text[i] == '\xE3') return b1 == 0x80 && (b2 == 0x81 || b2 == 0x82);
    return text[i] == '\xEF' && b1 == 0xBC && (b2 == 0x81 || b2 == 0x8C || b2 == 0x9A || b2 == 0x9B || b2 == 0x9F);
}

// A dash between blanks (" - ", " – ", " — ") starting at `i`: its byte length, or 0.
std::size_t spaced_dash(std::string_view text, std::size_t i, std::size_t end) {
    if (i == 0 || text[i - 1] != ' ') return 0;
    std::size_t size = 0;
    if (text[i] == '-') {
        size = 1;
    } else if (text[i] == '\xE2' && i + 3 <= end && text[i + 1] == '\x80' && (text[i + 2] == '\x93' || text[i + 2] == '\x94')) {
        size = 3;
    }
    return size != 0 && i + size < end && text[i + size] == ' ' ? size : 0;
}

// Cuts one text into spans. Parts that do not fit are cut at the next boundary level (depth
// first, so the spans come out in text order); runs of parts that fit are merged.
class Cutter {
public:
    Cutter(std::string_view text, std::uint64_t budget, Measure& measure, std::vector<ByteSpan>& out)
        : text_(text), budget_(budget), measure_(measure), out_(out), lines_(text) {}

    void run() {
        const std::string_view trimmed = text::trim(text_);
        if (trimmed.empty()) return;
        const auto begin = static_cast<std::size_t>(trimmed.data() - text_.data());
        const std::size_t end = begin + trimmed.size();
        if (measure_.fits(begin, end, budget_)) {
            out_.emplace_back(begin, end);
        } else {
            measure_.index();
            cut(begin, end, Stage{Level::Section}, 0);
        }
    }

    // Starts every chunk after the first with the end of the one before it; see BalancedChunker.
    void add_overlap(std::uint64_t overlap);

private:
    std::string_view slice(std::size_t begin, std::size_t end) const { return text_.substr(begin, end - begin); }

    // Appends text[begin, end) trimmed, when something is left.
    void add_part(std::vector<Part>& parts, std::size_t begin, std::size_t end) const {
        if (begin < end && is_ascii_word_byte(text_[begin]) && is_ascii_word_byte(text_[end - 1])) {
            parts.push_back({begin, end, 0});
            return;
        }
        const std::string_view part = text::trim(slice(begin, end));
        if (part.empty()) return;
        const auto start = static_cast<std::size_t>(part.data() - text_.data());
        parts.push_back({start, start + part.size(), 0});
    }

    void cut(std::size_t begin, std::size_t end, Stage stage, std::size_t depth);
    Stage split(std::size_t begin, std::size_t end, Stage stage, std::vector<Part>& parts) const;
    int split_sections(std::size_t begin, std::size_t end, int min_depth, std::vector<Part>& parts) const;
    void split_paragraphs(std::size_t begin, std::size_t end, std::vector<Part>& parts) const;
    void split_lines(std::size_t begin, std::size_t end, std::vector<Part>& parts) const;
    void split_sentences(std::size_t begin, std::size_t end, std::vector<Part>& parts) const;
    void split_clauses(std::size_t begin, std::size_t end, std::vector<Part>& parts) const;
    void split_words(std::size_t begin, std::size_t end, std::vector<Part>& parts) const;
    void cut_characters(std::size_t begin, std::size_t end);
    void merge(std::span<const Part> run, bool balance);
    std::size_t fitting_end(std::span<const Part> run, std::size_t first, std::size_t last);

    std::string_view text_;
    const std::uint64_t budget_;
    Measure& measure_;
    std::vector<ByteSpan>& out_;
    const Lines lines_;
    // The parts of each depth of `cut`, kept from one call to the next; growing a deque at its end
    // leaves the lists of the calls under way where they are.
    std::deque<std::vector<Part>> parts_;
    // Scratch of `merge`, which never nests.
    std::vector<std::uint64_t> prefix_;
    std::vector<std::size_t> reach_;
    std::vector<std::uint32_t> needed_;
};

void Cutter::cut(std::size_t begin, std::size_t end, Stage stage, std::size_t depth) {
    if (parts_.size() <= depth) parts_.resize(depth + 1);
    std::vector<Part>& parts = parts_[depth];
    const Stage next = split(begin, end, stage, parts);
    if (parts.size() < 2) {
        cut_characters(begin, end);
        return;
    }
    // A part's size counts only when it fits: one that does not is cut again, whatever its size.
    for (Part& part : parts) part.size = measure_.up_to(part.begin, part.end, budget_);
    // Sentences and anything larger are merged into chunks of even size. Clauses, words and
    // characters are pieces of a sentence too long for one chunk: there the first chunk takes as
    // much as fits, so that most of the sentence stays together (an even cut would leave no chunk
    // holding more than half of it).
    const bool balance = next.level <= Level::Clause;
    std::size_t run = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].size <= budget_) continue;
        if (run < i) merge(std::span(parts).subspan(run, i - run), balance);
        cut(parts[i].begin, parts[i].end, next, depth + 1);
        run = i + 1;
    }
    if (run < parts.size()) merge(std::span(parts).subspan(run), balance);
}

// Fills `parts` at the first level from `stage` on that cuts text[begin, end) in two or more, and
// returns the stage their own cutting starts at. Leaves `parts` with fewer than two when only
// characters are left to cut at.
Stage Cutter::split(std::size_t begin, std::size_t end, Stage stage, std::vector<Part>& parts) const {
    for (Level level = stage.level; level != Level::Character; level = static_cast<Level>(static_cast<int>(level) + 1)) {
        parts.clear();
        switch (level) {
            case Level::Section: {
                const int depth = split_sections(begin, end, stage.min_depth, parts);
                if (parts.size() > 1) return Stage{Level::Section, depth + 1};
                break;
            }
            case Level::Paragraph: split_paragraphs(begin, end, parts); break;
            case Level::Line: split_lines(begin, end, parts); break;
            case Level::Sentence: split_sentences(begin, end, parts); break;
            case Level::Clause: split_clauses(begin, end, parts); break;
            case Level::Word: split_words(begin, end, parts); break;
            case Level::Character: break;
        }
        if (parts.size() > 1) return Stage{static_cast<Level>(static_cast<int>(level) + 1)};
    }
    parts.clear();
    return Stage{Level::Character};
}

// Cuts before the headings of the shallowest depth (at least `min_depth`) that start a line after
// the first; returns that depth.
int Cutter::split_sections(std::size_t begin, std::size_t end, int min_depth, std::vector<Part>& parts) const {
    const auto& headings = lines_.headings;
    const auto first = std::upper_bound(headings.begin(), headings.end(), begin,
                                        [](std::size_t pos, const Lines::Heading& h) { return pos < h.start; });
    int shallowest = 7;
    for (auto h = first; h != headings.end() && h->start < end; ++h) {
        if (h->depth >= min_depth) shallowest = std::min(shallowest, h->depth);
    }
    std::size_t start = begin;
    for (auto h = first; h != headings.end() && h->start < end; ++h) {
        if (h->depth != shallowest) continue;
        add_part(parts, start, h->start);
        start = h->start;
    }
    if (start != begin) add_part(parts, start, end);
    return shallowest;
}

// Cuts at blank lines: two line feeds with nothing but white space between them.
void Cutter::split_paragraphs(std::size_t begin, std::size_t end, std::vector<Part>& parts) const {
    const auto& breaks = lines_.breaks;
    std::size_t start = begin;
    auto found = std::lower_bound(breaks.begin(), breaks.end(), begin,
                                  [](const Lines::Break& b, std::size_t pos) { return b.first < pos; });
    for (; found != breaks.end() && found->last < end; ++found) {
        add_part(parts, start, found->first);
        start = found->last;
    }
    if (start != begin) add_part(parts, start, end);
}

void Cutter::split_lines(std::size_t begin, std::size_t end, std::vector<Part>& parts) const {
    const auto& feeds = lines_.feeds;
    std::size_t start = begin;
    for (std::size_t i = lines_.first_feed(begin); i < feeds.size() && feeds[i] < end; ++i) {
        add_part(parts, start, feeds[i]);
        start = feeds[i] + 1;
    }
    if (start != begin) add_part(parts, start, end);
}

void Cutter::split_sentences(std::size_t begin, std::size_t end, std::vector<Part>& parts) const {
    for (const std::string_view sentence : slivr::split_sentences(slice(begin, end))) {
        const auto start = static_cast<std::size_t>(sentence.data() - text_.data());
        parts.push_back({start, start + sentence.size(), 0});
    }
}

void Cutter::split_clauses(std::size_t begin, std::size_t end, std::vector<Part>& parts) const {
    std::size_t start = begin;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text_[i];
        std::size_t cut = npos;
        if (c == ',' || c == ';' || c == ':') {
            if (i + 1 < end && is_ascii_space(text_[i + 1])) cut = i + 1;
        } else if (c == '-' || c == '\xE2') {
            if (spaced_dash(text_, i, end) != 0) cut = i;
        } else if ((c == '\xE3' || c == '\xEF') && is_ideographic_mark(text_, i, end)) {
            cut = i + 3;
        }
        if (cut == npos || cut <= start) continue;
        add_part(parts, start, cut);
        start = cut;
        i = cut - 1;
    }
    if (start != begin) add_part(parts, start, end);
}

void Cutter::split_words(std::size_t begin, std::size_t end, std::vector<Part>& parts) const {
    text::for_each_word(slice(begin, end), [&](std::string_view word) {
        const auto start = static_cast<std::size_t>(word.data() - text_.data());
        parts.push_back({start, start + word.size(), 0});
    });
}

// Cuts text[begin, end), which holds no white space and does not fit, into pieces of whole
// characters, each the longest that fits: a step of `budget_` bytes or characters when sizes add
// up, otherwise found by doubling and then halving a prefix.
void Cutter::cut_characters(std::size_t begin, std::size_t end) {
    const std::string_view whole = text_.substr(0, end);
    if (measure_.additive()) {
        for (std::size_t pos = begin; pos < end;) {
            std::size_t stop;
            if (measure_.counts_bytes()) {
                stop = utf8::floor_boundary(whole, pos + static_cast<std::size_t>(std::min<std::uint64_t>(budget_, end - pos)));
                if (stop == pos) stop = utf8::advance(whole, pos, 1);
            } else {
                stop = utf8::advance(whole, pos, static_cast<std::size_t>(std::min<std::uint64_t>(budget_, end - pos)));
            }
            out_.emplace_back(pos, stop);
            pos = stop;
        }
        return;
    }
    std::size_t pos = begin;
    while (pos < end) {
        const std::size_t fit_end = longest_fitting_prefix(
            slice(pos, end), [&](std::size_t stop) { return measure_.fits(pos, pos + stop, budget_); });
        out_.emplace_back(pos, pos + fit_end);
        pos += fit_end;
    }
}

// Merges a run of parts that each fit into the fewest chunks that fit, cutting the run where the
// chunks come out closest to equal, or, without `balance`, where each chunk is the longest that fits.
//
// Sizes are estimated from the parts: a chunk of parts i..j-1 measures part i plus, for each later
// part, the part with the white space before it. For bytes and characters the estimate is exact.
// needed_[i], the fewest chunks the parts from i on need, is what filling greedily from i takes:
// with reach_[i] the end of the longest chunk that starts at i, needed_[i] = 1 + needed_[reach_[i]],
// computed from the right. Each chunk then ends where the rest still fits in one chunk fewer and
// its size is closest to an equal share of what is left.
void Cutter::merge(std::span<const Part> run, bool balance) {
    const std::size_t n = run.size();
    // Most runs are a single chunk.
    if (n == 1 || (measure_.additive() && measure_(run[0].begin, run[n - 1].end) <= budget_)) {
        out_.emplace_back(run[0].begin, run[n - 1].end);
        return;
    }
    prefix_.assign(n + 1, 0);
    prefix_[1] = run[0].size;
    for (std::size_t i = 1; i < n; ++i) {
        const std::uint64_t joined = measure_.additive()
                                         ? measure_(run[i - 1].end, run[i].begin) + run[i].size
                                         : measure_(run[i - 1].end, run[i].end);
        prefix_[i + 1] = prefix_[i] + joined;
    }
    // Estimated size of the chunk of parts [i, j).
    auto size = [&](std::size_t i, std::size_t j) { return run[i].size + prefix_[j] - prefix_[i + 1]; };

    reach_.resize(n);
    for (std::size_t i = 0, j = 1; i < n; ++i) {
        j = std::max(j, i + 1);
        while (j < n && size(i, j + 1) <= budget_) ++j;
        reach_[i] = j;
    }
    needed_.resize(n + 1);
    needed_[n] = 0;
    for (std::size_t i = n; i-- > 0;) needed_[i] = needed_[reach_[i]] + 1;

    for (std::size_t i = 0; i < n;) {
        const std::uint32_t chunks = needed_[i];
        std::size_t j = reach_[i];
        if (balance && chunks > 1) {
            const double share = static_cast<double>(size(i, n)) / chunks;
            std::size_t lo = j;
            while (lo - 1 > i && needed_[lo - 1] <= chunks - 1) --lo;
            // Sizes grow with j: take the first end at or past the share, or the one before it.
            j = lo;
            while (j < reach_[i] && static_cast<double>(size(i, j)) < share) ++j;
            if (j > lo && share - static_cast<double>(size(i, j - 1)) < static_cast<double>(size(i, j)) - share) --j;
        }
        if (!measure_.additive()) j = fitting_end(run, i, j);
        out_.emplace_back(run[i].begin, run[j - 1].end);
        i = j;
    }
}

// For sizes that do not add up: the largest end in (first, last] whose chunk measures within budget
// as written, found by halving once `last` does not fit (a single part always does).
std::size_t Cutter::fitting_end(std::span<const Part> run, std::size_t first, std::size_t last) {
    auto fits = [&](std::size_t j) { return measure_.fits(run[first].begin, run[j - 1].end, budget_); };
    if (last - first == 1 || fits(last)) return last;
    std::size_t good = first + 1, bad = last;
    while (bad - good > 1) {
        const std::size_t mid = good + (bad - good) / 2;
        (fits(mid) ? good : bad) = mid;
    }
    return good;
}

void Cutter::add_overlap(std::uint64_t overlap) {
    for (std::size_t c = out_.size(); c-- > 1;) {
        const auto [prev_begin, prev_end] = out_[c - 1];
        const auto [begin, end] = out_[c];
        // Word starts within the previous chunk, after its first; the later, the less carried.
        std::vector<std::size_t> starts;
        text::for_each_word(slice(prev_begin, prev_end), [&](std::string_view word) {
            const auto start = static_cast<std::size_t>(word.data() - text_.data());
            if (start != prev_begin) starts.push_back(start);
        });
        auto admissible = [&](std::size_t start) {
            return measure_.fits(start, prev_end, overlap) && measure_.fits(start, end, budget_);
        };
        // The earliest admissible start: both sizes shrink as the start moves right.
        std::size_t lo = 0, hi = starts.size();
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (admissible(starts[mid])) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        // A length function need not shrink with its text: what the search found is checked.
        if (lo == starts.size() || !admissible(starts[lo])) continue;
        // A sentence start within the carried text reads better than a word in mid-sentence.
        std::size_t start = starts[lo];
        for (const std::string_view sentence : slivr::split_sentences(slice(prev_begin, prev_end))) {
            const auto sentence_start = static_cast<std::size_t>(sentence.data() - text_.data());
            if (sentence_start >= start) {
                if (admissible(sentence_start)) start = sentence_start;
                break;
            }
        }
        out_[c].first = start;
    }
}

}  // namespace

Result<std::vector<ByteSpan>> BalancedChunker::spans(std::string_view text) const {
    if (auto error = check_chunk_input(text, chunk_size, overlap)) return fail(std::move(*error));
    std::vector<ByteSpan> out;
    Measure measure(text, length);
    Cutter cutter(text, chunk_size, measure, out);
    cutter.run();
    if (overlap > 0) cutter.add_overlap(overlap);
    if (measure.error()) return fail(std::move(*measure.error()));
    return out;
}

Result<Documents> BalancedChunker::chunk_with_spans(std::string_view text, std::vector<Span>& spans) const {
    std::vector<ByteSpan> found;
    return cut_with_spans(spans, [&](std::vector<Span>* out) {
        auto chunks = cut(text, &found);
        for (const auto& [begin, end] : found) out->push_back({begin, end});
        return chunks;
    });
}

Result<Documents> BalancedChunker::cut(std::string_view text, std::vector<ByteSpan>* spans_out) const {
    auto found = spans(text);
    if (!found) return fail(std::move(found.error()));
    std::size_t bytes = 0;
    for (const auto& [begin, end] : *found) bytes += end - begin;
    TextArena arena(bytes);
    Documents out;
    out.reserve(found->size());
    for (const auto& [begin, end] : *found) {
        const std::string_view content = text.substr(begin, end - begin);
        Document doc{arena.copy(content)};
        doc.metadata.insert_new("length", Json(content.size()));
        doc.metadata.insert_new("chunk_index", Json(out.size()));
        out.push_back(std::move(doc));
    }
    if (spans_out != nullptr) spans_out->insert(spans_out->end(), found->begin(), found->end());
    return out;
}

}  // namespace slivr
