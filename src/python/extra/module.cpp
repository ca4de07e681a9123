// slivr._extra: chunkers beyond the core module `slivr`, on the same native core and the same
// binding helpers. Budgets counted by a length function (characters, tokens of a published
// encoding or model, any Python callable), semantic breakpoints from the caller's own embeddings,
// and calls that release the interpreter lock while the native work runs, so that other threads
// and an event loop keep going. Results are documents of the `slivr.Document` class itself.
#include <string>

#include "chunker/balanced.hpp"
#include "chunker/code.hpp"
#include "chunker/contextual.hpp"
#include "chunker/hierarchical.hpp"
#include "chunker/html.hpp"
#include "chunker/markdown.hpp"
#include "chunker/recursive.hpp"
#include "chunker/semantic.hpp"
#include "python/chunker_type.hpp"
#include "python/classes.hpp"
#include "python/document_type.hpp"
#include "python/extra/callbacks.hpp"
#include "python/extra/positioned.hpp"
#include "python/extra/released.hpp"
#include "python/package.hpp"
#include "tokenizer/models.hpp"

namespace slivr::py {
namespace {

// Written while the module loads and read by constructors, both under the interpreter lock.
std::string g_vocabulary_directory;

// "bytes" (the byte count of the core chunkers, exactly), "characters", the name of a
// published encoding or of a model that uses one (tokens), or a callable len_fn(str) -> int.
struct LengthKind {
    using Value = LengthFunctionPtr;
    using Default = std::nullptr_t;  // no length function: bytes

