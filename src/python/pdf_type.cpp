#include "python/pdf_type.hpp"

#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loader/pdf.hpp"
#include "python/document_type.hpp"
#include "python/methods.hpp"

namespace slivr::py {
namespace {

struct PyPdfLoader {
    PyObject_HEAD
    PDFLoader loader;
};

const PDFLoader kModuleLoader;

std::string real_path(const char* path) {
    char* resolved = ::realpath(path, nullptr);
    if (resolved == nullptr) return {};
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// The entries of sys.path a library may come from: absolute folders other than the working
// directory. The working directory is on sys.path for `python -c` and the interactive prompt, and
// a file there must not be able to put its own code into the process as the reader.
Ref trusted_search_path() {
    PyObject* path = PySys_GetObject("path");  // borrowed
    Ref out(PyList_New(0));
    Ref iter(out && path != nullptr ? PyObject_GetIter(path) : nullptr);
    if (!iter) return {};
    const std::string cwd = real_path(".");
    while (Ref entry{PyIter_Next(iter.get())}) {
        Ref encoded(PyUnicode_Check(entry.get()) ? PyUnicode_EncodeFSDefault(entry.get()) : nullptr);
        if (!encoded) {
            PyErr_Clear();
            continue;
        }
        const char* folder = PyBytes_AS_STRING(encoded.get());  // inside `encoded`, alive until the next entry
        const std::string real = real_path(folder);
        if (folder[0] != '/' || real.empty() || real == cwd) continue;
        if (PyList_Append(out.get(), entry.get()) != 0) return {};
    }
    return PyErr_Occurred() != nullptr ? Ref() : std::move(out);
}

// Where the installed pypdfium2 distribution keeps libpdfium.so. The distribution is located, not
// imported: importing it would start a second user of the library through ctypes for nothing.
std::vector<std::string> reader_candidates() {
    std::vector<std::string> out;
    Ref search_path = trusted_search_path();
    Ref metadata(search_path ? PyImport_ImportModule("importlib.metadata") : nullptr);
    Ref find(metadata ? PyObject_GetAttrString(metadata.get(), "distributions") : nullptr);
    Ref no_args(PyTuple_New(0));
    Ref kwargs(find && no_args ? Py_BuildValue("{s:s,s:O}", "name", "pypdfium2", "path", search_path.get()) : nullptr);
    Ref found(kwargs ? PyObject_Call(find.get(), no_args.get(), kwargs.get()) : nullptr);
    Ref iter(found ? PyObject_GetIter(found.get()) : nullptr);
    while (iter) {
        Ref distribution(PyIter_Next(iter.get()));
        if (!distribution) break;
        Ref file(PyObject_CallMethod(distribution.get(), "locate_file", "s", "pypdfium2_raw/libpdfium.so"));
        Ref name(file ? PyOS_FSPath(file.get()) : nullptr);
        Ref encoded(name && PyUnicode_Check(name.get()) ? PyUnicode_EncodeFSDefault(name.get()) : nullptr);
        if (encoded) out.emplace_back(PyBytes_AS_STRING(encoded.get()));
        PyErr_Clear();
    }
    // A distribution that is missing or cannot be located is reported as a missing reader library.
    PyErr_Clear();
    return out;
}

bool ensure_reader() {
    if (pdf_reader_loaded()) return true;
    auto loaded = load_pdf_reader(reader_candidates());
    if (!loaded) raise_error(loaded.error());
    return loaded.has_value();
}

const PDFLoader* loader_of(PyObject* self) { return &reinterpret_cast<PyPdfLoader*>(self)->loader; }
const PDFLoader* module_loader(PyObject*) { return &kModuleLoader; }

using OnLoader = Receiver<PDFLoader, loader_of>;
using OnModuleLoader = Receiver<PDFLoader, module_loader, false>;

// A path, once the reader is available.
struct PathArg {
    static constexpr Literal name{"path"};
    std::optional<std::string_view> operator()(PyObject* value) {
        auto path = to_str(name.c_str(), value);
        if (!path || !ensure_reader()) return std::nullopt;
        return path;
    }
};

// The bytes of a PDF, once the reader is available.
struct BytesArg {
    static constexpr Literal name{"bytes"};
    std::optional<std::string_view> operator()(PyObject* value) {
        if (!PyBytes_Check(value)) {
            raise_argument_error(name.c_str(), cannot_convert(value, "PyBytes"));
            return std::nullopt;
        }
        if (!ensure_reader()) return std::nullopt;
        // A view into the bytes object's own buffer: bytes never change, and the caller holds the
        // object until the method returns.
        return std::string_view(PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value)));
    }
};

PyObject* text_to_py(std::string&& text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
}

PyObject* pdf_loader_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    PyObject* unused = nullptr;
    if (!bind({"PDFLoader", {}, 0}, args, kwargs, &unused)) return nullptr;
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    new (&reinterpret_cast<PyPdfLoader*>(self)->loader) PDFLoader();
    return self;
}

void pdf_loader_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<PyPdfLoader*>(self)->loader.~PDFLoader();
    type->tp_free(self);
    Py_DECREF(type);
}

// (PDFLoader, ()): the loader has no state, so pickle and copy just build a new one.
PyObject* pdf_loader_reduce(PyObject* self, PyObject*) {
    return Py_BuildValue("(O())", reinterpret_cast<PyObject*>(Py_TYPE(self)));
}

PyMethodDef kMethods[] = {
    kOneArgument<"load", OnLoader, PathArg, &PDFLoader::load_from_file, text_to_py>.def(),
    kOneArgument<"load_from_file", OnLoader, PathArg, &PDFLoader::load_from_file, text_to_py>.def(),
    kOneArgument<"load_from_bytes", OnLoader, BytesArg, &PDFLoader::load_from_bytes, text_to_py>.def(),
    kOneArgument<"load_document", OnLoader, PathArg, &PDFLoader::load_document, wrap_doc>.def(),
    kOneArgument<"load_document_from_bytes", OnLoader, BytesArg, &PDFLoader::load_document_from_bytes, wrap_doc>.def(),
    kOneArgument<"load_pages", OnLoader, PathArg, &PDFLoader::load_pages_from_file, wrap_docs>.def(),
    kOneArgument<"load_pages_from_file", OnLoader, PathArg, &PDFLoader::load_pages_from_file, wrap_docs>.def(),
    kOneArgument<"load_pages_from_bytes", OnLoader, BytesArg, &PDFLoader::load_pages_from_bytes, wrap_docs>.def(),
    {"__reduce__", guarded<pdf_loader_reduce>, METH_NOARGS, "__reduce__($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>("PDFLoader()\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(pdf_loader_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(pdf_loader_dealloc)},
    {Py_tp_methods, kMethods},
    {0, nullptr},
};

PyType_Spec kSpec{"slivr.PDFLoader", sizeof(PyPdfLoader), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, kSlots};

}  // namespace

PyMethodDef kPdfFunctions[] = {
    kOneArgument<"load_pdf", OnModuleLoader, PathArg, &PDFLoader::load_from_file, text_to_py>.def(),
    kOneArgument<"load_pdf_pages", OnModuleLoader, PathArg, &PDFLoader::load_pages_from_file, wrap_docs>.def(),
    {nullptr, nullptr, 0, nullptr},
};

// Made once: every module object of the process shares the class.
PyObject* create_pdf_loader_type() {
    static PyObject* type = nullptr;
    if (type == nullptr) type = PyType_FromSpec(&kSpec);
    return Py_XNewRef(type);
}

}  // namespace slivr::py
