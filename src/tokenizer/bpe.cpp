#include "tokenizer/bpe.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_map>

namespace slivr::tokenizer {
namespace {

struct SpecialToken {
    std::string_view text;
    Rank rank;
};

struct EncodingSpec {
    std::string_view name;
    SplitPattern pattern;
    std::span<const SpecialToken> specials;
};

constexpr SpecialToken kCl100kSpecials[] = {{"<|endoftext|>", 100257}, {"<|fim_prefix|>", 100258},
                                            {"<|fim_middle|>", 100259}, {"<|fim_suffix|>", 100260},
                                            {"<|endofprompt|>", 100276}};
constexpr SpecialToken kO200kSpecials[] = {{"<|endoftext|>", 199999}, {"<|endofprompt|>", 200018}};
constexpr SpecialToken kEndOfText50k[] = {{"<|endoftext|>", 50256}};

const EncodingSpec& spec_of(TokenEncoding e) {
    static const EncodingSpec kSpecs[] = {
        {"cl100k_base", SplitPattern::cl100k, kCl100kSpecials},
        {"o200k_base", SplitPattern::o200k, kO200kSpecials},
        {"p50k_base", SplitPattern::r50k, kEndOfText50k},
        {"r50k_base", SplitPattern::r50k, kEndOfText50k},
    };
    return kSpecs[static_cast<std::size_t>(e)];
}

// Pieces up to this many bytes (most pieces that are not a token) are merged by rescanning a small
// array; longer ones through a heap, so that a long run costs O(n log n). The limit was chosen by
// counting instructions on Chinese and Japanese text, where long pieces are common.
constexpr std::size_t kShortPiece = 16;

// Byte offset of the first invalid UTF-8 sequence, or the size when all of `s` is valid.
std::size_t first_invalid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t size;
        char32_t c;
        if (b >= 0xC2 && b < 0xE0) {
            size = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b < 0xF0) {
            size = 3;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b < 0xF5) {
            size = 4;
            c = b & 0x07;
        } else {
            return i;
        }
        if (size > n - i) return i;
        for (std::size_t k = 1; k < size; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return i;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        if ((size == 3 && c < 0x800) || (size == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c < 0xE000)) {
            return i;
        }
        i += size;
    }
    return n;
}

}  // namespace

std::string_view canonical_name(TokenEncoding encoding) { return spec_of(encoding).name; }

BpeTokenizer::BpeTokenizer(TokenEncoding encoding, Vocabulary vocabulary, std::size_t long_piece_window)
    : encoding_(encoding),
      pattern_(spec_of(encoding).pattern),
      vocab_(std::move(vocabulary)),
      long_piece_window_(std::max<std::size_t>(long_piece_window, 1024)) {}

Result<std::shared_ptr<const BpeTokenizer>> BpeTokenizer::load(TokenEncoding encoding, const std::string& directory) {
    auto vocab = Vocabulary::load(directory + "/" + std::string(canonical_name(encoding)) + ".tiktoken");
    if (!vocab) return fail(std::move(vocab.error()));
    return std::make_shared<const BpeTokenizer>(encoding, std::move(*vocab));
}

Result<std::shared_ptr<const BpeTokenizer>> BpeTokenizer::shared(TokenEncoding encoding, const std::string& directory) {
    // Loaded once and never changed, so chunkers share it without locks; a failed load is not
    // remembered, so a later call tries again.
    static std::mutex mutex;
    static std::array<std::shared_ptr<const BpeTokenizer>, std::size(kTokenEncodings)> loaded;
    const std::lock_guard lock(mutex);
    auto& slot = loaded[static_cast<std::size_t>(encoding)];
    if (!slot) {
        auto fresh = load(encoding, directory);
        if (!fresh) return fail(std::move(fresh.error()));
        slot = std::move(*fresh);
    }
    return slot;
}

template <typename Emit, typename Stop>
void BpeTokenizer::encode_with(std::string_view text, Emit&& emit, Stop&& stop) const {
    const CharClasses& classes = CharClasses::get();
    std::vector<Rank> merged;
    LongMerge scratch;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = piece_end(pattern_, classes, text, pos);
        const std::string_view piece = text.substr(pos, end - pos);
        if (const Rank whole = vocab_.rank(piece); whole != kNoRank) {
            emit(whole, end);
        } else {
            merge_piece(piece, merged, scratch);
            std::size_t at = pos;
            for (const Rank r : merged) {
                at += vocab_.token_size(r);
                emit(r, at);
            }
        }
        pos = end;
        if (stop()) return;
    }
}

