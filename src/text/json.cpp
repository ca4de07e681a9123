/*
 * Parses JSON into a Tree of numbered nodes and writes trees back as indented JSON. The Parser
 * walks the text once and numbers each value as it starts. It links children through first and
 * next indices and records, for every node, the characters and lines its indented form will take.
 * Strings without escapes stay views of the source text, while escaped ones are decoded into
 * storage kept by the tree. scan_verbatim, write_string and quoted_chars share one rule for which
 * bytes need escaping, so the computed widths match what write_at emits.
 */
#include "text/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/utf8.hpp"

namespace slivr::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Width of each byte in a quoted string: 1 as it stands, 2 for the short escapes, 6 for \u00XX.
constexpr std::array<std::uint8_t, 256> kEscapeWidth = [] {
    std::array<std::uint8_t, 256> w{};
    for (int c = 0; c < 256; ++c) w[c] = c < 0x20 ? 6 : 1;
    // Runs after the control-byte loop, so the five short control escapes get width 2 instead of
    // 6; quote and backslash also get 2.
    for (unsigned char c : {'"', '\\', '\b', '\t', '\n', '\f', '\r'}) w[c] = 2;
    return w;
}();

std::size_t escaped_width(unsigned char c) { return kEscapeWidth[c]; }


// Skips the run of a string body that stands as written: stops at the first quote, backslash or
// control byte (or the end). With `Count`, adds the characters passed over to `chars`.
template <bool Count>
const char* scan_verbatim(const char* p, const char* end, std::size_t& chars) {
#if defined(__SSE2__)
    // Each 16-byte chunk is tested whole. A chunk holding a stop byte is left to the byte loop
    // below, which finds the exact stop and counts the bytes before it.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i last_control = _mm_set1_epi8(0x1F);
    const __m128i first_lead = _mm_set1_epi8(static_cast<char>(0xC0));
    const __m128i one = _mm_set1_epi8(1);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // The unsigned maximum with 0x1F equals 0x1F exactly for bytes 0x00 to 0x1F, the raw
        // control bytes.
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(v, last_control), last_control);
        const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
        if (_mm_movemask_epi8(stop) != 0) break;  // the bytes before the stop are counted below
        if constexpr (Count) {
            // Continuation bytes (0x80-0xBF) are the signed values below 0xC0; every other byte
            // starts a character.
            const __m128i starts = _mm_andnot_si128(_mm_cmplt_epi8(v, first_lead), one);
            // Summing absolute differences against zero adds the sixteen 0/1 bytes into two 64-bit
            // halves. The low half is read from the low 32 bits and the high half from 16-bit lane
            // 4, and together they give the chunk's character count.
            const __m128i sums = _mm_sad_epu8(starts, _mm_setzero_si128());
            chars += static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
        }
        p += 16;
    }
#endif
    // This loop also covers the tail of under 16 bytes, and the whole string when SSE2 is not
    // available.
    for (; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if constexpr (Count) chars += utf8::is_continuation(c) ? 0 : 1;
    }
    return p;
}

// Gives the printed width of an integer: 0 gives 1, and 12345 gives 5.
std::size_t decimal_digits(std::uint64_t v) {
    std::size_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// Two spaces per level, which is the two characters per line that ContainerExtent accounts for.
void indent(std::size_t level, std::string& out) { out.append(2 * level, ' '); }

}  // namespace

// A strict recursive-descent parser. Recursion is bounded by kMaxDepth, checked before descending.
class Parser {
public:
    // With `ranges`, records every node's source range there.
    Parser(std::string_view text, std::vector<SourceRange>* ranges)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), ranges_(ranges) {}

    // The whole text must be a single value with only blanks around it; any trailing bytes fail
    // the parse.
    std::optional<Tree> parse_document() {
        skip_blanks();
        if (parse_value(0) == kFailed) return std::nullopt;
        skip_blanks();
        if (p_ != end_) return std::nullopt;
        return std::move(tree_);
    }

