#include "chunker/window.hpp"

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace slivr {
namespace {

// The length of `joined` once cut to `max_characters` characters and trimmed at the end. Units
// are trimmed, so a cut text never starts with white space.
std::size_t limited_size(std::string_view joined, std::optional<std::uint64_t> max_characters) {
    if (!max_characters || joined.size() <= *max_characters) return joined.size();
    const std::size_t cut = utf8::advance(joined, 0, static_cast<std::size_t>(*max_characters));
    if (cut >= joined.size()) return joined.size();
    return text::trim(joined.substr(0, cut)).size();
}

// The part of its last unit that a chunk keeping the first `kept` of the `full` bytes of `window`
// joined by `joiner` ends with. Units and chunks are trimmed, so a cut never falls inside a joiner.
std::string_view kept_tail(std::span<const std::string_view> window, std::string_view joiner, std::size_t kept,
                           std::size_t full) {
    if (kept == full) return window.back();
    std::size_t offset = 0;
    for (const std::string_view unit : window) {
        if (kept <= offset + unit.size()) return unit.substr(0, kept - offset);
        offset += unit.size() + joiner.size();
    }
    return window.back();
}

}  // namespace

Document window_chunk(Text content, const WindowKeys& keys, std::size_t start, std::size_t end, std::size_t index) {
    Document doc{std::move(content)};
    Metadata& m = doc.metadata;
    m.insert_new("length", Json::count(doc.content.size()));
    m.insert_new(MetadataKey::from_literal(keys.count), Json::count(end - start));
    m.insert_new(MetadataKey::from_literal(keys.start), Json::count(start));
    m.insert_new(MetadataKey::from_literal(keys.end), Json::count(end));
    m.insert_new("chunk_index", Json::count(index));
    return doc;
}

Documents window_chunks(std::span<const std::string_view> units, std::uint64_t size, std::uint64_t overlap,
                        std::string_view joiner, const WindowKeys& keys, std::optional<std::uint64_t> max_characters,
                        std::string_view text, std::vector<Span>* spans) {
    TextArena arena(windowed_bytes(joined_size(units, joiner), size, overlap));
    const auto content_of = [&](std::size_t start, std::size_t end, Span* span) {
        const auto window = units.subspan(start, end - start);
        const std::size_t full = joined_size(window, joiner);
        char* at = arena.reserve(full);
        write_joined(window, joiner, at);
        const std::size_t kept = limited_size(std::string_view(at, full), max_characters);
        if (span != nullptr) *span = span_in(text, window.front(), kept_tail(window, joiner, kept, full));
        return std::optional(arena.commit(kept));
    };
    return window_chunks(units.size(), size, overlap, keys, content_of, spans);
}

}  // namespace slivr
