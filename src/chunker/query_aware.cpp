/*
 * Scores every sentence against the query terms, then walks the sentences in windows whose width
 * and step depend on whether the window's first sentence reaches the relevance threshold.
 * score_into does the scoring, reusing caller-owned scratch buffers. A `seen` vector stamped with
 * serial numbers removes duplicate terms without being cleared. cut scores each sentence once and
 * keeps its matched term positions as a run in one shared vector, then merges the runs of each
 * window into the chunk's metadata. chunk and chunk_with_spans both go through cut.
 */
#include "chunker/query_aware.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "chunker/sentence.hpp"
#include "text/join.hpp"
#include "text/search.hpp"
#include "text/unicode.hpp"

namespace slivr {
namespace {

constexpr std::size_t kShortestTerm = 2;

}  // namespace

// Example: 0.12345 becomes 123.45, rounds to 123 and gives 0.123.
double round_score(double score) { return std::round(score * 1000.0) / 1000.0; }

// Uses the raw `hs` for the overlap, so hs=3 and ho=5 give overlap 2 and step 1, while hs=0 gives
// size 1 and overlap 0.
QueryAwareChunker::QueryAwareChunker(std::string query_, std::uint64_t hs, std::uint64_t ho, std::uint64_t cs,
                                     double threshold)
    : query(std::move(query_)),
      hotspot_sentences(hs == 0 ? 1 : hs),
      hotspot_overlap(hs == 0 ? 0 : std::min(ho, hs - 1)),
      context_sentences(cs == 0 ? 1 : cs),
      context_overlap(cs > 1 ? 1 : 0),
      relevance_threshold(threshold),
      lower_query_(text::to_lower(query)) {
    std::string scratch;
    // Terms come from the original query, while lower_query_ (the phrase used for the bonus) is
    // only lower-cased.
    terms::for_each_normalized_word(query, scratch, [&](std::string_view term) {
        if (term.size() >= kShortestTerm) terms_.insert(term);
    });
}

SentenceScore QueryAwareChunker::score_sentence(std::string_view sentence, const terms::TermSet& query_terms) const {
    std::string lower;
    // All stamps start at 0 and serial 1 is used, so every term's first hit is recorded.
    std::vector<std::uint64_t> seen(query_terms.size(), 0);
    std::vector<std::uint32_t> matched;
    SentenceScore result;
    result.score = score_into(sentence, query_terms, lower, seen, 1, matched);
    for (const std::uint32_t t : matched) result.matched_terms.emplace_back(query_terms[t]);
    return result;
}

double QueryAwareChunker::score_into(std::string_view sentence, const terms::TermSet& query_terms, std::string& lower,
                                     std::vector<std::uint64_t>& seen, std::uint64_t serial,
                                     std::vector<std::uint32_t>& matched) const {
    std::size_t words = 0;
    std::size_t hits = 0;
    // Lets the function drop the runs it appended when the sentence scores 0.
    const std::size_t matched_before = matched.size();
    terms::for_each_normalized_word(sentence, lower, [&](std::string_view word) {
        if (word.empty()) return;
        ++words;
        const std::size_t t = query_terms.find(word);
        if (t == std::string_view::npos) return;
        ++hits;
        // A repeated term still adds to `hits` but is listed in `matched` only once per serial.
        if (seen[t] == serial) return;
        seen[t] = serial;
        matched.push_back(static_cast<std::uint32_t>(t));
    });
    if (words == 0 || query_terms.empty()) {
        matched.resize(matched_before);
        return 0.0;
    }
    // `lower` still holds the lower-cased sentence.
    const double bonus = text::contains(lower, lower_query_) ? 0.5 : 0.0;
    // Example: "cache misses rise" with terms {cache, misses} gives 2/3 ≈ 0.667, and with the
    // phrase bonus min(1.167, 1) = 1.
    return std::min(static_cast<double>(hits) / static_cast<double>(words) + bonus, 1.0);
}

Result<Documents> QueryAwareChunker::chunk(std::string_view text) const { return cut(text, nullptr); }

Result<Documents> QueryAwareChunker::chunk_with_spans(std::string_view text, std::vector<Span>& spans) const {
    return cut_with_spans(spans, [&](std::vector<Span>* s) { return cut(text, s); });
}

Result<Documents> QueryAwareChunker::cut(std::string_view text, std::vector<Span>* spans) const {
    if (text::is_blank(text)) return fail(SlivrError::empty_input());
    const std::vector<std::string_view> sentences = split_sentences(text);
    if (sentences.empty()) return fail(SlivrError::empty_input());

    // Per sentence its score and its matched terms, as positions in terms_ (a run of `matched`).
    struct Scored {
        double score;
        std::size_t first;
        std::size_t end;
    };
    std::vector<Scored> scores;
    scores.reserve(sentences.size());
    std::vector<std::uint32_t> matched;
    // Each sentence takes a fresh serial, and so does each window later. Because they share one
    // counter, stamps never collide and `seen` is never reset.
    std::vector<std::uint64_t> seen(terms_.size(), 0);
    std::uint64_t serial = 0;
    std::string lower;
    for (const std::string_view s : sentences) {
        const std::size_t first = matched.size();
        const double score = score_into(s, terms_, lower, seen, ++serial, matched);
        scores.push_back({score, first, matched.size()});
    }

    Documents out;
    const std::size_t n = sentences.size();
    std::vector<std::uint32_t> window_terms;
    // Metadata values every chunk shares instead of copying: the query, and each term as first met.
    const Json query_value(query);
    TextArena arena(text.size());
    std::vector<Json> term_values(terms_.size());
    std::size_t i = 0;
    while (true) {
        // Only the window's first sentence decides its type.
        const bool hotspot = scores[i].score >= relevance_threshold;
        const std::uint64_t width = hotspot ? hotspot_sentences : context_sentences;
        const std::uint64_t step = hotspot ? hotspot_sentences - hotspot_overlap : context_sentences - context_overlap;
        // Comparing against the remaining count avoids computing i + width, which could overflow a
        // large width. Example: n=10, i=8, width=3 makes this the last window, ending at 10.
        const bool last = width >= n - i;
        const std::size_t end = last ? n : i + static_cast<std::size_t>(width);

        double best = 0.0;
        window_terms.clear();
        ++serial;
        for (std::size_t j = i; j < end; ++j) {
            best = std::max(best, scores[j].score);
            // Merges the sentences' term runs, keeping each term once in order of first
            // appearance.
            for (std::size_t k = scores[j].first; k < scores[j].end; ++k) {
                const std::uint32_t t = matched[k];
                if (seen[t] == serial) continue;
                seen[t] = serial;
                window_terms.push_back(t);
            }
        }
        Json terms = Json::array();
        for (const std::uint32_t t : window_terms) {
            // Each term's Json is built at most once, the first time a window needs it.
            if (term_values[t].is_null()) term_values[t] = Json(std::string_view(terms_[t]));
            terms.push_back(term_values[t]);
        }
        const auto window = std::span(sentences).subspan(i, end - i);
        Document doc{arena.join(window, " ")};
        Metadata& m = doc.metadata;
        // Seven keys are inserted below.
        m.reserve(7);
        m.insert_new("length", Json::count(doc.content.size()));
        m.insert_new("chunk_index", Json::count(out.size()));
        m.insert_new("query", query_value);
        m.insert_new("is_hotspot", Json(hotspot));
        m.insert_new("chunk_type", Json(hotspot ? "hotspot" : "context"));
        m.insert_new("relevance_score", Json(round_score(best)));
        m.insert_new("matched_terms", std::move(terms));
        out.push_back(std::move(doc));
        // The span runs from the start of the window's first sentence to the end of its last.
        record_span(spans, text, window.front(), window.back());
        if (last) break;
        // Example: hotspot size 3 with overlap 1 steps by 2. The next window's type then depends
        // on the sentence it starts at.
        i += static_cast<std::size_t>(std::max<std::uint64_t>(step, 1));
    }
    return out;
}

}  // namespace slivr
