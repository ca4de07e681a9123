// The Python class PDFLoader and the module functions load_pdf and load_pdf_pages.
#pragma once

#include "python/ref.hpp"

namespace slivr::py {

// The PDFLoader class, made on the first call and the same object on every later one: a new
// reference, null with an exception set on failure.
PyObject* create_pdf_loader_type();

// load_pdf and load_pdf_pages, terminated by a null entry.
extern PyMethodDef kPdfFunctions[];

}  // namespace slivr::py