std::vector<Rank> BpeTokenizer::encode_ordinary(std::string_view text) const {
    std::vector<Rank> out;
    out.reserve(text.size() / 4 + 1);
    encode_with(text, [&](Rank r, std::size_t) { out.push_back(r); });
    return out;
}

std::size_t BpeTokenizer::count_tokens(std::string_view text) const {
    std::size_t n = 0;
    encode_with(text, [&](Rank, std::size_t) { ++n; });
    return n;
}

void BpeTokenizer::merge_piece(std::string_view piece, std::vector<Rank>& merged, LongMerge& scratch) const {
    merged.clear();
    if (piece.size() <= kShortPiece) {
        merge_short(piece, merged);
    } else if (piece.size() <= long_piece_window_) {
        merge_long(piece, merged, scratch);
    } else {
        merge_windowed(piece, merged, scratch);
    }
}

std::size_t BpeTokenizer::count_piece(std::string_view piece, std::vector<Rank>& merged, LongMerge& scratch) const {
    if (vocab_.rank(piece) != kNoRank) return 1;
    merge_piece(piece, merged, scratch);
    return merged.size();
}

namespace {
// Two characters of up to four bytes.
constexpr std::size_t kLookAhead = 8;
}  // namespace

SliceTokenCounter::SliceTokenCounter(const BpeTokenizer& tokenizer, std::string_view text)
    : tokenizer_(tokenizer), text_(text) {
    ends_.reserve(text.size() / 4 + 1);
    before_.reserve(text.size() / 4 + 1);
    std::size_t tokens = 0;
    each_piece(text, [&](std::size_t end, std::size_t piece) {
        tokens += piece;
        ends_.push_back(static_cast<std::uint32_t>(end));
        before_.push_back(static_cast<std::uint32_t>(tokens));
    });
}

template <typename Each>
void SliceTokenCounter::each_piece(std::string_view text, Each&& each) const {
    const CharClasses& classes = CharClasses::get();
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t end = piece_end(tokenizer_.pattern_, classes, text, pos);
        each(end, piece_tokens(text.substr(pos, end - pos)));
        pos = end;
    }
}

std::size_t SliceTokenCounter::piece_tokens(std::string_view piece) const {
    if (tokenizer_.vocab_.rank(piece) != kNoRank) return 1;
    const auto [at, added] = merged_pieces_.try_emplace(piece, 0);
    if (added) at->second = tokenizer_.count_piece(piece, merged_, scratch_);
    return at->second;
}

std::size_t SliceTokenCounter::pieces_tokens(std::string_view text) const {
    std::size_t tokens = 0;
    each_piece(text, [&](std::size_t, std::size_t piece) { tokens += piece; });
    return tokens;
}

std::size_t SliceTokenCounter::count(std::size_t begin, std::size_t end) const {
    if (begin >= end) return 0;
    const std::string_view slice = text_.substr(begin, end - begin);
    const CharClasses& classes = CharClasses::get();
    const std::size_t n = ends_.size();
    // i: the first piece of the text that ends after `pos`.
    std::size_t i = static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), begin) - ends_.begin());
    auto on_boundary = [&](std::size_t pos) { return pos == 0 || (i > 0 && ends_[i - 1] == pos); };
    // The slice's own pieces, until one ends on a boundary of the text's.
    std::size_t tokens = 0;
    std::size_t pos = begin;
    while (pos < end && !on_boundary(pos)) {
        const std::size_t stop = begin + piece_end(tokenizer_.pattern_, classes, slice, pos - begin);
        tokens += piece_tokens(text_.substr(pos, stop - pos));
        pos = stop;
        while (i < n && ends_[i] <= pos) ++i;
    }
    if (pos == end) return tokens;
    // The text's pieces from there on, up to the last that ends at least kLookAhead bytes before the
    // end of the slice: a piece's end is decided by the character after it and, for blanks before a
    // word (which leave their last blank to the word), the one after that; those must lie in the
    // slice. j, the first piece that ends past that limit, is found by galloping from i (slices are
    // mostly short).
    const std::size_t limit = end - std::min(end, kLookAhead);
    std::size_t lo = i, step = 1;
    while (lo + step < n && ends_[lo + step] <= limit) {
        lo += step;
        step *= 2;
    }
    const auto first = ends_.begin() + static_cast<std::ptrdiff_t>(lo);
    const auto last = ends_.begin() + static_cast<std::ptrdiff_t>(std::min(lo + step, n));
    const auto j = static_cast<std::size_t>(std::upper_bound(first, last, limit) - ends_.begin());
    if (j > i) {
        tokens += before_[j - 1] - (i == 0 ? 0 : before_[i - 1]);
        pos = ends_[j - 1];
    }
    // The rest, split on its own as the slice splits it.
    if (pos < end) tokens += pieces_tokens(text_.substr(pos, end - pos));
    return tokens;
}

