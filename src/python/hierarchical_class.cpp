// The dicts that HierarchicalChunker's own methods return.
#include "python/classes.hpp"
#include "python/document_type.hpp"

namespace slivr::py {
namespace {

enum Key { kId, kParentId, kDepth, kDocument, kChildren, kParent, kKeyCount };
constexpr const char* kKeyNames[kKeyCount] = {"id", "parent_id", "depth", "document", "children", "parent"};

// The dictionary keys, made once for the life of the process: a tree has five keys per node, and
// building and hashing a new str for each would cost more than the node itself.
PyObject* key(Key k) {
    static PyObject* keys[kKeyCount] = {};
    if (keys[k] == nullptr) keys[k] = PyUnicode_InternFromString(kKeyNames[k]);
    return keys[k];
}

// Sets `k` in `dict` to `value`, taking over the new reference; false (exception set) on failure.
bool set_item(PyObject* dict, Key k, PyObject* value) {
    Ref owned(value);
    PyObject* name = key(k);
    return owned && name != nullptr && PyDict_SetItem(dict, name, owned.get()) == 0;
}

PyObject* pair_to_py(HierarchicalChunkPair&& pair) {
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    if (!set_item(dict.get(), kParent, wrap_doc(std::move(pair.parent)))) return nullptr;
    if (!set_item(dict.get(), kChildren, wrap_docs(std::move(pair.children)))) return nullptr;
    return dict.release();
}

PyObject* to_py_str(std::string_view s) {
    return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

}  // namespace

PyObject* pairs_to_py(std::vector<HierarchicalChunkPair>&& pairs) { return list_of(pairs, pair_to_py); }

// Nodes nest three levels deep at most (root, parent, child), so recursion is bounded.
PyObject* tree_to_py(HierarchyNode&& node) {
    Ref children(list_of(node.children, tree_to_py));
    if (!children) return nullptr;
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    if (!set_item(dict.get(), kId, to_py_str(node.id)) ||
        !set_item(dict.get(), kParentId, node.parent_id ? to_py_str(*node.parent_id) : Py_NewRef(Py_None)) ||
        !set_item(dict.get(), kDepth, PyLong_FromUnsignedLongLong(node.depth)) ||
        !set_item(dict.get(), kDocument, wrap_doc(std::move(node.document))) ||
        !set_item(dict.get(), kChildren, children.release()))
        return nullptr;
    return dict.release();
}

}  // namespace slivr::py
