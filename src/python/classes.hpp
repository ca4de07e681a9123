// The Python classes of the chunkers, in the order the module registers them.
#pragma once

#include "chunker/hierarchical.hpp"
#include "python/chunker_type.hpp"

#include <array>
#include <string>
#include <vector>

namespace slivr::py {

struct ClassEntry {
    const char* name;
    PyObject* (*create)();  // the class: a new reference, null with an exception set
};

extern const std::array<ClassEntry, 16> kChunkerClasses;

// The folder of the tokenizer's vocabulary files, as the module found it when it was loaded.
const std::string& vocabulary_directory();

// The results of HierarchicalChunker's own methods: a list of {"parent", "children"} dicts, and
// the tree as nested {"id", "parent_id", "depth", "document", "children"} dicts.
PyObject* pairs_to_py(std::vector<HierarchicalChunkPair>&& pairs);
PyObject* tree_to_py(HierarchyNode&& root);

}  // namespace slivr::py