private:
    static constexpr std::size_t kFailed = static_cast<std::size_t>(-1);
    using Kind = Tree::Kind;

    Tree::Node& node(std::size_t i) { return tree_.at(i); }

    // A new node, or kFailed once the links (32 bits) could no longer reach it.
    std::size_t add(Kind kind) {
        // Links are 32-bit, so node indices stop below the 32-bit maximum.
        if (tree_.size_ >= std::numeric_limits<std::uint32_t>::max()) return kFailed;
        const std::size_t i = tree_.add();
        node(i).kind = kind;
        return i;
    }

    void skip_blanks() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool literal(std::string_view word) {
        // The length is checked first, so the view never reads past the end.
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    std::size_t scalar(Kind kind, std::size_t chars) {
        const std::size_t i = add(kind);
        if (i != kFailed) node(i).chars = chars;
        return i;
    }

    // The start is taken before parsing, so the range covers the whole value, including a
    // container's brackets.
    std::size_t parse_value(std::size_t depth) {
        const char* start = p_;
        const std::size_t i = parse_value_at(depth);
        if (ranges_ != nullptr && i != kFailed) record_range(i, start);
        return i;
    }

    // A container is numbered before its children and finishes after them: the list grows to
    // the highest number finished so far.
    void record_range(std::size_t i, const char* start) {
        // Children are numbered later and may already have grown the list past i, so it only ever
        // grows here.
        if (ranges_->size() <= i) ranges_->resize(i + 1);
        (*ranges_)[i] = {static_cast<std::size_t>(start - begin_), static_cast<std::size_t>(p_ - begin_)};
    }

    // Containers receive depth + 1 and check it before consuming their bracket. Their children are
    // parsed at that same depth, so each nesting level adds exactly one.
    std::size_t parse_value_at(std::size_t depth) {
        if (p_ == end_) return kFailed;
        switch (*p_) {
        case '{': return parse_object(depth + 1);
        case '[': return parse_array(depth + 1);
        case '"': {
            String s;
            if (!parse_string(s)) return kFailed;
            // The node's chars is its quoted width as write_at will emit it.
            const std::size_t i = scalar(Kind::string, s.quoted_chars);
            if (i == kFailed) return kFailed;
            node(i).text_data = s.value.data();
            node(i).text_size = s.value.size();
            node(i).verbatim = s.verbatim;
            return i;
        }
        case 't':
        case 'f': {
            const bool value = *p_ == 't';
            if (!literal(value ? "true" : "false")) return kFailed;
            // 4 and 5 are the lengths of true and false.
            const std::size_t i = scalar(Kind::boolean, value ? 4 : 5);
            if (i != kFailed) node(i).boolean = value;
            return i;
        }
        case 'n': return literal("null") ? scalar(Kind::null, 4) : kFailed;
        default: return parse_number();
        }
    }

    std::size_t parse_array(std::size_t depth) {
        if (depth > kMaxDepth) return kFailed;
        ++p_;
        // The array is numbered before its elements, so no element ever has index 0. That is why 0
        // serves as "no link" in first and next.
        const std::size_t self = add(Kind::array);
        if (self == kFailed) return kFailed;
        skip_blanks();
        // An empty array keeps first at 0 and gets the empty extent, which is written as [].
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            set_extent(self, ContainerExtent());
            return self;
        }
        ContainerExtent extent;
        // The elements of this array sit on top of the shared stack until it closes.
        const std::size_t mark = elements_.size();
        std::size_t last = 0;
        for (;;) {
            skip_blanks();
            const std::size_t element = parse_value(depth);
            if (element == kFailed) return kFailed;
            (last == 0 ? node(self).first : node(last).next) = static_cast<std::uint32_t>(element);
            last = element;
            // The stack is shared across nesting levels: a nested array pushes above this array's
            // mark and trims back before this one continues.
            elements_.push_back(static_cast<std::uint32_t>(element));
            extent.add_element(node(element).extent());
            skip_blanks();
            if (p_ == end_) return kFailed;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != ']') return kFailed;
            ++p_;
            // The elements are copied out to the tree's flat list only at close, so each array's
            // slice is contiguous. Nested arrays that closed earlier lie before it, and `elements`
            // records where the slice starts.
            auto& list = tree_.elements_;
            node(self).elements = list.size();
            list.insert(list.end(), elements_.begin() + static_cast<std::ptrdiff_t>(mark), elements_.end());
            // Trimming back to mark restores the stack for the enclosing container.
            elements_.resize(mark);
            set_extent(self, extent);
            return self;
        }
    }

    std::size_t parse_object(std::size_t depth) {
        if (depth > kMaxDepth) return kFailed;
        ++p_;
        const std::size_t self = add(Kind::object);
        if (self == kFailed) return kFailed;
        skip_blanks();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            set_extent(self, ContainerExtent());
            return self;
        }
        // The members of this object sit on top of the shared stack until it closes.
        const std::size_t mark = members_.size();
        for (;;) {
            skip_blanks();
            String key;
            // Keys must be strings. The parsed key is stored on the member's own node, not as a
            // separate node.
            if (p_ == end_ || *p_ != '"' || !parse_string(key)) return kFailed;
            skip_blanks();
            if (p_ == end_ || *p_ != ':') return kFailed;
            ++p_;
            skip_blanks();
            const std::size_t member = parse_value(depth);
            if (member == kFailed) return kFailed;
            Tree::Node& m = node(member);
            m.key_data = key.value.data();
            m.key_size = key.value.size();
            m.key_verbatim = key.verbatim;
            members_.push_back(member);
            skip_blanks();
            if (p_ == end_) return kFailed;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != '}') return kFailed;
            ++p_;
            // Linking waits until close, because members are ordered by key rather than by
            // position, which needs all of them.
            link_members(self, mark);
            members_.resize(mark);
            return self;
        }
    }

    // Orders the object's members by key and links them; of equal keys the last one parsed stays.
    void link_members(std::size_t self, std::size_t mark) {
        const auto first = members_.begin() + static_cast<std::ptrdiff_t>(mark);
        const auto last = members_.end();
        const auto by_key = [this](std::size_t a, std::size_t b) { return node(a).key() < node(b).key(); };
        // Input that is already sorted skips reordering.
        if (!std::is_sorted(first, last, by_key)) {
            if (last - first <= 16) {
                // Insertion sort: stable, and no allocation for the common small object.
                for (auto it = first + 1; it != last; ++it) {
                    const std::size_t v = *it;
                    auto hole = it;
                    for (; hole != first && by_key(v, *(hole - 1)); --hole) *hole = *(hole - 1);
                    *hole = v;
                }
            } else {
                // stable_sort keeps equal keys in parse order, and the duplicate skip below relies
                // on that to keep the last one.
                std::stable_sort(first, last, by_key);
            }
        }
        ContainerExtent extent;
        std::size_t previous = 0;
        for (auto it = first; it != last; ++it) {
            const Tree::Node& member = node(*it);
            // Of a run of equal keys only the last parsed is linked; for {"a":1,"a":2} only the 2
            // is reachable. Earlier nodes stay in the tree but are skipped by the links and the
            // extent.
            if (it + 1 != last && member.key() == node(*(it + 1)).key()) continue;  // replaced by a later member
            (previous == 0 ? node(self).first : node(previous).next) = static_cast<std::uint32_t>(*it);
            previous = *it;
            // A verbatim key's width is its characters plus two quotes. An escaped key is measured
            // as write_string will re-escape it.
            const std::size_t key_chars = member.key_verbatim ? 2 + utf8::count_chars(member.key()) : quoted_chars(member.key());
            extent.add_member(key_chars, member.extent());
        }
        set_extent(self, extent);
    }

    void set_extent(std::size_t i, const ContainerExtent& parts) {
        const Extent e = parts.extent();
        node(i).count = static_cast<std::uint32_t>(parts.count());
        node(i).chars = e.chars;
        // Lines never outnumber nodes, which the links bound to 32 bits.
        node(i).lines = static_cast<std::uint32_t>(e.lines);
    }

    bool hex4(std::uint32_t& v) {
        // Needs four bytes, and any non-hex character fails the whole string.
        if (end_ - p_ < 4) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    struct String {
        std::string_view value;
        bool verbatim = false;
        std::size_t quoted_chars = 0;
    };

    // Parses a string at the opening quote. A string without escapes stays a view of the source;
    // one with escapes is decoded into the tree. Raw control characters and lone surrogate escapes
    // are errors (the latter cannot be represented in UTF-8).
    bool parse_string(String& s) {
        ++p_;
        // The fast scan counts characters as it goes, so a string without escapes is measured in
        // the same pass.
        const char* start = p_;
        std::size_t chars = 0;
        p_ = scan_verbatim<true>(p_, end_, chars);
        if (p_ == end_) return false;
        if (*p_ == '"') {
            // The + 2 adds the two quotes.
            s = {std::string_view(start, static_cast<std::size_t>(p_ - start)), true, chars + 2};
            ++p_;
            return true;
        }
        // The verbatim prefix is copied first. From here the decoded text is built in out, which
        // the node will later view.
        std::string& out = tree_.unescaped_.emplace_back(start, p_);
        for (;;) {
            const char* run = p_;
            p_ = scan_verbatim<false>(p_, end_, chars);
            out.append(run, p_);
            if (p_ == end_) return false;
            const char c = *p_++;
            if (c == '"') break;
            if (c != '\\') return false;  // a raw control character
            if (p_ == end_) return false;
            switch (*p_++) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!hex4(cp)) return false;
                // A low surrogate without a preceding high one is rejected.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                    p_ += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                utf8::append(cp, out);
                break;
            }
            default:
                return false;
            }
        }
        // Measured from the decoded text as write_string will re-escape it. An escaped slash, for
        // instance, is written back bare, so this width can differ from the source.
        s = {out, false, quoted_chars(out)};
        return true;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // Integers take the unsigned form when not negative and the signed form otherwise; integers
    // beyond the 64-bit range, and numbers with a fraction or exponent, become floats. A float too
    // large to represent is not finite and is stored as null.
    std::size_t parse_number() {
        const char* start = p_;
        if (p_ != end_ && *p_ == '-') ++p_;
        if (p_ == end_) return kFailed;
        // A leading zero takes no more digits. In "01" the 1 is left unread, and the caller then
        // fails on it.
        if (*p_ == '0') {
            ++p_;
        } else if (is_digit(*p_)) {
            while (p_ != end_ && is_digit(*p_)) ++p_;
        } else {
            return kFailed;
        }
        bool integer = true;
        if (p_ != end_ && *p_ == '.') {
            integer = false;
            ++p_;
            if (p_ == end_ || !is_digit(*p_)) return kFailed;
            while (p_ != end_ && is_digit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !is_digit(*p_)) return kFailed;
            while (p_ != end_ && is_digit(*p_)) ++p_;
        }
        if (integer) {
            // The minus sign is parsed as part of the int64. A value out of range makes from_chars
            // fail, and control falls through to the float path.
            if (*start == '-') {
                std::int64_t v = 0;
                const auto r = std::from_chars(start, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) {
                    // Unsigned negation gives the magnitude even for the 64-bit minimum, which has
                    // no positive signed form. "-0" yields 0, which is written and measured as 0
                    // with no minus.
                    const std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : 0;
                    const std::size_t i = scalar(Kind::signed_int, decimal_digits(magnitude) + (v < 0 ? 1 : 0));
                    if (i != kFailed) node(i).signed_int = v;
                    return i;
                }
            } else {
                std::uint64_t v = 0;
                const auto r = std::from_chars(start, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) {
                    const std::size_t i = scalar(Kind::unsigned_int, decimal_digits(v));
                    if (i != kFailed) node(i).unsigned_int = v;
                    return i;
                }
            }
        }
        double d = 0;
        const auto r = std::from_chars(start, p_, d);
        // Values too large or too small are reported as out of range. strtod then supplies the
        // infinity or the underflowed value, and any infinity becomes null below.
        if (r.ec == std::errc::result_out_of_range) {
            d = std::strtod(std::string(start, p_).c_str(), nullptr);
        } else if (r.ec != std::errc() || r.ptr != p_) {
            return kFailed;
        }
        if (!std::isfinite(d)) return scalar(Kind::null, 4);
        // The width is that of the text write_float produces, not of the source: 1e2 counts as
        // 100.0, five characters.
        std::string written;
        write_float(d, written);
        const std::size_t i = scalar(Kind::floating, written.size());
        if (i != kFailed) node(i).floating = d;
        return i;
    }

    const char* begin_;
    const char* p_;
    const char* end_;
    std::vector<SourceRange>* ranges_;
    Tree tree_;
    std::vector<std::size_t> members_;
    std::vector<std::uint32_t> elements_;
};

