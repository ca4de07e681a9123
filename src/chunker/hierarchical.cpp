/*
 * Cuts a text twice with two RecursiveChunkers: parents from the whole text, then children from
 * each parent's content. cut_pairs does the cutting and tags both sides with a shared "parent-<p>"
 * id, a depth and counts. chunk_tree reshapes those pairs into a root/parent/child tree, and cut
 * flattens them into one list with matching spans. The private constructor checks nothing, so
 * sizes are validated only through with_sizes.
 */
#include "chunker/hierarchical.hpp"

#include <utility>

#include "text/utf8.hpp"

namespace slivr {
namespace {

// Length of each child's "parent_preview", in characters.
constexpr std::size_t kPreviewChars = 100;

std::string parent_id_of(std::size_t position) { return "parent-" + std::to_string(position); }

}  // namespace

HierarchicalChunker::HierarchicalChunker(std::uint64_t parent_size, std::uint64_t parent_overlap,
                                         std::uint64_t child_size, std::uint64_t child_overlap) {
    parent_.chunk_size = parent_size;
    parent_.overlap = parent_overlap;
    child_.chunk_size = child_size;
    child_.overlap = child_overlap;
}

Result<HierarchicalChunker> HierarchicalChunker::with_sizes(std::uint64_t parent_size, std::uint64_t parent_overlap,
                                                            std::uint64_t child_size, std::uint64_t child_overlap) {
    // Equal sizes fail too: a child size of 500 under a parent size of 500 is rejected, and 499 is
    // accepted.
    if (child_size >= parent_size) return fail(SlivrError::generic("child_size must be smaller than parent_size"));
    return HierarchicalChunker(parent_size, parent_overlap, child_size, child_overlap);
}

HierarchicalChunker HierarchicalChunker::with_include_parents(bool include) && {
    include_parents_ = include;
    return std::move(*this);
}

HierarchicalChunker HierarchicalChunker::with_length(LengthFunctionPtr length) && {
    // Copied into the parent chunker and moved into the child one, so both count with the same
    // function.
    parent_.length = length;
    child_.length = std::move(length);
    return std::move(*this);
}

Result<std::vector<HierarchicalChunkPair>> HierarchicalChunker::chunk_hierarchical(std::string_view text) const {
    return cut_pairs(text, nullptr, nullptr);
}

Result<std::vector<HierarchicalChunkPair>> HierarchicalChunker::cut_pairs(std::string_view text,
                                                                          std::vector<Span>* parent_spans,
                                                                          std::vector<Span>* child_spans) const {
    auto parents = parent_spans ? parent_.chunk_with_spans(text, *parent_spans) : parent_.chunk(text);
    if (!parents) return fail(std::move(parents.error()));
    std::vector<Span> own_spans;

    std::vector<HierarchicalChunkPair> pairs;
    pairs.reserve(parents->size());
    for (std::size_t p = 0; p < parents->size(); ++p) {
        Document& parent = (*parents)[p];
        // own_spans is reused for each parent and holds offsets into the parent's content. A child
        // at [0, 300) of a parent starting at byte 1200 is recorded as [1200, 1500).
        auto children = child_spans ? child_.chunk_with_spans(parent.content, own_spans) : child_.chunk(parent.content);
        if (!children) return fail(std::move(children.error()));
        // A parent's content is its span of the text, so its children's offsets shift by its start.
        if (child_spans) append_spans(*child_spans, own_spans, (*parent_spans)[p].start);

        // One id and one preview per parent, shared by the parent and every child. The preview is
        // the first 100 characters, or the whole content if shorter.
        const Json id(parent_id_of(p));
        const std::string_view content = parent.content;
        const Json preview(std::string(content.substr(0, utf8::advance(content, 0, kPreviewChars))));
        for (std::size_t c = 0; c < children->size(); ++c) {
            Metadata& m = (*children)[c].metadata;
            m.reserve(m.size() + 5);
            m.set("chunk_type", Json("child"));
            m.set("parent_id", id);
            // child_index counts from 0 within its parent, not across the text.
            m.set("child_index", Json::count(c));
            m.set("depth", Json::count(1));
            m.set("parent_preview", preview);
        }
        Metadata& m = parent.metadata;
        m.reserve(m.size() + 4);
        m.set("chunk_type", Json("parent"));
        m.set("parent_id", id);
        m.set("child_count", Json::count(children->size()));
        m.set("depth", Json::count(0));
        pairs.push_back({std::move(parent), std::move(*children)});
    }
    return pairs;
}

Result<HierarchyNode> HierarchicalChunker::chunk_tree(std::string_view text) const {
    auto pairs = chunk_hierarchical(text);
    if (!pairs) return fail(std::move(pairs.error()));

    Metadata root_metadata;
    root_metadata.insert_new("chunk_type", Json("root"));
    root_metadata.insert_new("depth", Json::count(0));
    // The root document holds a full copy of the input alongside the chunks.
    HierarchyNode root{"root", Document{std::string(text), std::move(root_metadata)}, {}, std::nullopt, 0};
    root.children.reserve(pairs->size());
    for (HierarchicalChunkPair& pair : *pairs) {
        // cut_pairs sets "parent_id" on every parent, so the lookup result is used without a null
        // check.
        std::string id = pair.parent.metadata.find("parent_id")->str();
        // Tree depths are 1 for parents and 2 for children, with ids such as "parent-0-child-2".
        // The documents' own "depth" metadata stays 0 and 1.
        HierarchyNode node{id, std::move(pair.parent), {}, "root", 1};
        node.children.reserve(pair.children.size());
        for (std::size_t c = 0; c < pair.children.size(); ++c) {
            node.children.push_back({id + "-child-" + std::to_string(c), std::move(pair.children[c]), {}, id, 2});
        }
        root.children.push_back(std::move(node));
    }
    return root;
}

Result<Documents> HierarchicalChunker::chunk(std::string_view text) const { return cut(text, nullptr); }

Result<Documents> HierarchicalChunker::chunk_with_spans(std::string_view text, std::vector<Span>& spans) const {
    return cut_with_spans(spans, [&](std::vector<Span>* s) { return cut(text, s); });
}

Result<Documents> HierarchicalChunker::cut(std::string_view text, std::vector<Span>* spans) const {
    std::vector<Span> parent_spans;
    std::vector<Span> child_spans;
    auto pairs = spans ? cut_pairs(text, &parent_spans, &child_spans) : cut_pairs(text, nullptr, nullptr);
    if (!pairs) return fail(std::move(pairs.error()));

    std::size_t total = 0;
    // Each parent contributes its children, plus one when parents are included; the total reserves
    // the output.
    for (const HierarchicalChunkPair& pair : *pairs) total += pair.children.size() + (include_parents_ ? 1 : 0);
    Documents out;
    out.reserve(total);
    // child walks the flat child_spans list, which cut_pairs filled parent by parent in the order
    // the children are emitted here.
    std::size_t child = 0;
    for (std::size_t p = 0; p < pairs->size(); ++p) {
        HierarchicalChunkPair& pair = (*pairs)[p];
        if (include_parents_) {
            out.push_back(std::move(pair.parent));
            // Parent spans are copied only for included parents, so there is exactly one span per
            // emitted chunk.
            if (spans) spans->push_back(parent_spans[p]);
        }
        for (Document& doc : pair.children) {
            out.push_back(std::move(doc));
            if (spans) spans->push_back(child_spans[child++]);
        }
    }
    return out;
}

}  // namespace slivr
