#include "chunker/json.hpp"

#include <string>
#include <vector>

#include "text/json.hpp"
#include "text/unicode.hpp"

namespace slivr {
namespace {

class Cutter {
public:
    Cutter(std::uint64_t max_size, const RecursiveChunker& inner, const json::Tree& tree, Documents& out)
        : max_size_(max_size), inner_(inner), tree_(tree), out_(out) {}

    // `path` is the value's path; the root's is empty ("$" when written, no "$" before the
    // indexes of a root array). Paths are built only for values that are cut further or become
    // chunks, and share their parent's bytes, so a long key costs its length once.
    Result<void> value(std::size_t node, const Json& path) {
        const json::Tree::Node& v = tree_[node];
        if (fits(node)) {
            emit(tree_.to_string(node), path.string_size() == 0 ? Json::literal("$") : path);
            return {};
        }
        if (v.kind == json::Tree::Kind::object) return object(v, path);
        if (v.kind == json::Tree::Kind::array) return array(node, path);
        auto pieces = inner_.chunk(tree_.to_string(node));
        if (!pieces) return fail(std::move(pieces.error()));
        for (Document& d : *pieces) out_.push_back(std::move(d));
        return {};
    }

private:
    bool fits(std::size_t node) const { return tree_[node].chars <= max_size_; }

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
             Json::concat(path, "[" + std::to_string(start) + ".." + std::to_string(start + batch.size()) + "]"));
    }

    void emit(std::string content, Json path) {
        const std::size_t length = content.size();
        Document doc{std::move(content)};
        doc.metadata.insert_new("path", std::move(path));
        doc.metadata.insert_new("length", Json::count(length));
        doc.metadata.insert_new("chunk_index", Json::count(out_.size()));
        doc.metadata.insert_new("is_json", Json(true));
        out_.push_back(std::move(doc));
    }

    const std::uint64_t max_size_;
    const RecursiveChunker& inner_;
    const json::Tree& tree_;
    Documents& out_;
    const Json root_ = Json::literal("$");
};

}  // namespace

JsonChunker::JsonChunker(std::uint64_t max_size_) : max_size(max_size_) {
    inner_.chunk_size = max_size;
    inner_.overlap = 150;
}

Result<Documents> JsonChunker::chunk(std::string_view text) const {
    if (text::is_blank(text)) return fail(SlivrError::empty_input());
    const std::optional<json::Tree> tree = json::Tree::parse(text);
    if (!tree) return inner_.chunk(text);
    Documents out;
    if (auto r = Cutter(max_size, inner_, *tree, out).value(0, Json("")); !r) return fail(std::move(r.error()));
    return out;
}

}  // namespace slivr