    // A str is matched in order: "bytes" gives a null pointer, "characters" the character length,
    // and anything else is looked up as a model or encoding name; an unknown name raises
    // ValueError listing the known ones. Because the str check comes first, a callable str
    // subclass still counts as a name. Any other callable is wrapped in a PythonLength.
    static std::optional<Value> convert(const char* name, PyObject* arg) {
        if (!PyUnicode_Check(arg)) {
            if (PyCallable_Check(arg)) return std::make_shared<const PythonLength>(arg);
            PyErr_Format(PyExc_TypeError, "%s must be a str or a callable, not %.100s", name, Py_TYPE(arg)->tp_name);
            return std::nullopt;
        }
        const auto text = to_str(name, arg);
        if (!text) return std::nullopt;
        if (*text == "bytes") return LengthFunctionPtr();
        if (*text == "characters") return character_length();
        const auto encoding = tokenizer::encoding_for_model(*text);
        if (!encoding) {
            PyErr_Format(PyExc_ValueError, "unknown length %R: use \"bytes\", \"characters\", a callable, or one of: %s",
                         arg, tokenizer::known_model_names().c_str());
            return std::nullopt;
        }
        // The vocabulary is looked up in g_vocabulary_directory, which exec_module sets before any
        // class exists.
        auto tokenizer = tokenizer::BpeTokenizer::shared(*encoding, g_vocabulary_directory);
        if (!tokenizer) {
            raise_error(tokenizer.error());
            return std::nullopt;
        }
        return token_length(std::move(*tokenizer));
    }
    static std::string show(Default) { return TextKind::show("bytes"); }
    // Gives back what convert took: null shows "bytes", a PythonLength returns its own callable,
    // and other functions return their name().
    static PyObject* to_py(const LengthFunctionPtr& length) {
        if (!length) return TextKind::to_py("bytes");
        // dynamic_cast is needed because the pointer may hold any LengthFunction, not only a
        // PythonLength.
        if (auto* python = dynamic_cast<const PythonLength*>(length.get())) return Py_NewRef(python->callable());
        return TextKind::to_py(length->name());
    }
};

// Every chunker with a length budget uses this one row, so "length" converts and shows the same
// way in each class.
template <typename Get>
constexpr auto length_row(Get get) {
    return Param<LengthKind, Get>{"length", nullptr, get};
}

// An object with an `encode(list[str])` method (a sentence-transformers model, which is itself
// callable, but as a network module on prepared features), or else a callable embed(list[str]).
struct EmbedKind {
    using Value = std::shared_ptr<const Embedder>;
    using Default = std::nullptr_t;
    // An encode attribute that exists and is callable wins over calling the object itself. Any
    // error from looking up encode is cleared before falling back. The result always has the
    // default batch size; the SemanticChunker constructor below rebuilds it with its own
    // batch_size.
    static std::optional<Value> convert(const char* name, PyObject* arg) {
        Ref callable(PyObject_GetAttrString(arg, "encode"));
        if (!callable || !PyCallable_Check(callable.get())) {
            PyErr_Clear();
            if (!PyCallable_Check(arg)) {
                PyErr_Format(PyExc_TypeError, "%s must be a callable or have an encode method, not %.100s", name,
                             Py_TYPE(arg)->tp_name);
                return std::nullopt;
            }
            callable = Ref::borrow(arg);
        }
        return std::make_shared<const PythonEmbedder>(callable.get(), PythonEmbedder::kDefaultBatchSize);
    }
    static std::string show(Default) { return ""; }
    // The static_cast relies on every embedder here being a PythonEmbedder. When convert took an
    // encode method, that method is returned, not the object it came from.
    static PyObject* to_py(const std::shared_ptr<const Embedder>& embedder) {
        return Py_NewRef(static_cast<const PythonEmbedder&>(*embedder).callable());
    }
};

using Recursive = RecursiveChunker;

// When separators is None, RecursiveChunker's own default list is kept.
constexpr auto kRecursiveChunker = chunker_class(
    "RecursiveChunker",
    [](std::uint64_t chunk_size, std::uint64_t overlap, std::optional<std::vector<std::string>> separators,
       LengthFunctionPtr length) {
        Recursive chunker;
        chunker.chunk_size = chunk_size;
        chunker.overlap = overlap;
        if (separators) chunker.separators = std::move(*separators);
        chunker.length = std::move(length);
        return chunker;
    },
    size("chunk_size", Recursive::kDefaultChunkSize, &Recursive::chunk_size),
    size("overlap", Recursive::kDefaultOverlap, &Recursive::overlap),
    optional_texts("separators", &Recursive::separators),
    length_row(&Recursive::length));

// The Markdown, code and HTML chunkers take their sizes in the constructor and the length function
// afterwards through use_length.
constexpr auto kMarkdownChunker = chunker_class(
    "MarkdownChunker",
    [](std::uint64_t chunk_size, std::uint64_t overlap, LengthFunctionPtr length) {
        MarkdownChunker chunker(chunk_size, overlap);
        chunker.use_length(std::move(length));
        return chunker;
    },
    size("chunk_size", MarkdownChunker::kDefaultChunkSize, &MarkdownChunker::chunk_size),
    size("overlap", MarkdownChunker::kDefaultOverlap, &MarkdownChunker::overlap),
    length_row(&MarkdownChunker::length));

constexpr auto kCodeChunker = chunker_class(
    "CodeChunker",
    [](CodeLanguage language, std::uint64_t chunk_size, std::uint64_t overlap, LengthFunctionPtr length) {
        CodeChunker chunker(language, chunk_size, overlap);
        chunker.use_length(std::move(length));
        return chunker;
    },
    choice<code_language_from_name, language_name>("language", CodeLanguage::Rust, &CodeChunker::language),
    size("chunk_size", CodeChunker::kDefaultChunkSize, &CodeChunker::chunk_size),
    size("overlap", CodeChunker::kDefaultOverlap, &CodeChunker::overlap),
    length_row(&CodeChunker::length));

constexpr auto kHtmlChunker = chunker_class(
    "HtmlChunker",
    [](std::uint64_t chunk_size, std::uint64_t overlap, LengthFunctionPtr length) {
        HtmlChunker chunker(chunk_size, overlap);
        chunker.use_length(std::move(length));
        return chunker;
    },
    size("chunk_size", HtmlChunker::kDefaultChunkSize, &HtmlChunker::chunk_size),
    size("overlap", HtmlChunker::kDefaultOverlap, &HtmlChunker::overlap),
    length_row(&HtmlChunker::length));

constexpr auto kHierarchicalChunker = chunker_class(
    "HierarchicalChunker",
    [](std::uint64_t parent_size, std::uint64_t parent_overlap, std::uint64_t child_size, std::uint64_t child_overlap,
       bool include_parents, LengthFunctionPtr length) -> Result<HierarchicalChunker> {
        auto chunker = HierarchicalChunker::with_sizes(parent_size, parent_overlap, child_size, child_overlap);
        // If with_sizes rejects the sizes, its failed Result is returned as is, so only a valid
        // chunker gets include_parents and length.
        if (!chunker) return chunker;
        return std::move(*chunker).with_include_parents(include_parents).with_length(std::move(length));
    },
    size("parent_size", 2000, &HierarchicalChunker::parent_size),
    size("parent_overlap", 200, &HierarchicalChunker::parent_overlap),
    size("child_size", 400, &HierarchicalChunker::child_size),
    size("child_overlap", 50, &HierarchicalChunker::child_overlap),
    flag("include_parents", HierarchicalChunker::kDefaultIncludeParents, &HierarchicalChunker::include_parents),
    length_row(&HierarchicalChunker::length));

// Only the extractive context generator is built. max_context_chars is therefore read back from
// that generator, and the sizes and length from the recursive base.
constexpr auto kContextualChunker = chunker_class(
    "ContextualChunker",
    [](std::uint64_t chunk_size, std::uint64_t overlap, std::uint64_t max_context_chars, LengthFunctionPtr length) {
        return ContextualChunker::extractive(chunk_size, overlap, max_context_chars, std::move(length));
    },
    size("chunk_size", Recursive::kDefaultChunkSize,
         [](const ContextualChunker& c) { return c.recursive_base().chunk_size; }),
    size("overlap", Recursive::kDefaultOverlap, [](const ContextualChunker& c) { return c.recursive_base().overlap; }),
    size("max_context_chars", ExtractiveContextGenerator::kDefaultMaxContextChars,
         [](const ContextualChunker& c) { return c.extractive_generator().max_context_chars; }),
    length_row([](const ContextualChunker& c) -> const LengthFunctionPtr& { return c.recursive_base().length; }));

// The static_cast holds because every SemanticChunker made here receives a PythonEmbedder from the
// constructor below.
const PythonEmbedder& embedder_of(const SemanticChunker& c) { return static_cast<const PythonEmbedder&>(*c.embedder); }

constexpr auto kSemanticChunker = chunker_class(
    "SemanticChunker",
    [](std::shared_ptr<const Embedder> embed, float percentile, std::uint64_t min_size, std::uint64_t max_size,
       std::uint64_t batch_size) {
        // The embedder EmbedKind built is used only for its callable. A new one is made with
        // batch_size, and a batch_size of 0 becomes 1 in PythonEmbedder.
        auto* python = static_cast<const PythonEmbedder*>(embed.get());
        auto batched = std::make_shared<const PythonEmbedder>(python->callable(), batch_size);
        return SemanticChunker(Threshold::percentile(percentile), std::move(batched), min_size, max_size);
    },
    Param<EmbedKind, decltype(&SemanticChunker::embedder)>{"embed", nullptr, &SemanticChunker::embedder, true},
    real32("percentile", 90.0f, [](const SemanticChunker& c) { return c.threshold.parameter; }),
    size("min_size", 100, &SemanticChunker::min_size),
    size("max_size", 2000, &SemanticChunker::max_size),
    size("batch_size", PythonEmbedder::kDefaultBatchSize,
         [](const SemanticChunker& c) -> std::uint64_t { return embedder_of(c).batch_size(); }));

// The checks happen here: chunk_size 100 with overlap 100 fails, while overlap 99 is accepted.
constexpr auto kBalancedChunker = chunker_class(
    "BalancedChunker",
    [](std::uint64_t chunk_size, std::uint64_t overlap, LengthFunctionPtr length) -> Result<BalancedChunker> {
        if (chunk_size == 0) return fail(SlivrError::invalid_chunk_size(0));
        if (overlap >= chunk_size) return fail(SlivrError::invalid_chunk_overlap(chunk_size, overlap));
        return BalancedChunker(chunk_size, overlap, std::move(length));
    },
    size("chunk_size", 1000, &BalancedChunker::chunk_size),
    size("overlap", 0, &BalancedChunker::overlap),
    length_row(&BalancedChunker::length));

// Any chunker object of slivr or slivr.extra.
struct ChunkerKind {
    using Value = std::shared_ptr<const HeldChunker>;
    using Default = std::nullptr_t;
    // to_py returns the very object that was held, not a copy.
    static std::optional<Value> convert(const char* name, PyObject* arg) { return hold_chunker(name, arg); }
    static std::string show(Default) { return ""; }
    static PyObject* to_py(const Value& held) { return Py_NewRef(held->object.get()); }
};

// Wraps any chunker object that ChunkerKind accepts; the "chunker" argument has no default.
constexpr auto kPositioned = chunker_class(
    "Positioned", [](std::shared_ptr<const HeldChunker> inner) { return PositionedChunker(std::move(inner)); },
    Param<ChunkerKind, decltype(&PositionedChunker::inner)>{"chunker", nullptr, &PositionedChunker::inner, true});

// Every class is instantiated with kReleasedMethods under the module name "slivr.extra".
template <const auto& D>
constexpr ClassEntry entry() {
    return {D.name, ChunkerType<D, kReleasedMethods, "slivr.extra">::create};
}

const ClassEntry kClasses[] = {
    entry<kRecursiveChunker>(), entry<kMarkdownChunker>(), entry<kCodeChunker>(),
    entry<kHtmlChunker>(),      entry<kHierarchicalChunker>(), entry<kContextualChunker>(),
    entry<kSemanticChunker>(),  entry<kBalancedChunker>(),     entry<kPositioned>(),
};

// Takes ownership of object, which is null with an error set if creation failed.
// PyModule_AddObjectRef adds its own reference, so the Ref drops the creator's reference in every
// case.
bool add(PyObject* module, const char* name, PyObject* object) {
    Ref owned(object);
    return owned && PyModule_AddObjectRef(module, name, owned.get()) == 0;
}

// Order matters. The Document class must be adopted before any result is wrapped, and the
// vocabulary folder must be set before any constructor converts a length name. Any failing step
// returns -1 with the error set, and classes already added stay on the module.
int exec_module(PyObject* module) {
    // Results are made of the core module's Document class; importing it also gives the
    // vocabulary folder it found.
    Ref core(PyImport_ImportModule("slivr"));
    if (!core) return -1;
    Ref document(PyObject_GetAttrString(core.get(), "Document"));
    if (!document || !use_document_type(document.get())) return -1;
    g_vocabulary_directory = vocabulary_folder_of(core.get());
    for (const ClassEntry& cls : kClasses) {
        if (!add(module, cls.name, cls.create())) return -1;
    }
    return 0;
}

// Multi-phase initialisation: PyInit__extra only returns the definition, and exec_module runs once
// the module object exists.
PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(guarded<exec_module>)},
    {0, nullptr},
};

// m_size is 0, so there is no per-module state; the loaded Document class and the vocabulary
// folder live in process-wide variables instead.
PyModuleDef kModule{
    PyModuleDef_HEAD_INIT, "slivr._extra",
    "Chunkers beyond the core module: budgets by length function, caller embeddings, calls that release the "
    "interpreter lock.",
    0, nullptr, kSlots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace slivr::py

PyMODINIT_FUNC PyInit__extra() { return PyModuleDef_Init(&slivr::py::kModule); }