std::optional<Tree> Tree::parse(std::string_view text) { return Parser(text, nullptr).parse_document(); }

// The ranges are cleared first, so no entries from an earlier call survive.
std::optional<Tree> Tree::parse(std::string_view text, std::vector<SourceRange>& ranges) {
    ranges.clear();
    return Parser(text, &ranges).parse_document();
}

// Nodes are trivially destructible and constructed one by one as the parser adds them, so a
// block's memory is only touched as far as it is used.
static_assert(std::is_trivially_destructible_v<Tree::Node>);

// Blocks come from malloc in add, so they go back through free, and nodes need no destructor
// calls.
void Tree::FreeBlock::operator()(Node* block) const { std::free(block); }

// Nodes live in separately allocated blocks of kBlockMask + 1 that are never moved, so references
// to earlier nodes stay valid as more are added. A new block is allocated when the index reaches a
// block boundary.
std::size_t Tree::add() {
    const std::size_t i = size_;
    if ((i & kBlockMask) == 0) {
        void* memory = std::malloc((kBlockMask + 1) * sizeof(Node));
        if (memory == nullptr) throw std::bad_alloc();
        blocks_.emplace_back(static_cast<Node*>(memory));
    }
    new (&at(i)) Node{};
    ++size_;
    return i;
}

