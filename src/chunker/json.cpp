#include "chunker/json.hpp"

#include <string>
#include <vector>

#include "text/json.hpp"
#include "text/unicode.hpp"

namespace slivr {
namespace {

class Cutter {
public:
    // With `spans`, each chunk's span in `source` (the parsed text) is recorded there, taken from
    // the nodes' source `ranges`.
    Cutter(std::uint64_t max_size, const RecursiveChunker& inner, const json::Tree& tree, Documents& out,
           std::string_view source, const std::vector<json::SourceRange>* ranges, std::vector<Span>* spans)
        : max_size_(max_size), inner_(inner), tree_(tree), out_(out), source_(source), ranges_(ranges),
          spans_(spans) {}

    // `path` is the value's path; the root's is empty ("$" when written, no "$" before the
    // indexes of a root array). Paths are built only for values that are cut further or become
    // chunks, and share their parent's bytes, so a long key costs its length once.
    Result<void> value(std::size_t node, const Json& path) {
        const json::Tree::Node& v = tree_[node];
        if (fits(node)) {
            emit(tree_.to_string(node), path.string_size() == 0 ? Json::literal("$") : path, node, node);
            return {};
        }
        if (v.kind == json::Tree::Kind::object) return object(v, path);
        if (v.kind == json::Tree::Kind::array) return array(node, path);
        const std::string written = tree_.to_string(node);
        auto pieces = spans_ ? inner_.chunk_with_spans(written, piece_spans_) : inner_.chunk(written);
        if (!pieces) return fail(std::move(pieces.error()));
        for (Document& d : *pieces) out_.push_back(std::move(d));
        if (spans_) record_pieces(node, written);
        return {};
    }

private:
    bool fits(std::size_t node) const { return tree_[node].chars <= max_size_; }

    // The spans of the pieces of an oversized scalar, cut from its written form. Where the source
    // holds the value exactly as written (a string without escapes, an integer), each piece keeps
    // its own place; otherwise every piece comes from the whole value.
    void record_pieces(std::size_t node, std::string_view written) {
        const json::SourceRange source = (*ranges_)[node];
        if (source_.substr(source.start, source.end - source.start) == written) {
            append_spans(*spans_, piece_spans_, source.start);
        } else {
            spans_->insert(spans_->end(), piece_spans_.size(), Span{source.start, source.end});
        }
    }

    Result<void> object(const json::Tree::Node& v, const Json& path) {
        const Json& parent = path.string_size() == 0 ? root_ : path;
        std::string step;
        for (std::size_t child = v.first; child != 0; child = tree_[child].next) {
            step.assign(".").append(tree_[child].key());
            if (auto r = value(child, Json::concat(parent, step)); !r) return r;
        }
        return {};
    }

    static std::string index_step(std::size_t i) { return "[" + std::to_string(i) + "]"; }

    Result<void> array(std::size_t node, const Json& path) {
        const std::span<const std::uint32_t> elements = tree_.elements(node);
        json::ContainerExtent batch;
        std::size_t start = 0;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const std::size_t child = elements[i];
            const json::Extent element = tree_[child].extent();
            if (!fits(child)) {
                if (batch.count() > 0) emit_batch(elements.subspan(start, i - start), start, path);
                batch = {};
                if (auto r = cut_element(child, path, i); !r) return r;
                start = i + 1;
                continue;
            }
            batch.add_element(element);
            if (batch.extent().chars > max_size_) {
                batch.remove_last_element(element);
                if (batch.count() > 0) emit_batch(elements.subspan(start, i - start), start, path);
                batch = {};
                batch.add_element(element);
                start = i;
            }
        }
        if (batch.count() > 0) emit_batch(elements.subspan(start), start, path);
        return {};
    }

    // An oversized element: a scalar's chunks carry no path, so its path is made only when the
    // element is a container to cut further.
    Result<void> cut_element(std::size_t child, const Json& path, std::size_t i) {
        const json::Tree::Kind kind = tree_[child].kind;
        if (kind != json::Tree::Kind::object && kind != json::Tree::Kind::array) return value(child, Json());
        return value(child, Json::concat(path, index_step(i)));
    }

    void emit_batch(std::span<const std::uint32_t> batch, std::size_t start, const Json& path) {
        std::string content;
        tree_.write_elements(batch, content);
        emit(std::move(content),
             Json::concat(path, "[" + std::to_string(start) + ".." + std::to_string(start + batch.size()) + "]"),
             batch.front(), batch.back());
    }

    // A chunk of the values from node `first` to node `last` (the same, or array elements in order).
    void emit(std::string content, Json path, std::size_t first, std::size_t last) {
        const std::size_t length = content.size();
        Document doc{std::move(content)};
        doc.metadata.insert_new("path", std::move(path));
        doc.metadata.insert_new("length", Json::count(length));
        doc.metadata.insert_new("chunk_index", Json::count(out_.size()));
        doc.metadata.insert_new("is_json", Json(true));
        out_.push_back(std::move(doc));
        if (spans_) push_span(*spans_, {(*ranges_)[first].start, (*ranges_)[last].end});
    }

    const std::uint64_t max_size_;
    const RecursiveChunker& inner_;
    const json::Tree& tree_;
    Documents& out_;
    const std::string_view source_;
    const std::vector<json::SourceRange>* const ranges_;
    std::vector<Span>* const spans_;
    std::vector<Span> piece_spans_;
    const Json root_ = Json::literal("$");
};

}  // namespace

JsonChunker::JsonChunker(std::uint64_t max_size_) : max_size(max_size_) {
    inner_.chunk_size = max_size;
    inner_.overlap = 150;
}

Result<Documents> JsonChunker::chunk(std::string_view text) const { return cut(text, nullptr); }

Result<Documents> JsonChunker::chunk_with_spans(std::string_view text, std::vector<Span>& spans) const {
    return cut_with_spans(spans, [&](std::vector<Span>* s) { return cut(text, s); });
}

Result<Documents> JsonChunker::cut(std::string_view text, std::vector<Span>* spans) const {
    if (text::is_blank(text)) return fail(SlivrError::empty_input());
    std::vector<json::SourceRange> ranges;
    const std::optional<json::Tree> tree = spans ? json::Tree::parse(text, ranges) : json::Tree::parse(text);
    if (!tree) return spans ? inner_.chunk_with_spans(text, *spans) : inner_.chunk(text);
    Documents out;
    Cutter cutter(max_size, inner_, *tree, out, text, spans ? &ranges : nullptr, spans);
    if (auto r = cutter.value(0, Json("")); !r) return fail(std::move(r.error()));
    return out;
}

}  // namespace slivr
