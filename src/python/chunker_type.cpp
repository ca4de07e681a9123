#include "python/chunker_type.hpp"

#include "python/document_type.hpp"

namespace slivr::py {
namespace {

// Batch calls stop when a signal handler raises: the interpreter lock stays held while native code
// runs, so this is the only place where Ctrl-C can take effect during a long call.
bool no_pending_exception() { return PyErr_CheckSignals() == 0; }

const parallel::KeepGoing kUntilSignalled = no_pending_exception;

using Batch = BatchCalls<kUntilSignalled>;
using OnAnyChunker = OnChunker<Chunker>;

}  // namespace

const std::array<FastMethod, kCommonMethodCount> kCommonMethods{
    kOneArgument<"chunk", OnAnyChunker, TextArg, &Chunker::chunk, wrap_docs>,
    kOneArgument<"chunk_documents", OnAnyChunker, DocsArg, Batch::chunk_documents, wrap_docs>,
    kOneArgument<"par_chunk_texts", OnAnyChunker, TextsArg, Batch::par_chunk_texts, wrap_lists>,
    kOneArgument<"par_chunk_documents", OnAnyChunker, DocsArg, Batch::par_chunk_documents, wrap_docs>,
};

const Chunker* native(PyObject* self) {
    const Chunker* chunker = reinterpret_cast<PyChunker*>(self)->chunker;
    if (chunker == nullptr) {
        PyErr_Format(PyExc_TypeError, "%s object was not initialized by its constructor", Py_TYPE(self)->tp_name);
    }
    return chunker;
}

void chunker_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete reinterpret_cast<PyChunker*>(self)->chunker;
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* new_chunker_object(PyTypeObject* type, std::unique_ptr<Chunker> chunker) {
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    reinterpret_cast<PyChunker*>(self)->chunker = chunker.release();
    return self;
}

PyObject* create_chunker_type(const char* qualified_name, const std::string& doc, newfunc tp_new,
                              vectorcallfunc vectorcall, PyMethodDef* methods) {
    // The interpreter copies the docstring; the type description and its slots are read only here.
    PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(doc.c_str())},
        {Py_tp_new, reinterpret_cast<void*>(tp_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(chunker_dealloc)},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    PyType_Spec description{qualified_name, sizeof(PyChunker), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
    PyObject* type = PyType_FromSpec(&description);
    if (type != nullptr) reinterpret_cast<PyTypeObject*>(type)->tp_vectorcall = vectorcall;
    return type;
}

}  // namespace slivr::py
