/*
 * Implements the Python Document class, whose objects sit directly in front of native documents.
 * document_new, wrap_doc and wrap_docs box a document with new_boxed and use adopt to turn the
 * room in front of it into the object header. document_dealloc gives that whole allocation back
 * through delete_boxed. The getters, to_dict, __reduce__, repr and len only read the native
 * document. g_document_type is shared by construction, wrapping and the type check in
 * par_chunk_docs_helper, so create_document_type or use_document_type must set it before any of
 * those run.
 */
#include "python/document_type.hpp"

#include <new>
#include <string>

#include "python/args.hpp"
#include "python/convert.hpp"
#include "python/guard.hpp"
#include "text/utf8.hpp"

namespace slivr::py {
namespace {

// The class that results are made of and that argument checks compare against. It is null until
// create_document_type or use_document_type sets it, and this variable holds one reference to it.
PyTypeObject* g_document_type = nullptr;

constexpr const char* kParamNames[] = {"content", "metadata"};
constexpr Params kParams{"Document", kParamNames, 1};

// The cast assumes the PyDocument layout, so it is valid only for objects of the Document class.
PyDocument* as_doc(PyObject* self) { return reinterpret_cast<PyDocument*>(self); }

// The Python object over a document made by `new_boxed`, which it now owns.
PyObject* adopt(PyTypeObject* type, Document* doc) noexcept {
    // Steps back kDocumentHeaderRoom bytes to the start of the allocation, where the static_assert
    // places PyDocument's header. PyObject_Init then sets the type and a reference count of one
    // without allocating, and for a heap type it also takes a reference to the type.
    auto* self = reinterpret_cast<PyObject*>(reinterpret_cast<unsigned char*>(doc) - kDocumentHeaderRoom);
    return PyObject_Init(self, type);
}

// No tp_alloc runs: the object's memory is the allocation new_boxed makes. If metadata is absent
// (a null slot) or None, the metadata map stays empty.
PyObject* document_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject* slots[2];
    if (!bind(kParams, args, kwargs, slots)) return nullptr;
    auto content = to_str("content", slots[0]);
    if (!content) return nullptr;
    Metadata metadata;
    if (slots[1] != nullptr && slots[1] != Py_None) {
        // Only a dict or a dict subclass passes PyDict_Check; any other mapping raises an argument
        // error before conversion starts.
        if (!PyDict_Check(slots[1])) {
            raise_argument_error("metadata", cannot_convert(slots[1], "PyDict"));
            return nullptr;
        }
        auto converted = dict_to_metadata(slots[1]);
        if (!converted) return nullptr;
        metadata = std::move(*converted);
    }
    return adopt(type, document_detail::new_boxed(Document(Text(*content), std::move(metadata))));
}

// The object and the native document are one allocation, so a single delete_boxed frees both. The
// type is read first because self is gone afterwards, and the decrement balances the reference
// PyObject_Init took.
void document_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    document_detail::delete_boxed(&as_doc(self)->doc);
    Py_DECREF(type);
}

// A fresh str is built on every access; nothing is cached on the object.
PyObject* content_of(const Document& doc) { return str_from_utf8(doc.content); }

PyObject* get_content(PyObject* self, void*) { return content_of(as_doc(self)->doc); }

PyObject* get_metadata(PyObject* self, void*) { return metadata_to_py(as_doc(self)->doc.metadata); }

// On any failure the Refs drop whatever was built so far, and null is returned with the error
// already set.
PyObject* to_dict(PyObject* self, PyObject*) {
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    Ref content(get_content(self, nullptr));
    if (!content || PyDict_SetItemString(dict.get(), "content", content.get()) < 0) return nullptr;
    Ref metadata(get_metadata(self, nullptr));
    if (!metadata || PyDict_SetItemString(dict.get(), "metadata", metadata.get()) < 0) return nullptr;
    return dict.release();
}

// (Document, (content, metadata)): pickle and copy rebuild an equal document from its values.
PyObject* document_reduce(PyObject* self, PyObject*) {
    Ref content(get_content(self, nullptr));
    Ref metadata(get_metadata(self, nullptr));
    // Both values are built before the check, so one test covers a failure of either; a null Ref
    // has nothing to drop.
    if (!content || !metadata) return nullptr;
    Ref args(PyTuple_Pack(2, content.get(), metadata.get()));
    if (!args) return nullptr;
    // The object's own type is returned, so copying and unpickling call that class with (content,
    // metadata) as positional arguments, which document_new accepts.
    return PyTuple_Pack(2, reinterpret_cast<PyObject*>(Py_TYPE(self)), args.get());
}