std::size_t BpeTokenizer::count_tokens_up_to(std::string_view text, std::size_t limit) const {
    std::size_t n = 0;
    encode_with(text, [&](Rank, std::size_t) { ++n; }, [&] { return n > limit; });
    return n;
}

std::vector<std::uint16_t> BpeTokenizer::token_sizes(std::string_view text) const {
    std::vector<std::uint16_t> out;
    out.reserve(text.size() / 4 + 1);
    std::size_t last = 0;
    encode_with(text, [&](Rank, std::size_t end) {
        out.push_back(static_cast<std::uint16_t>(end - last));  // a token has at most 0xFFFF bytes
        last = end;
    });
    return out;
}

// The pair of lowest rank is merged first, the leftmost among equal ranks; the merged token's
// rank is the pair's rank, since a pair is only mergeable when its bytes are a token. Parts form
// a linked list over byte positions (a part is named by its first byte); a merged-away part keeps
// its slot with no pair, so finding the next merge is one scan over a few ranks.
void BpeTokenizer::merge_short(std::string_view piece, std::vector<Rank>& out) const {
    const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
    const std::size_t n = piece.size();
    Rank pair[kShortPiece];   // rank of this part joined with the next, or kNoRank
    Rank token[kShortPiece];  // rank of the part's bytes
    std::uint8_t next[kShortPiece];
    std::uint8_t prev[kShortPiece];
    for (std::size_t i = 0; i < n; ++i) {
        pair[i] = i + 1 < n ? vocab_.pair_rank(p[i], p[i + 1]) : kNoRank;
        token[i] = vocab_.byte_rank(p[i]);
        next[i] = static_cast<std::uint8_t>(i + 1);
        prev[i] = static_cast<std::uint8_t>(i - 1);
    }
    // Part i ends where part next[i] starts (at n for the last part).
    auto pair_of = [&](std::size_t i) {
        const std::size_t j = next[i];
        return j < n ? vocab_.rank(piece.substr(i, next[j] - i)) : kNoRank;
    };
    for (;;) {
        Rank best = kNoRank;
        std::size_t i = 0;
        for (std::size_t k = 0; k < n; ++k) {
            if (pair[k] < best) {
                best = pair[k];
                i = k;
            }
        }
        if (best == kNoRank) break;
        const std::size_t j = next[i];
        token[i] = best;
        pair[j] = kNoRank;
        next[i] = next[j];
        if (next[i] < n) prev[next[i]] = static_cast<std::uint8_t>(i);
        pair[i] = pair_of(i);
        if (i > 0) pair[prev[i]] = pair_of(prev[i]);
    }
    for (std::size_t i = 0; i < n; i = next[i]) out.push_back(token[i]);
}

