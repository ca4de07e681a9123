/*
 * The Python TokenChunker class: build turns up to three optional constructor arguments into a
 * TokenChunker, count_tokens counts the tokens of one str with that chunker, and arguments gives
 * back the values build needs for pickle and copy. Each step that fails returns null with a Python
 * exception set.
 */
#include "chunker/token.hpp"
#include "python/classes.hpp"
#include "python/utf8_input.hpp"

namespace slivr::py {
namespace {

// The order here is the index order build reads from args: 0 is chunk_size, 1 is overlap, 2 is
// encoding.
constexpr const char* kParams[] = {"chunk_size", "overlap", "encoding"};
constexpr const char* kTextParam[] = {"text"};

// A null slot means the argument was not passed and its default applies; for example
// TokenChunker() gives 512, 50 and cl100k_base. A conversion that fails yields an empty optional,
// not zero, so an explicit 0 is still handed to with_encoding.
std::unique_ptr<Chunker> build(PyObject* const* args) {
    const auto chunk_size = args[0] ? to_u64("chunk_size", args[0]) : 512;
    if (!chunk_size) return nullptr;
    const auto overlap = args[1] ? to_u64("overlap", args[1]) : 50;
    if (!overlap) return nullptr;
    const auto name = args[2] ? to_str("encoding", args[2]) : std::string_view("cl100k_base");
    if (!name) return nullptr;
    const auto encoding = token_encoding_from_name(*name);
    if (!encoding) {
        PyErr_SetString(PyExc_ValueError, encoding.error().c_str());
        return nullptr;
    }
    auto chunker = TokenChunker::with_encoding(*chunk_size, *overlap, *encoding);
    if (!chunker) {
        raise_error(chunker.error());
        return nullptr;
    }
    return std::make_unique<TokenChunker>(std::move(*chunker));
}

PyObject* count_tokens(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* arg = nullptr;
    if (!bind({"count_tokens", kTextParam, 1}, args, nargs, kwnames, &arg)) return nullptr;
    // When native gives null, the text is not converted and the call returns null.
    const Chunker* chunker = native(self);
    // Holds any transcoded bytes of the text until count_tokens has returned, so the view stays
    // valid.
    Utf8Input input;
    const auto text = chunker ? to_str("text", arg, input) : std::nullopt;
    if (!text) return nullptr;
    return PyLong_FromSize_t(static_cast<const TokenChunker*>(chunker)->count_tokens(*text));
}

PyMethodDef kMethods[] = {
    {"count_tokens", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(guarded<count_tokens>)),
     METH_FASTCALL | METH_KEYWORDS, "count_tokens($self, text)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The canonical encoding name is reported rather than the one the caller typed, so rebuilding from
// these values selects the same encoding.
PyObject* arguments(const Chunker& chunker) {
    const auto& c = static_cast<const TokenChunker&>(chunker);
    return reduce_args(c.chunk_size, c.overlap, tokenizer::canonical_name(c.encoding));
}

}  // namespace

const ChunkerClass kTokenChunkerClass{"TokenChunker",
                                      "(chunk_size=512, overlap=50, encoding=\"cl100k_base\")",
                                      {"TokenChunker", kParams, 0},
                                      build,
                                      kMethods,
                                      arguments};

}  // namespace slivr::py