// Recursion follows the value's nesting, which the parser bounds by kMaxDepth.
void Tree::write_at(std::size_t i, std::size_t level, std::string& out) const {
    const Node& node = (*this)[i];
    switch (node.kind) {
    case Kind::null:
        out += "null";
        return;
    case Kind::boolean:
        out += node.boolean ? "true" : "false";
        return;
    case Kind::unsigned_int: {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, node.unsigned_int);
        out.append(buf, r.ptr);
        return;
    }
    case Kind::signed_int: {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, node.signed_int);
        out.append(buf, r.ptr);
        return;
    }
    case Kind::floating:
        write_float(node.floating, out);
        return;
    case Kind::string:
        // A verbatim string holds no byte that needs escaping, so its source bytes are written as
        // they stand.
        if (node.verbatim) {
            out += '"';
            out += node.text();
            out += '"';
        } else {
            write_string(node.text(), out);
        }
        return;
    case Kind::array:
        // first is 0 only when there are no children, because no child can be node 0.
        if (node.first == 0) {
            out += "[]";
            return;
        }
        out += "[\n";
        // A next of 0 ends the sibling list.
        for (std::size_t child = node.first; child != 0; child = (*this)[child].next) {
            if (child != node.first) out += ",\n";
            indent(level + 1, out);
            write_at(child, level + 1, out);
        }
        out += '\n';
        indent(level, out);
        out += ']';
        return;
    case Kind::object:
        if (node.first == 0) {
            out += "{}";
            return;
        }
        out += "{\n";
        for (std::size_t child = node.first; child != 0; child = (*this)[child].next) {
            if (child != node.first) out += ",\n";
            indent(level + 1, out);
            const Node& member = (*this)[child];
            if (member.key_verbatim) {
                out += '"';
                out += member.key();
                out += '"';
            } else {
                write_string(member.key(), out);
            }
            out += ": ";
            write_at(child, level + 1, out);
        }
        out += '\n';
        indent(level, out);
        out += '}';
        return;
    }
}

