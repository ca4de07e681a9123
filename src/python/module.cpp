// Module initialisation in two phases (PEP 489): the import system makes the module object from
// what it found on the path, setting `__file__`, and `exec_module` then registers the classes and functions in a
// fixed order.
//
// The classes and functions are made once per process, and every module object of the process
// holds the same ones, as with single-phase initialisation. A second import of the module (after
// removing it from sys.modules, or in another interpreter) therefore gives the classes that
// earlier objects and pickles refer to, and the Document class that every result is made of stays
// one class. For the same reason the module keeps no per-module state, and it declares no support
// for interpreters with their own lock.
#include <string>
#include <vector>

#include "python/classes.hpp"
#include "python/document_type.hpp"
#include "python/package.hpp"
#include "python/pdf_type.hpp"

namespace slivr::py {
namespace {

// Written while the module loads and read by constructors, both under the interpreter lock.
std::string g_vocabulary_directory;

// The vocabularies travel inside the package, in `vocab/` beside the module's own file. Without a
// `__file__` the folder stays unknown, and building a TokenChunker reports the missing files.
void find_vocabulary(PyObject* module) { g_vocabulary_directory = vocabulary_folder_of(module); }

bool add(PyObject* module, const char* name, PyObject* object) {
    Ref owned(object);
    return owned && PyModule_AddObjectRef(module, name, owned.get()) == 0;
}

bool add_functions(PyObject* module) {
    static std::vector<PyObject*> functions;  // never released, like the classes
    if (functions.empty()) {
        Ref name(PyModule_GetNameObject(module));
        std::vector<Ref> made;
        for (PyMethodDef* def = kPdfFunctions; name && def->ml_name != nullptr; ++def) {
            made.emplace_back(PyCFunction_NewEx(def, module, name.get()));
            if (!made.back()) return false;
        }
        if (!name) return false;
        for (Ref& function : made) functions.push_back(function.release());
    }
    for (std::size_t i = 0; i < functions.size(); ++i) {
        if (!add(module, kPdfFunctions[i].ml_name, Py_NewRef(functions[i]))) return false;
    }
    return true;
}

int exec_module(PyObject* module) {
    find_vocabulary(module);
    if (!add(module, "Document", create_document_type(module))) return -1;
    for (const ClassEntry& cls : kChunkerClasses) {
        if (!add(module, cls.name, cls.create())) return -1;
    }
    if (!add(module, "PDFLoader", create_pdf_loader_type())) return -1;
    return add_functions(module) ? 0 : -1;
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(guarded<exec_module>)},
    {0, nullptr},
};

// A state size of 0 rather than -1: the interpreter then marks the module as executed, and
// importlib.reload() leaves it as it is.
PyModuleDef kModule{
    PyModuleDef_HEAD_INIT, "slivr", "The `slivr` Python native extension module", 0, nullptr, kSlots,
    nullptr,               nullptr, nullptr,
};

}  // namespace

const std::string& vocabulary_directory() { return g_vocabulary_directory; }

}  // namespace slivr::py

PyMODINIT_FUNC PyInit_slivr() { return PyModuleDef_Init(&slivr::py::kModule); }
