#include "python/package.hpp"

#include <climits>
#include <cstdlib>

namespace slivr::py {

std::string vocabulary_folder_of(PyObject* module) {
    Ref file(PyModule_GetFilenameObject(module));
    Ref encoded(file ? PyUnicode_EncodeFSDefault(file.get()) : nullptr);
    if (!encoded) {
        PyErr_Clear();
        return {};
    }
    std::string folder = PyBytes_AS_STRING(encoded.get());  // a file name holds no NUL
    folder.resize(folder.rfind('/') + 1);                   // no '/' leaves nothing: npos + 1 is 0
    folder += "vocab";
    // Absolute, so that a later change of the working directory does not lose it.
    char resolved[PATH_MAX];
    return ::realpath(folder.c_str(), resolved) != nullptr ? std::string(resolved) : folder;
}

}  // namespace slivr::py
