// Where the package keeps its data, found from a module of the package.
#pragma once

#include "python/ref.hpp"

#include <string>

namespace slivr::py {

// The folder `vocab` beside the file of `module`, made absolute; empty when the module has no file
// (building a tokenizer then reports the missing vocabulary).
std::string vocabulary_folder_of(PyObject* module);

}  // namespace slivr::py
