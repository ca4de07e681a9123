// Conversions between JSON values (metadata) and Python objects.
#pragma once

#include "python/ref.hpp"
#include "structures/document.hpp"

#include <optional>
#include <string_view>

namespace slivr::py {

// A new str from UTF-8 bytes (valid UTF-8: every native text is).
PyObject* str_from_utf8(std::string_view text);

// A new Python object for `value`: None, bool, int, float, str, list, or dict with sorted keys.
// A list or dict that `value` holds several times becomes one Python object held several times,
// so a value that shares its parts converts in time proportional to its stored size.
PyObject* json_to_py(const Json& value);
// A new dict holding the map's entries.
PyObject* metadata_to_py(const Metadata& metadata);

// A metadata map from a dict; nullopt with a Python exception set on failure. An object met
// several times (the same list in many places, say) is converted once and its value shared.
std::optional<Metadata> dict_to_metadata(PyObject* dict);

}  // namespace slivr::py