// Writes a chosen list of nodes as one top-level array, each indented as a child of level 0.
void Tree::write_elements(std::span<const std::uint32_t> elements, std::string& out) const {
    if (elements.empty()) {
        out += "[]";
        return;
    }
    out += "[\n";
    for (const std::uint32_t element : elements) {
        if (element != elements.front()) out += ",\n";
        indent(1, out);
        write_at(element, 1, out);
    }
    out += "\n]";
}

std::string Tree::to_string(std::size_t i) const {
    std::string out;
    // Reserves the node's precomputed printed width before writing.
    out.reserve((*this)[i].chars);
    write(i, out);
    return out;
}

void write_float(double value, std::string& out) {
    // Zero keeps its sign, giving -0.0 or 0.0.
    if (value == 0.0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    if (!std::isfinite(value)) {  // not representable in JSON; the value model stores these as null
        out += "null";
        return;
    }
    // Shortest round-trip digits, taken from the scientific form "d.ddde±x".
    char buf[40];
    // Scientific to_chars without a precision gives the shortest digits that round-trip.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e_pos = sci.find('e');
    std::string_view mantissa = sci.substr(0, e_pos);
    int exponent = 0;
    // from_chars does not accept a leading plus, so it is skipped; a minus is parsed with the
    // number.
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+'), sci.data() + sci.size(), exponent);
    const bool negative = mantissa.front() == '-';
    if (negative) mantissa.remove_prefix(1);
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    if (negative) out += '-';
    const double magnitude = std::fabs(value);
    // For example, 1234.5 is 1.2345e+03: exponent 3, digits 12345, int_len 4, giving 1234.5. 100
    // has digits 1 and int_len 3, giving 100.0. 0.00123 has exponent -3, giving 0. plus two zeros
    // plus 123.
    if (magnitude >= 1e-5 && magnitude < 1e16) {
        if (exponent >= 0) {
            const auto int_len = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= int_len) {
                out += digits;
                out.append(int_len - digits.size(), '0');
                out += ".0";
            } else {
                out.append(digits, 0, int_len);
                out += '.';
                out.append(digits, int_len);
            }
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
        return;
    }
    // Outside that range the value stays in scientific form: 1e20 is written 1e20, and 1.5e-7 is
    // written 1.5e-7.
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exponent);
}

