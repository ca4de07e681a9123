// Constructor parameters, declared once. A row names a parameter, says how its argument converts
// (its kind), gives the value an absent argument takes, and reads the setting back from the native
// chunker. The text signature, the parsing, the defaults and the pickling arguments of a class are
// all derived from its rows.
#pragma once

#include "python/args.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace slivr::py {

// The most parameters a constructor takes; its argument slots live on the stack of every call.
inline constexpr std::size_t kMaxParameters = 8;

// A kind says how one parameter converts: `Value` is what the native constructor call receives,
// `convert` reads a given argument (nullopt with an exception set on failure), `show` writes a
// default as the text signature shows it, and `to_py` makes the Python value of the native
// setting for pickling (a new reference, null with an exception set on failure).

// An unsigned 64-bit integer.
struct SizeKind {
    using Value = std::uint64_t;
    using Default = std::uint64_t;
    static std::optional<Value> convert(const char* name, PyObject* arg) { return to_u64(name, arg); }
    static std::string show(Default value) { return std::to_string(value); }
    static PyObject* to_py(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }
};

// Python's repr of a float: the shortest text that reads back as the same value.
std::string float_repr(double value);

// A real number the native chunker keeps as a 32-bit float: values beyond its range become
// infinities (a plain conversion of such a value is undefined).
struct Real32Kind {
    using Value = float;
    using Default = float;
    static std::optional<Value> convert(const char* name, PyObject* arg);
    static std::string show(Default value) { return float_repr(value); }
    // A 32-bit float widens exactly to a double, which `convert` narrows back to the same float.
    static PyObject* to_py(float value) { return PyFloat_FromDouble(value); }
};

struct RealKind {
    using Value = double;
    using Default = double;
    static std::optional<Value> convert(const char* name, PyObject* arg) { return to_f64(name, arg); }
    static std::string show(Default value) { return float_repr(value); }
    static PyObject* to_py(double value) { return PyFloat_FromDouble(value); }
};

// A real bool only.
struct FlagKind {
    using Value = bool;
    using Default = bool;
    static std::optional<Value> convert(const char* name, PyObject* arg) { return to_bool(name, arg); }
    static std::string show(Default value) { return value ? "True" : "False"; }
    static PyObject* to_py(bool value) { return Py_NewRef(value ? Py_True : Py_False); }
};

// A str, as UTF-8.
struct TextKind {
    using Value = std::string_view;
    using Default = std::string_view;
    // The view points into the str's own UTF-8 form, valid while the str lives: the caller holds
    // its arguments until the constructor returns, and the native call copies what it keeps.
    static std::optional<Value> convert(const char* name, PyObject* arg) { return to_str(name, arg); }
    static std::string show(Default value) {
        std::string out(1, '"');
        return out.append(value) + '"';
    }
    static PyObject* to_py(std::string_view value) {
        return PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "strict");
    }
};

// A str naming one value of the enumeration `E`: `Parse` maps a name to its value (or, when the
// name can be refused, to a message raised as ValueError) and `Name` gives a value's canonical name.
template <typename E, auto Parse, auto Name>
struct ChoiceKind {
    using Value = E;
    using Default = E;
    static std::optional<Value> convert(const char* name, PyObject* arg) {
        const auto text = to_str(name, arg);
        if (!text) return std::nullopt;
        const auto parsed = Parse(*text);
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(parsed)>, E>) {
            return parsed;
        } else {
            if (parsed) return *parsed;
            PyErr_SetString(PyExc_ValueError, parsed.error().c_str());
            return std::nullopt;
        }
    }
    static std::string show(Default value) { return TextKind::show(Name(value)); }
    static PyObject* to_py(E value) { return TextKind::to_py(Name(value)); }
};

// None, or an unsigned 64-bit integer.
struct OptionalSizeKind {
    using Value = std::optional<std::uint64_t>;
    using Default = std::nullopt_t;
    static std::optional<Value> convert(const char* name, PyObject* arg) {
        Value out;
        if (!to_optional_u64(name, arg, out)) return std::nullopt;
        return out;
    }
    static std::string show(Default) { return "None"; }
    static PyObject* to_py(const Value& value) { return value ? SizeKind::to_py(*value) : Py_NewRef(Py_None); }
};

// None, or a sequence of str; the native chunker keeps a list of its own when given None, and
// pickling passes that list.
struct OptionalTextsKind {
    using Value = std::optional<std::vector<std::string>>;
    using Default = std::nullopt_t;
    static std::optional<Value> convert(const char* name, PyObject* arg);
    static std::string show(Default) { return "None"; }
    static PyObject* to_py(const std::vector<std::string>& values);
};

template <typename K, typename Get>
struct Param {
    using Kind = K;
    const char* name;
    typename K::Default fallback;  // the value an absent argument takes
    Get get;                       // reads the setting back from the native chunker
    bool required = false;         // required parameters come first and have no default
};