void BpeTokenizer::merge_long(std::string_view piece, std::vector<Rank>& out, LongMerge& m) const {
    // Parts are linked lists over byte positions: a part is named by its first byte.
    const auto* p = reinterpret_cast<const unsigned char*>(piece.data());
    const auto n = static_cast<std::uint32_t>(piece.size());
    m.next.resize(n);
    m.prev.resize(n);
    m.token.resize(n);
    m.pair.resize(n);  // kNoRank for a part that no longer exists
    // Heap entries are (rank << 32 | position): the smallest is the lowest rank, leftmost first.
    m.heap.clear();
    auto push = [&](std::uint32_t i) {
        m.heap.push_back((std::uint64_t{m.pair[i]} << 32) | i);
        std::push_heap(m.heap.begin(), m.heap.end(), std::greater<>());
    };
    for (std::uint32_t i = 0; i < n; ++i) {
        m.next[i] = i + 1;
        m.prev[i] = i - 1;
        m.token[i] = vocab_.byte_rank(p[i]);
        m.pair[i] = i + 1 < n ? vocab_.pair_rank(p[i], p[i + 1]) : kNoRank;
        if (m.pair[i] != kNoRank) m.heap.push_back((std::uint64_t{m.pair[i]} << 32) | i);
    }
    std::make_heap(m.heap.begin(), m.heap.end(), std::greater<>());
    auto update = [&](std::uint32_t i) {
        const std::uint32_t j = m.next[i];
        m.pair[i] = j < n ? vocab_.rank(piece.substr(i, m.next[j] - i)) : kNoRank;
        if (m.pair[i] != kNoRank) push(i);
    };
    while (!m.heap.empty()) {
        std::pop_heap(m.heap.begin(), m.heap.end(), std::greater<>());
        const std::uint64_t top = m.heap.back();
        m.heap.pop_back();
        const auto i = static_cast<std::uint32_t>(top);
        const auto rank = static_cast<Rank>(top >> 32);
        // Stale entries: the part is gone or its pair changed (a changed pair spans other bytes,
        // so its rank differs).
        if (m.pair[i] != rank) continue;
        const std::uint32_t j = m.next[i];
        m.token[i] = rank;
        m.next[i] = m.next[j];
        if (m.next[j] < n) m.prev[m.next[j]] = i;
        m.pair[j] = kNoRank;
        update(i);
        if (i > 0) update(m.prev[i]);
    }
    for (std::uint32_t i = 0; i < n; i = m.next[i]) out.push_back(m.token[i]);
}

// The merge buffers take some 30 bytes per byte of a piece, and a piece without white space can be
// the whole text. So a long piece is merged a window at a time: of each window's tokens those in
// its first three quarters are kept, and the next window starts where they end. A token sequence
// is the piece's encoding when each pair of neighbours is the encoding of their two tokens'
// bytes; within a window that holds by construction, so only the pair at each seam is checked.
// A seam that fails the check (a chain of merges reaching back further than a quarter window)
// sends the piece through the whole-piece merge instead, so the result never depends on the window.
void BpeTokenizer::merge_windowed(std::string_view piece, std::vector<Rank>& out, LongMerge& m) const {
    const std::size_t first = out.size();
    const std::size_t keep_limit = long_piece_window_ - long_piece_window_ / 4;
    std::vector<Rank> window;
    for (std::size_t start = 0; start < piece.size();) {
        const bool last = piece.size() - start <= long_piece_window_;
        window.clear();
        merge_long(piece.substr(start, last ? std::string_view::npos : long_piece_window_), window, m);
        std::size_t keep = window.size();
        std::size_t kept_bytes = piece.size() - start;
        if (!last) {
            kept_bytes = vocab_.token_size(window[0]);
            for (keep = 1; keep < window.size() && kept_bytes + vocab_.token_size(window[keep]) <= keep_limit; ++keep) {
                kept_bytes += vocab_.token_size(window[keep]);
            }
        }
        if (out.size() > first && !is_merge_boundary(out.back(), window[0], m)) {
            out.resize(first);
            merge_long(piece, out, m);
            return;
        }
        out.insert(out.end(), window.begin(), window.begin() + static_cast<std::ptrdiff_t>(keep));
        start += kept_bytes;
    }
}

bool BpeTokenizer::is_merge_boundary(Rank left, Rank right, LongMerge& m) const {
    std::string joined(vocab_.token(left));
    joined += vocab_.token(right);
    std::vector<Rank> merged;
    if (joined.size() <= kShortPiece) {
        merge_short(joined, merged);
    } else {
        merge_long(joined, merged, m);
    }
    return merged.size() == 2 && merged[0] == left && merged[1] == right;
}

Result<std::string> BpeTokenizer::decode(std::span<const Rank> tokens) const {
    std::string out;
    for (const Rank r : tokens) {
        std::string_view bytes = vocab_.token(r);
        if (bytes.empty()) {
            for (const SpecialToken& s : spec_of(encoding_).specials) {
                if (s.rank == r) bytes = s.text;
            }
        }
        if (bytes.empty()) return fail(SlivrError::tokenizer("unknown token " + std::to_string(r)));
        out += bytes;
    }
    if (const std::size_t bad = first_invalid_utf8(out); bad != out.size()) {
        return fail(SlivrError::tokenizer("decoded bytes are not valid UTF-8 (at byte " + std::to_string(bad) + ")"));
    }
    return out;
}

}  // namespace slivr::tokenizer
