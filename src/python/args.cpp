/*
 * Binds the arguments of a Python call to a function's named parameter slots and converts the
 * bound objects to C++ values. Both `bind` forms clear `out`, place positional arguments in order,
 * add each keyword by name, then check that the required leading slots are filled, so every slot
 * holds a borrowed object or null. The converters take one slot's object and return an empty
 * optional or false with a Python exception set, so a caller can return null to the interpreter
 * right away. Views they return point into Python objects and live only as long as those objects.
 */
#include "python/args.hpp"

#include "python/utf8_input.hpp"

#include <cstring>

namespace slivr::py {
namespace {

// Compares the keyword's UTF-8 bytes with each name; a keyword that cannot be encoded clears its
// error and matches nothing, so the caller reports it as unexpected.
std::optional<std::size_t> index_of(const Params& params, PyObject* keyword) {
    Py_ssize_t size = 0;
    // Read in place, inside the keyword str that the caller holds for the call.
    const char* name = PyUnicode_AsUTF8AndSize(keyword, &size);
    if (name == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    for (std::size_t i = 0; i < params.names.size(); ++i) {
        if (std::strlen(params.names[i]) == static_cast<std::size_t>(size) &&
            std::memcmp(params.names[i], name, static_cast<std::size_t>(size)) == 0)
            return i;
    }
    return std::nullopt;
}

bool check_positional_count(const Params& params, Py_ssize_t nargs) {
    const auto max = static_cast<Py_ssize_t>(params.names.size());
    if (nargs <= max) return true;
    PyErr_Format(PyExc_TypeError, "%s() takes %zd positional argument%s but %zd %s given", params.function, max,
                 max == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");
    return false;
}

bool assign_keyword(const Params& params, PyObject* keyword, PyObject* value, PyObject** out) {
    const auto index = index_of(params, keyword);
    if (!index) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", params.function, keyword);
        return false;
    }
    // A filled slot means the argument already came positionally or from an earlier keyword; both
    // cases give the same TypeError.
    if (out[*index] != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", params.function,
                     params.names[*index]);
        return false;
    }
    out[*index] = value;
    return true;
}

// Required parameters form a prefix of `names`: only the first `required` slots are checked, so
// any missing later slot stays null and means "not given".
bool check_required(const Params& params, PyObject** out) {
    for (std::size_t i = 0; i < params.required; ++i) {
        if (out[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", params.function,
                         params.names[i], i + 1);
            return false;
        }
    }
    return true;
}

}  // namespace

bool bind(const Params& params, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    // The vectorcall count can carry a flag bit; this strips it to leave the plain positional
    // count.
    nargs = PyVectorcall_NARGS(nargs);
    // `out` must have one slot per name; clearing all slots first is what lets `assign_keyword`
    // spot duplicates.
    for (std::size_t i = 0; i < params.names.size(); ++i) out[i] = nullptr;
    if (!check_positional_count(params, nargs)) return false;
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
    if (kwnames != nullptr) {
        const Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t i = 0; i < nkw; ++i) {
            // In vectorcall form the keyword values follow the positional ones in `args`, in the
            // order of `kwnames`: with two positionals, the first keyword's value is args[2].
            if (!assign_keyword(params, PyTuple_GET_ITEM(kwnames, i), args[nargs + i], out)) return false;
        }
    }
    return check_required(params, out);
}

bool bind(const Params& params, PyObject* args, PyObject* kwargs, PyObject** out) {
    const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    for (std::size_t i = 0; i < params.names.size(); ++i) out[i] = nullptr;
    if (!check_positional_count(params, nargs)) return false;
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = PyTuple_GET_ITEM(args, i);
    if (kwargs != nullptr) {
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (!assign_keyword(params, key, value, out)) return false;
        }
    }
    return check_required(params, out);
}

PyObject* raise_error(const SlivrError& error) {
    // An interrupted operation that already has a pending Python exception, for example one raised
    // by a signal handler, keeps that exception instead of having it replaced by a ValueError.
    if (error.kind() == SlivrError::Kind::Interrupted && PyErr_Occurred()) return nullptr;
    PyErr_SetString(PyExc_ValueError, error.message().c_str());
    return nullptr;
}

void raise_argument_error(const char* arg, const std::string& message) {
    PyErr_Format(PyExc_TypeError, "argument '%s': %s", arg, message.c_str());
}

std::string cannot_convert(PyObject* value, const char* target) {
    return std::string("'") + Py_TYPE(value)->tp_name + "' object cannot be converted to '" + target + "'";
}

