// Two cuts of one text: large parent chunks, then each parent into small child chunks linked to it
// by an identifier. Three views of the result: parent/child pairs, a three-level tree, and the
// flat list of the chunker contract (each parent, when included, ahead of its children).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chunker/base.hpp"
#include "chunker/recursive.hpp"

namespace slivr {

struct HierarchicalChunkPair {
    Document parent;
    Documents children;
};

struct HierarchyNode {
    std::string id;  // "root", "parent-<p>" or "parent-<p>-child-<c>"
    Document document;
    std::vector<HierarchyNode> children;
    std::optional<std::string> parent_id;  // absent for the root
    std::uint64_t depth;                   // 0 root, 1 parent, 2 child
};

class HierarchicalChunker final : public Chunker {
public:
    // Fails with the generic error when child_size is not below parent_size; the overlaps and a
    // zero child size are left for the inner chunkers to report when they chunk.
    static Result<HierarchicalChunker> with_sizes(std::uint64_t parent_size, std::uint64_t parent_overlap,
                                                  std::uint64_t child_size, std::uint64_t child_overlap);
    // Whether `chunk` gives the parents before their children, unless told otherwise.
    static constexpr bool kDefaultIncludeParents = true;

    // The same chunker, whose `chunk` leaves the parents out when `include` is false.
    HierarchicalChunker with_include_parents(bool include) &&;
    // The same chunker, counting both sizes and overlaps with `length` instead of in bytes.
    HierarchicalChunker with_length(LengthFunctionPtr length) &&;

    Result<std::vector<HierarchicalChunkPair>> chunk_hierarchical(std::string_view text) const;
    // The root holds the untrimmed input; parents hang below it and children below their parent.
    Result<HierarchyNode> chunk_tree(std::string_view text) const;
    Result<Documents> chunk(std::string_view text) const override;
    Result<Documents> chunk_with_spans(std::string_view text, std::vector<Span>& spans) const override;

    bool include_parents() const { return include_parents_; }
    std::uint64_t parent_size() const { return parent_.chunk_size; }
    std::uint64_t parent_overlap() const { return parent_.overlap; }
    std::uint64_t child_size() const { return child_.chunk_size; }
    std::uint64_t child_overlap() const { return child_.overlap; }
    const LengthFunctionPtr& length() const { return parent_.length; }

private:
    HierarchicalChunker(std::uint64_t parent_size, std::uint64_t parent_overlap, std::uint64_t child_size,
                        std::uint64_t child_overlap);

    // Both paths: with span lists, the parents' spans and all children's spans in order.
    Result<std::vector<HierarchicalChunkPair>> cut_pairs(std::string_view text, std::vector<Span>* parent_spans,
                                                         std::vector<Span>* child_spans) const;
    // Both paths of `chunk`: spans are recorded when `spans` is not null.
    Result<Documents> cut(std::string_view text, std::vector<Span>* spans) const;

    RecursiveChunker parent_;
    RecursiveChunker child_;
    bool include_parents_ = kDefaultIncludeParents;
};

}  // namespace slivr
