#include "python/extra/positioned.hpp"

#include <string_view>

#include "python/chunker_type.hpp"

namespace slivr::py {
namespace {

// Whether `type` is a class of the module named `module_name` (only slivr's chunker classes
// qualify: they are the attributes of those modules under their own names).
bool is_class_of(PyTypeObject* type, const char* module_name) {
    Ref module(PyImport_GetModule(Ref(PyUnicode_FromString(module_name)).get()));
    if (!module) {
        PyErr_Clear();
        return false;
    }
    Ref attribute(PyObject_GetAttrString(module.get(), type->tp_name + std::string_view(type->tp_name).rfind('.') + 1));
    if (!attribute) PyErr_Clear();
    return attribute.get() == reinterpret_cast<PyObject*>(type);
}

}  // namespace

std::optional<std::shared_ptr<const HeldChunker>> hold_chunker(const char* name, PyObject* arg) {
    PyTypeObject* type = Py_TYPE(arg);
    const std::string_view qualified = type->tp_name;
    const bool ours = type->tp_basicsize == sizeof(PyChunker) &&
                      ((qualified.starts_with("slivr.extra.") && is_class_of(type, "slivr.extra")) ||
                       (qualified.starts_with("slivr.") && qualified.find('.', 6) == std::string_view::npos &&
                        is_class_of(type, "slivr")));
    if (!ours) {
        PyErr_Format(PyExc_TypeError, "%s must be a slivr chunker, not %.100s", name, type->tp_name);
        return std::nullopt;
    }
    // Both modules are built from the same sources, so their chunker objects share one layout.
    const Chunker* native_chunker = native(arg);
    if (native_chunker == nullptr) return std::nullopt;
    return std::make_shared<const HeldChunker>(HeldChunker{Ref::borrow(arg), native_chunker});
}

PositionedChunker::~PositionedChunker() = default;

Result<Documents> PositionedChunker::chunk_with_spans(std::string_view text, std::vector<Span>& spans) const {
    return inner_->native->chunk_with_spans(text, spans);
}

Result<Documents> PositionedChunker::chunk(std::string_view text) const {
    std::vector<Span> spans;
    auto docs = inner_->native->chunk_with_spans(text, spans);
    if (!docs) return docs;
    spans_to_char_indexes(text, spans);
    for (std::size_t i = 0; i < docs->size(); ++i) {
        Metadata& m = (*docs)[i].metadata;
        m.set("start_index", Json::count(spans[i].start));
        m.set("end_index", Json::count(spans[i].end));
    }
    return docs;
}

}  // namespace slivr::py