// The rows, one maker per kind.
template <typename Get>
constexpr auto size(const char* name, std::uint64_t fallback, Get get) {
    return Param<SizeKind, Get>{name, fallback, get};
}
template <typename Get>
constexpr auto real32(const char* name, float fallback, Get get) { return Param<Real32Kind, Get>{name, fallback, get}; }
template <typename Get>
constexpr auto real(const char* name, double fallback, Get get) { return Param<RealKind, Get>{name, fallback, get}; }
template <typename Get>
constexpr auto flag(const char* name, bool fallback, Get get) { return Param<FlagKind, Get>{name, fallback, get}; }
template <typename Get>
constexpr auto required_text(const char* name, Get get) { return Param<TextKind, Get>{name, {}, get, true}; }
template <auto Parse, auto Name, typename E, typename Get>
constexpr auto choice(const char* name, E fallback, Get get) {
    return Param<ChoiceKind<E, Parse, Name>, Get>{name, fallback, get};
}
template <typename Get>
constexpr auto optional_size(const char* name, Get get) {
    return Param<OptionalSizeKind, Get>{name, std::nullopt, get};
}
template <typename Get>
constexpr auto optional_texts(const char* name, Get get) {
    return Param<OptionalTextsKind, Get>{name, std::nullopt, get};
}

// The parameter list of a constructor, `Function(rows...)`.
template <typename... Rows>
class ParamList {
public:
    static constexpr std::size_t kCount = sizeof...(Rows);
    static_assert(kCount <= kMaxParameters, "raise kMaxParameters, or take fewer parameters");

    using Slots = std::array<PyObject*, kCount>;
    using Values = std::tuple<typename Rows::Kind::Value...>;

    consteval ParamList(const char* function, Rows... rows)
        : rows_(rows...), function_(function), names_{rows.name...}, required_(leading_required(rows...)) {}

    // For binding: the names, and how many of them are required. Points into this object.
    Params params() const { return {function_, names_, required_}; }

    // The bound arguments converted in order, absent ones replaced by their defaults; the first
    // failure stops the conversion (nullopt, exception set).
    std::optional<Values> convert(const Slots& slots) const {
        return convert_in_order(slots, std::make_index_sequence<kCount>{});
    }

    // "(name, name=default, ...)"
    std::string signature() const {
        std::string out = "(";
        std::apply([&](const auto&... row) { ((out += out.size() > 1 ? ", " : "", out += shown(row)), ...); }, rows_);
        return out + ")";
    }

    // A new tuple of the Python values of the settings of `native`, in parameter order.
    template <typename Native>
    PyObject* settings_of(const Native& native) const {
        Ref tuple(PyTuple_New(static_cast<Py_ssize_t>(kCount)));
        if (!tuple) return nullptr;
        return fill(tuple.get(), native, std::make_index_sequence<kCount>{}) ? tuple.release() : nullptr;
    }

private:
    static constexpr std::size_t leading_required(const Rows&... rows) {
        std::size_t count = 0;
        bool optional_seen = false;
        for (bool required : {rows.required...}) {
            if (required && optional_seen) throw "a required parameter follows an optional one";
            count += required ? 1 : 0;
            optional_seen = optional_seen || !required;
        }
        return count;
    }

    template <typename Row>
    static std::string shown(const Row& row) {
        if (row.required) return row.name;
        return std::string(row.name) + "=" + Row::Kind::show(row.fallback);
    }

    template <std::size_t I>
    bool convert_one(PyObject* arg, std::optional<Values>& out) const {
        const auto& row = std::get<I>(rows_);
        using Kind = typename std::remove_cvref_t<decltype(row)>::Kind;
        if (arg == nullptr) {
            std::get<I>(*out) = typename Kind::Value(row.fallback);
            return true;
        }
        auto value = Kind::convert(row.name, arg);
        if (!value) return false;
        std::get<I>(*out) = std::move(*value);
        return true;
    }

    template <std::size_t... I>
    std::optional<Values> convert_in_order(const Slots& slots, std::index_sequence<I...>) const {
        std::optional<Values> out(std::in_place);
        if (!(convert_one<I>(slots[I], out) && ...)) return std::nullopt;
        return out;
    }

    template <typename Native, std::size_t... I>
    bool fill(PyObject* tuple, const Native& native, std::index_sequence<I...>) const {
        return ([&] {
            const auto& row = std::get<I>(rows_);
            PyObject* item = std::remove_cvref_t<decltype(row)>::Kind::to_py(std::invoke(row.get, native));
            if (item != nullptr) PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(I), item);
            return item != nullptr;
        }() && ...);
    }

    std::tuple<Rows...> rows_;
    const char* function_;
    const char* names_[kCount];
    std::size_t required_;
};

// What can be a row of a parameter list.
template <typename T>
concept ParamRow = requires(T row) {
    typename T::Kind;
    row.fallback;
    row.get;
};

}  // namespace slivr::py
