// The Python class Document, which owns one native document.
#pragma once

#include "python/ref.hpp"
#include "structures/document.hpp"

#include <cstddef>
#include <optional>
#include <vector>

namespace slivr::py {

// A Python Document is laid over the allocation of a native document that `Documents` made: the
// object header fills the room left in front of the document (see kDocumentHeaderRoom), so a
// result becomes Python objects without moving a document. Every Document is made this way and
// freed by the native side.
struct PyDocument {
    PyObject_HEAD
    Document doc;
};
static_assert(offsetof(PyDocument, doc) == kDocumentHeaderRoom,
              "the Python object header must fit the room native documents leave in front of them");

// Creates the Document class (once per process).
PyObject* create_document_type(PyObject* module);
// Makes results of `type`, the Document class another module of the package created (a module
// built from the same sources, so its objects have this layout); false with TypeError set when
// `type` is not such a class.
bool use_document_type(PyObject* type);

// A new Python Document that takes over `doc` without copying it.
PyObject* wrap_doc(Document&& doc);
// A new list of Python Documents taking over `docs`, in order.
PyObject* wrap_docs(Documents&& docs);
// A new list of such lists, one per native list, in order.
PyObject* wrap_lists(std::vector<Documents>&& lists);

// The native documents of a sequence of Python Documents. The pointers borrow from the Python
// objects, which `keep` holds alive; Documents never change, so no copy is needed.
std::optional<std::vector<const Document*>> par_chunk_docs_helper(const char* arg, PyObject* value, Ref& keep);

}  // namespace slivr::py
