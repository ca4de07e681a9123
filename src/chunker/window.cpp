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

}  // namespace

Documents window_chunks(std::span<const std::string_view> units, std::uint64_t size, std::uint64_t overlap,
                        std::string_view joiner, const WindowKeys& keys, std::optional<std::uint64_t> max_characters) {
    const std::size_t windows = units.size() / static_cast<std::size_t>(size - overlap) + 1;
    Documents out;
    out.reserve(windows);
    TextArena arena(windowed_bytes(joined_size(units, joiner), size, overlap));
    for_each_window(units.size(), size, overlap, [&](std::size_t start, std::size_t end) {
        const auto window = units.subspan(start, end - start);
        const std::size_t full = joined_size(window, joiner);
        char* at = arena.reserve(full);
        write_joined(window, joiner, at);
        Document doc{arena.commit(limited_size(std::string_view(at, full), max_characters))};
        Metadata& m = doc.metadata;
        m.insert_new("length", Json(doc.content.size()));
        m.insert_new(MetadataKey::from_literal(keys.count), Json(end - start));
        m.insert_new(MetadataKey::from_literal(keys.start), Json(start));
        m.insert_new(MetadataKey::from_literal(keys.end), Json(end));
        m.insert_new("chunk_index", Json(out.size()));
        out.push_back(std::move(doc));
    });
    return out;
}

}  // namespace slivr