// The preview is the content up to the offset utf8::advance(content, 0, 50) returns, with each
// newline turned into a space. '...' and the byte length are always appended. For example, 5-byte
// content 'ab\ncd' that the preview covers whole gives Document(content='ab cd...', len=5).
PyObject* document_repr(PyObject* self) {
    const std::string_view content = as_doc(self)->doc.content;
    const std::size_t preview_end = utf8::advance(content, 0, 50);
    std::string text = "Document(content='";
    // The 32 extra bytes cover the fixed tail "...', len=" and ")" plus up to 20 digits of the
    // length.
    text.reserve(text.size() + preview_end + 32);
    for (std::size_t i = 0; i < preview_end; ++i) text += content[i] == '\n' ? ' ' : content[i];
    text += "...', len=" + std::to_string(content.size()) + ")";
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
}

// len() counts UTF-8 bytes, not characters, so content 'é' gives 2 while len(doc.content) is 1.
Py_ssize_t document_len(PyObject* self) { return static_cast<Py_ssize_t>(as_doc(self)->doc.content.size()); }

// Both properties have no setter, so a Document never changes after construction.
// par_chunk_docs_helper relies on this when it borrows pointers without copying.
PyGetSetDef kGetSet[] = {
    {"content", guarded<get_content>, nullptr, nullptr, nullptr},
    {"metadata", guarded<get_metadata>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef kMethods[] = {
    {"to_dict", guarded<to_dict>, METH_NOARGS, "to_dict($self)\n--\n\n"},
    {"__reduce__", guarded<document_reduce>, METH_NOARGS, "__reduce__($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>("Document(content, metadata=None)\n--\n\n"
                                  "A document chunk holding text content and metadata")},
    {Py_tp_new, reinterpret_cast<void*>(guarded<document_new>)},
    {Py_tp_dealloc, reinterpret_cast<void*>(document_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(guarded<document_repr>)},
    {Py_sq_length, reinterpret_cast<void*>(guarded<document_len>)},
    {Py_tp_getset, kGetSet},
    {Py_tp_methods, kMethods},
    {0, nullptr},
};

// No Py_TPFLAGS_BASETYPE flag is set, so the class cannot be subclassed. This keeps the exact-type
// check in par_chunk_docs_helper and the size check in use_document_type meaningful, and
// IMMUTABLETYPE stops attributes being set on the class.
PyType_Spec kSpec{"slivr.Document", sizeof(PyDocument), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, kSlots};

}  // namespace

// The type is built on the first call only, and every call returns a new reference to the same
// class. If PyType_FromSpec fails, g_document_type stays null and a later call tries again.
PyObject* create_document_type(PyObject*) {
    if (g_document_type == nullptr) {
        g_document_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kSpec));
        if (g_document_type == nullptr) return nullptr;
    }
    Py_INCREF(g_document_type);
    return reinterpret_cast<PyObject*>(g_document_type);
}

// A type is accepted when its basic size equals sizeof(PyDocument). Py_XSETREF stores a new
// reference and releases any class held before, so a call after create_document_type replaces that
// class.
bool use_document_type(PyObject* type) {
    if (!PyType_Check(type) || reinterpret_cast<PyTypeObject*>(type)->tp_basicsize != sizeof(PyDocument)) {
        PyErr_SetString(PyExc_TypeError, "slivr.Document is not the class this module was built with");
        return false;
    }
    Py_XSETREF(g_document_type, reinterpret_cast<PyTypeObject*>(Py_NewRef(type)));
    return true;
}

// A bad_alloc from new_boxed becomes MemoryError. g_document_type must already be set.
PyObject* wrap_doc(Document&& doc) {
    try {
        return adopt(g_document_type, document_detail::new_boxed(std::move(doc)));
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

// PyList_SET_ITEM steals the reference adopt returns and fills the preallocated slots. If the list
// cannot be created, the function returns before any release(i), so docs still owns every
// document.
PyObject* wrap_docs(Documents&& docs) {
    Ref list(PyList_New(static_cast<Py_ssize_t>(docs.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < docs.size(); ++i) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), adopt(g_document_type, docs.release(i)));
    }
    return list.release();
}

PyObject* wrap_lists(std::vector<Documents>&& lists) { return list_of(lists, wrap_docs); }

// The type check is exact, so an object of any other class is rejected, even one with the same
// layout. The function stops at the first such item with an argument error naming arg, and an
// empty sequence gives an empty vector.
std::optional<std::vector<const Document*>> par_chunk_docs_helper(const char* arg, PyObject* value, Ref& keep) {
    auto items = to_sequence(arg, value, keep);
    if (!items) return std::nullopt;
    std::vector<const Document*> out;
    out.reserve(items->size());
    for (PyObject* item : *items) {
        if (Py_TYPE(item) != g_document_type) {
            raise_argument_error(arg, cannot_convert(item, "Document"));
            return std::nullopt;
        }
        out.push_back(&as_doc(item)->doc);
    }
    return out;
}

}  // namespace slivr::py