std::optional<std::string_view> utf8_of(PyObject* str) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(str, &size);
    if (data == nullptr) return std::nullopt;
    // A view into the UTF-8 form the str keeps inside itself: valid while the str lives, and a str
    // never changes.
    return std::string_view(data, static_cast<std::size_t>(size));
}

namespace {

bool check_str(const char* arg, PyObject* value) {
    if (PyUnicode_Check(value)) return true;
    raise_argument_error(arg, cannot_convert(value, "PyString"));
    return false;
}

}  // namespace

std::optional<std::string_view> to_str(const char* arg, PyObject* value) {
    if (!check_str(arg, value)) return std::nullopt;
    return utf8_of(value);
}

std::optional<std::string_view> to_str(const char* arg, PyObject* value, Utf8Input& input) {
    if (!check_str(arg, value)) return std::nullopt;
    return input.of(value);
}

std::optional<std::uint64_t> to_u64(const char* arg, PyObject* value) {
    if (!PyIndex_Check(value)) {
        raise_argument_error(arg, std::string("'") + Py_TYPE(value)->tp_name +
                                      "' object cannot be interpreted as an integer");
        return std::nullopt;
    }
    // Converting through the index protocol accepts any object with `__index__`; a negative or too
    // large value leaves an OverflowError from the conversion below.
    Ref index(PyNumber_Index(value));
    if (!index) return std::nullopt;
    const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    // -1 is also the valid value 2^64-1, so only a pending error marks a failure.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::nullopt;
    return static_cast<std::uint64_t>(v);
}

bool to_optional_u64(const char* arg, PyObject* value, std::optional<std::uint64_t>& out) {
    out.reset();
    // A slot left null by `bind` and an explicit None both mean "not given" and succeed with `out`
    // empty.
    if (value == nullptr || value == Py_None) return true;
    auto v = to_u64(arg, value);
    if (!v) return false;
    out = *v;
    return true;
}

std::optional<double> to_f64(const char* arg, PyObject* value) {
    const double v = PyFloat_AsDouble(value);
    if (v == -1.0 && PyErr_Occurred()) {
        // Only a TypeError is reworded with the argument name; other errors, such as OverflowError
        // for an int too large for a double, pass through unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            raise_argument_error(arg, std::string("must be real number, not ") + Py_TYPE(value)->tp_name);
        }
        return std::nullopt;
    }
    return v;
}

std::optional<bool> to_bool(const char* arg, PyObject* value) {
    // Only True and False pass; an int such as 1 is rejected rather than treated as true.
    if (!PyBool_Check(value)) {
        raise_argument_error(arg, cannot_convert(value, "PyBool"));
        return std::nullopt;
    }
    return value == Py_True;
}

std::optional<std::span<PyObject* const>> to_sequence(const char* arg, PyObject* value, Ref& keep) {
    // A str is itself a sequence and would otherwise be split into characters, so it is refused
    // before the sequence check.
    if (PyUnicode_Check(value)) {
        raise_argument_error(arg, "Can't extract `str` to `Vec`");
        return std::nullopt;
    }
    if (!PySequence_Check(value)) {
        raise_argument_error(arg, cannot_convert(value, "PySequence"));
        return std::nullopt;
    }
    // Yields the list or tuple itself, or a new list built from the sequence; `keep` owns it so
    // that the item array stays alive.
    keep = Ref(PySequence_Fast(value, ""));
    if (!keep) {
        PyErr_Clear();
        raise_argument_error(arg, cannot_convert(value, "PySequence"));
        return std::nullopt;
    }
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(keep.get());
    // A view into the item array of a list or tuple: valid while `keep` lives and the interpreter
    // lock is held, since Python code running without it could resize a list.
    return std::span<PyObject* const>(PySequence_Fast_ITEMS(keep.get()), static_cast<std::size_t>(n));
}

// The views point into `input` and the items held by `keep`, so both must outlive the returned
// vector; the first item that is not a str fails the whole call.
std::optional<std::vector<std::string_view>> to_str_views(const char* arg, PyObject* value, Ref& keep,
                                                         Utf8Input& input) {
    auto items = to_sequence(arg, value, keep);
    if (!items) return std::nullopt;
    std::vector<std::string_view> out;
    out.reserve(items->size());
    for (PyObject* item : *items) {
        auto s = to_str(arg, item, input);
        if (!s) return std::nullopt;
        out.push_back(*s);
    }
    return out;
}

std::optional<std::vector<std::string>> to_strings(const char* arg, PyObject* value) {
    Ref keep;
    Utf8Input input;
    auto views = to_str_views(arg, value, keep, input);
    if (!views) return std::nullopt;
    // Copies each view into an owned string because `keep` and `input` are destroyed when this
    // function returns.
    return std::vector<std::string>(views->begin(), views->end());
}

}  // namespace slivr::py
