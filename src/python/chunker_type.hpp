// One generic way to declare a Python chunker class: its name, one row per constructor parameter,
// the native constructor call and any methods of its own. The four common methods (chunk,
// chunk_documents, par_chunk_texts, par_chunk_documents) and __reduce__ are supplied here.
//
//     constexpr auto kWordChunker = chunker_class(
//         "WordChunker", construct<WordChunker>,
//         size("chunk_size", 200, &WordChunker::chunk_size),
//         size("overlap", 20, &WordChunker::overlap));
//
// and `ChunkerType<kWordChunker>::create` makes the class.
#pragma once

#include "chunker/base.hpp"
#include "python/document_type.hpp"
#include "python/methods.hpp"
#include "python/params.hpp"

#include <array>
#include <memory>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace slivr::py {

struct PyChunker {
    PyObject_HEAD
    Chunker* chunker;  // owned
};

// The native chunker of a chunker object, or null with TypeError set for an object that its
// constructor did not make (the classes are immutable, so this takes a native-level trick).
const Chunker* native(PyObject* self);

template <typename C>
const C* native_as(PyObject* self) {
    // Each class's constructor is the only maker of its objects, and it stores a `C`.
    return static_cast<const C*>(native(self));
}

// A chunker method works on the native chunker of `self`, seen as a `C`.
template <typename C>
using OnChunker = Receiver<C, native_as<C>>;

// The native constructor call of a class whose constructor takes the arguments as they are.
template <typename C>
inline constexpr auto construct = [](auto... values) { return C(std::move(values)...); };

// What a native constructor call makes: a chunker, or a Result holding one.
template <typename T>
struct Unwrapped {
    using type = T;
};
template <typename T>
struct Unwrapped<Result<T>> {
    using type = T;
};

template <typename Make, std::size_t K, typename... Rows>
struct ChunkerClass {
    using Native = typename Unwrapped<std::invoke_result_t<Make, typename Rows::Kind::Value...>>::type;

    const char* name;
    Make make;
    ParamList<Rows...> params;
    std::array<FastMethod, K> methods;
};

template <typename Make, ParamRow... Rows>
consteval ChunkerClass<Make, 0, Rows...> chunker_class(const char* name, Make make, Rows... rows) {
    return {name, make, ParamList<Rows...>(name, rows...), {}};
}

template <std::size_t K, typename Make, ParamRow... Rows>
consteval ChunkerClass<Make, K, Rows...> chunker_class(const char* name, const std::array<FastMethod, K>& methods,
                                                       Make make, Rows... rows) {
    return {name, make, ParamList<Rows...>(name, rows...), methods};
}

// A sequence of Documents, as pointers to their native documents (borrowed from the objects,
// which `keep` holds alive).
struct DocsArg {
    static constexpr Literal name{"docs"};
    std::optional<std::vector<const Document*>> operator()(PyObject* value) {
        return par_chunk_docs_helper(name.c_str(), value, keep);
    }
    Ref keep;
};

// The native calls of the three batch methods, asking `Keep` between documents and while they
// wait for the pool whether to go on.
template <const parallel::KeepGoing& Keep>
struct BatchCalls {
    static Result<Documents> chunk_documents(const Chunker& chunker, std::vector<const Document*> docs) {
        return chunker.chunk_documents(docs, Keep);
    }
    static Result<std::vector<Documents>> par_chunk_texts(const Chunker& chunker, std::vector<std::string_view> texts) {
        return chunker.par_chunk_texts(texts, Keep);
    }
    static Result<Documents> par_chunk_documents(const Chunker& chunker, std::vector<const Document*> docs) {
        return chunker.par_chunk_documents(docs, Keep);
    }
};

// Shared by every class: the four common methods, the deallocator, and the object around a new
// native chunker (null with an exception set on failure).
inline constexpr std::size_t kCommonMethodCount = 4;
extern const std::array<FastMethod, kCommonMethodCount> kCommonMethods;
void chunker_dealloc(PyObject* self);
PyObject* new_chunker_object(PyTypeObject* type, std::unique_ptr<Chunker> chunker);
// Makes the class from its parts and gives it `vectorcall` for calls of the class.
PyObject* create_chunker_type(const char* qualified_name, const std::string& doc, newfunc tp_new,
                              vectorcallfunc vectorcall, PyMethodDef* methods);

// The class declared by `D`, a ChunkerClass constant, with the common methods `Common` (the
// four of the core module by default) in the module `Module`.
template <const auto& D, const auto& Common = kCommonMethods, Literal Module = "slivr">
class ChunkerType {
public:
    // The class, made on the first call and the same object on every later one: a new reference.
    static PyObject* create() {
        static PyObject* type = nullptr;
        if (type == nullptr) {
            const auto def = [](const FastMethod& m) { return m.def(); };
            auto next = std::transform(Common.begin(), Common.end(), methods_.begin(), def);
            *next++ = {"__reduce__", guarded<reduce>, METH_NOARGS, "__reduce__($self)\n--\n\n"};
            std::transform(D.methods.begin(), D.methods.end(), next, def);
            type = create_chunker_type(kQualifiedName.c_str(), D.name + D.params.signature() + "\n--\n\n",
                                       guarded<tp_new>, guarded<vectorcall>, methods_.data());
        }
        return Py_XNewRef(type);
    }

private:
    using Decl = std::remove_cvref_t<decltype(D)>;
    using Native = typename Decl::Native;
    using Slots = typename decltype(D.params)::Slots;

    static PyObject* make_object(PyTypeObject* type, const Slots& slots) {
        auto values = D.params.convert(slots);
        if (!values) return nullptr;
        auto made = std::apply(D.make, std::move(*values));
        if constexpr (std::is_same_v<decltype(made), Native>) {
            return new_chunker_object(type, std::make_unique<Native>(std::move(made)));
        } else {
            if (!made) return raise_error(made.error());
            return new_chunker_object(type, std::make_unique<Native>(std::move(*made)));
        }
    }

    static PyObject* tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
        Slots slots;
        if (!bind(D.params.params(), args, kwargs, slots.data())) return nullptr;
        return make_object(type, slots);
    }

    // Calls of the class come here directly, without packing the arguments into a tuple and dict.
    static PyObject* vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
        Slots slots;
        if (!bind(D.params.params(), args, static_cast<Py_ssize_t>(nargsf), kwnames, slots.data())) return nullptr;
        return make_object(reinterpret_cast<PyTypeObject*>(type), slots);
    }

    // (class, settings): pickle and copy rebuild the chunker by calling its class with the
    // settings read back from the native chunker, so the object keeps no copy of its arguments.
    static PyObject* reduce(PyObject* self, PyObject*) {
        const Native* chunker = native_as<Native>(self);
        if (chunker == nullptr) return nullptr;
        Ref settings(D.params.settings_of(*chunker));
        if (!settings) return nullptr;
        return PyTuple_Pack(2, reinterpret_cast<PyObject*>(Py_TYPE(self)), settings.get());
    }

    // Types keep a pointer to their name and methods, so both live as long as the program.
    static constexpr auto kQualifiedName = [] {
        Literal<std::string_view(D.name).size() + 1> name;
        std::copy_n(D.name, name.size(), name.text);
        return join(Module, Literal("."), name);
    }();
    static inline std::array<PyMethodDef, Common.size() + 1 + D.methods.size() + 1> methods_{};
};

}  // namespace slivr::py