// Runs without special bytes are copied in bulk, and each stop byte is replaced by its escape.
void write_string(std::string_view s, std::string& out) {
    out += '"';
    const char* p = s.data();
    const char* const end = p + s.size();
    std::size_t unused = 0;
    for (;;) {
        const char* run = p;
        p = scan_verbatim<false>(p, end, unused);
        out.append(run, p);
        if (p == end) break;
        const auto c = static_cast<unsigned char>(*p++);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    out += '"';
}

// Starts at 2 for the quotes. For example, a"b gives 2 + 1 + 2 + 1 = 6, the width of its escaped
// form.
std::size_t quoted_chars(std::string_view s) {
    std::size_t n = 2;
    const char* p = s.data();
    const char* const end = p + s.size();
    for (;;) {
        p = scan_verbatim<true>(p, end, n);
        if (p == end) return n;
        n += escaped_width(static_cast<unsigned char>(*p++));
    }
}

// Subtracts the part's characters plus two indent spaces for each of its lines, which is what
// write_at adds per nesting level.
void ContainerExtent::remove_last_element(Extent e) {
    body_chars_ -= e.chars + 2 * e.lines;
    body_lines_ -= e.lines;
    --count_;
}

Extent ContainerExtent::extent() const {
    if (count_ == 0) return {2, 1};
    // Opening bracket and newline, the parts, ",\n" between parts, newline and closing bracket.
    return {2 + body_chars_ + 2 * (count_ - 1) + 2, 2 + body_lines_};
}

}  // namespace slivr::json
