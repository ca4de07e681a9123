/*
 * Converts constructor arguments and defaults between Python and native values: float text for
 * signatures, 32-bit reals that overflow become infinities, and optional lists of str.
 */
#include "python/params.hpp"

#include <limits>

namespace slivr::py {

std::string float_repr(double value) {
    // Mode 'r' gives the shortest text that reads back as the same value, and the flag keeps a dot
    // on whole numbers, so 2.0 shows as "2.0", not "2".
    char* text = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (text == nullptr) throw std::bad_alloc();
    std::string out(text);
    PyMem_Free(text);
    return out;
}

std::optional<float> Real32Kind::convert(const char* name, PyObject* arg) {
    const auto value = to_f64(name, arg);
    if (!value) return std::nullopt;
    // Halfway between the largest 32-bit float and the next power of two: from here on, rounding
    // to nearest gives infinity.
    constexpr double kOverflow = 0x1.ffffffp+127;
    if (*value >= kOverflow) return std::numeric_limits<float>::infinity();
    if (*value <= -kOverflow) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(*value);
}

std::optional<OptionalTextsKind::Value> OptionalTextsKind::convert(const char* name, PyObject* arg) {
    // None gives an empty optional, so the native chunker keeps its own list.
    if (arg == Py_None) return Value();
    auto texts = to_strings(name, arg);
    if (!texts) return std::nullopt;
    return Value(std::move(*texts));
}

PyObject* OptionalTextsKind::to_py(const std::vector<std::string>& values) {
    return list_of(values, [](const std::string& value) { return TextKind::to_py(value); });
}

}  // namespace slivr::py
