#include "chunker/markdown.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "text/join.hpp"
#include "text/unicode.hpp"

namespace slivr {
namespace {

// A fence opens or closes on three backticks or three tildes, whatever follows them and however
// far the line is indented; the two kinds close each other.
bool is_fence(std::string_view left_trimmed) {
    return left_trimmed.starts_with("```") || left_trimmed.starts_with("~~~");
}

// A run of one to six '#' that ends the line or is followed by a space, or by white space only.
// A tab or a no-break space right after the run followed by text does not make a heading.
std::optional<MarkdownHeading> heading_of(std::string_view left_trimmed) {
    if (left_trimmed.empty() || left_trimmed[0] != '#') return std::nullopt;
    const std::size_t level = std::min(left_trimmed.find_first_not_of('#'), left_trimmed.size());
    if (level > 6) return std::nullopt;
    const std::string_view rest = left_trimmed.substr(level);
    const std::string_view title = text::trim_start(rest);
    if (!rest.empty() && rest[0] != ' ' && !title.empty()) return std::nullopt;
    return MarkdownHeading{static_cast<std::uint8_t>(level), title};
}

// The "headers" and "header_path" values of every heading path met so far along the current
// one. A section shares them with its neighbours under the same headings, and every path shares
// its parent's, so a long title costs its length once however many sections and chunks carry it.
class HeadingValues {
public:
    struct Values {
        Json headers;
        Json path;
    };

    const Values& of(std::span<const MarkdownHeading> headings) {
        std::size_t kept = 0;
        while (kept < headings.size() && kept < levels_.size() && levels_[kept].title == headings[kept].title.data() &&
               levels_[kept].size == headings[kept].title.size())
            ++kept;
        levels_.resize(kept);
        for (std::size_t i = kept; i < headings.size(); ++i) {
            const std::string_view title = headings[i].title;
            Values values;
            if (i == 0) {
                values.headers = Json::array({Json(title)});
                values.path = Json(title);
            } else {
                values.headers = levels_[i - 1].values.headers;
                values.headers.push_back(Json(title));
                values.path = Json::concat(levels_[i - 1].values.path, std::string(" > ").append(title));
            }
            levels_.push_back({title.data(), title.size(), std::move(values)});
        }
        return levels_.empty() ? root_ : levels_.back().values;
    }

private:
    struct Level {
        const char* title;  // identifies the heading: its place in the text
        std::size_t size;
        Values values;
    };
    std::vector<Level> levels_;
    Values root_{Json::array(), Json("")};
};

Metadata section_metadata(std::size_t length, const HeadingValues::Values& heading, bool has_code_block,
                          std::size_t index) {
    Metadata m;
    m.insert_new("length", Json::count(length));
    m.insert_new("headers", heading.headers);
    m.insert_new("header_path", heading.path);
    m.insert_new("has_code_block", Json(has_code_block));
    m.insert_new("chunk_index", Json::count(index));
    return m;
}

}  // namespace

std::vector<MarkdownSection> scan_markdown_sections(std::string_view text) {
    std::vector<MarkdownSection> sections;
    if (text.empty()) return sections;
    HeadingPath path;
    std::size_t start = 0;
    bool in_fence = false;
    bool has_code_block = false;
    // Closes the section [start, end) if it holds anything but white space.
    auto close = [&](std::size_t end) {
        const std::string_view content = text.substr(start, end - start);
        if (!text::is_blank(content)) sections.push_back({path, content, has_code_block});
    };

    std::size_t pos = 0;
    while (true) {
        const void* newline = std::memchr(text.data() + pos, '\n', text.size() - pos);
        const std::size_t end = newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - text.data())
                                        : text.size();
        const std::string_view line = text::trim_start(text.substr(pos, end - pos));
        if (is_fence(line)) {
            in_fence = !in_fence;
            has_code_block = true;
        } else if (!in_fence) {
            if (const auto heading = heading_of(line)) {
                // The previous section ends before the line feed that ends the line above.
                if (pos > start) {
                    close(pos - 1);
                    has_code_block = false;
                    start = pos;
                }
                path.enter(*heading);
            }
        }
        if (newline == nullptr) break;
        pos = end + 1;
    }
    if (start < text.size()) close(text.size());
    return sections;
}

MarkdownChunker::MarkdownChunker(std::uint64_t chunk_size_, std::uint64_t overlap_)
    : chunk_size(chunk_size_), overlap(overlap_) {
    inner_.chunk_size = chunk_size;
    inner_.overlap = overlap;
}

Result<bool> MarkdownChunker::fits_whole(std::string_view section) const {
    if (!inner_.length) return section.size() <= chunk_size;
    auto length = inner_.length->length_up_to(text::trim(section), chunk_size);
    if (!length) return fail(std::move(length.error()));
    return *length <= chunk_size;
}

Result<Documents> MarkdownChunker::chunk(std::string_view text) const { return cut(text, nullptr); }

Result<Documents> MarkdownChunker::chunk_with_spans(std::string_view text, std::vector<Span>& spans) const {
    return cut_with_spans(spans, [&](std::vector<Span>* s) { return cut(text, s); });
}

Result<Documents> MarkdownChunker::cut(std::string_view text, std::vector<Span>* spans) const {
    if (text::is_blank(text)) return fail(SlivrError::empty_input());

    Documents out;
    TextArena arena(text.size());
    HeadingValues heading_values;
    std::vector<Span> piece_spans;
    for (const MarkdownSection& section : scan_markdown_sections(text)) {
        const HeadingValues::Values& heading = heading_values.of(section.path.headings());
        auto whole = fits_whole(section.content);
        if (!whole) return fail(std::move(whole.error()));
        if (*whole) {
            const std::string_view content = text::trim(section.content);
            Document doc{arena.copy(content)};
            doc.metadata = section_metadata(doc.content.size(), heading, section.has_code_block, out.size());
            out.push_back(std::move(doc));
            record_span(spans, text, content);
            continue;
        }
        auto pieces = spans ? inner_.chunk_with_spans(section.content, piece_spans) : inner_.chunk(section.content);
        if (!pieces) return fail(std::move(pieces.error()));
        if (spans) append_spans(*spans, piece_spans, static_cast<std::size_t>(section.content.data() - text.data()));
        for (Document& piece : *pieces) {
            piece.metadata = section_metadata(piece.content.size(), heading, section.has_code_block, out.size());
            out.push_back(std::move(piece));
        }
    }
    return out;
}

}  // namespace slivr
