// Methods and functions of one argument, generated from their name, the kind of their argument
// and the native call: every chunker method, every PDF loader method and both PDF functions.
#pragma once

#include "python/args.hpp"
#include "python/guard.hpp"
#include "python/utf8_input.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace slivr::py {

// A string known at compile time, usable as a template argument; its text lives as long as the
// program, so Python may keep pointers to it (method names, docstrings, type names).
template <std::size_t N>
struct Literal {
    char text[N] = {};

    constexpr Literal() = default;
    constexpr Literal(const char (&s)[N]) {  // implicit, so that a template argument can be "name"
        for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
    }
    constexpr const char* c_str() const { return text; }
    static constexpr std::size_t size() { return N - 1; }
};

template <std::size_t... N>
constexpr auto join(const Literal<N>&... parts) {
    Literal<(N + ... + 1) - sizeof...(N)> out;
    std::size_t at = 0;
    ((std::copy_n(parts.text, parts.size(), out.text + at), at += parts.size()), ...);
    return out;
}

using FastFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

inline constexpr int kFastCall = METH_FASTCALL | METH_KEYWORDS;

// The interpreter stores every C function under one pointer type and calls it by its flags.
template <typename F>
PyCFunction as_cfunction(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// A METH_FASTCALL | METH_KEYWORDS method as plain data, so that tables of them can be constants.
struct FastMethod {
    const char* name;
    FastFunction function;
    const char* doc;

    PyMethodDef def() const { return {name, as_cfunction(function), kFastCall, doc}; }
};

// Whose method it is: the object a method works on, found from `self` (null with an exception
// set when there is none), and how the docstring shows the receiver.
template <typename T, const T* (*Of)(PyObject*), bool IsMethod = true>
struct Receiver {
    static const T* of(PyObject* self) { return Of(self); }
    static constexpr Literal opening = [] {
        if constexpr (IsMethod) return Literal("($self, ");
        else return Literal("(");
    }();
};

// Turns what a native call gave into its Python value: a failure raises, a value is wrapped.
template <auto Wrap, typename T>
PyObject* to_python(T&& value) {
    if constexpr (requires { value.has_value(); value.error().message(); }) {
        if (!value) return raise_error(value.error());
        return Wrap(std::move(*value));
    } else {
        return Wrap(std::forward<T>(value));
    }
}

// `Name(arg)`: the argument bound by position or keyword, the receiver found, the argument
// converted by an `Arg` (which keeps alive whatever the converted value points into until the
// call returns), then `Call(receiver, value)` and its result wrapped by `Wrap`.
template <Literal Name, typename Self, typename Arg, auto Call, auto Wrap>
PyObject* one_argument(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr const char* kNames[] = {Arg::name.c_str()};
    PyObject* arg = nullptr;
    if (!bind({Name.c_str(), kNames, 1}, args, nargs, kwnames, &arg)) return nullptr;
    const auto* target = Self::of(self);
    if (target == nullptr) return nullptr;
    Arg holder;
    auto value = holder(arg);
    if (!value) return nullptr;
    return to_python<Wrap>(std::invoke(Call, *target, std::move(*value)));
}

template <Literal Name, typename Self, typename Arg>
inline constexpr auto kOneArgumentDoc = join(Name, Self::opening, Arg::name, Literal(")\n--\n\n"));

template <Literal Name, typename Self, typename Arg, auto Call, auto Wrap>
inline constexpr FastMethod kOneArgument{Name.c_str(), guarded<one_argument<Name, Self, Arg, Call, Wrap>>,
                                         kOneArgumentDoc<Name, Self, Arg>.c_str()};

// A `str` argument as UTF-8.
struct TextArg {
    static constexpr Literal name{"text"};
    std::optional<std::string_view> operator()(PyObject* value) { return to_str(name.c_str(), value, input); }
    Utf8Input input;
};

// A sequence of `str` as UTF-8 views.
struct TextsArg {
    static constexpr Literal name{"texts"};
    std::optional<std::vector<std::string_view>> operator()(PyObject* value) {
        return to_str_views(name.c_str(), value, keep, input);
    }
    Ref keep;
    Utf8Input input;
};

}  // namespace slivr::py
