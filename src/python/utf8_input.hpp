// The UTF-8 form of str arguments for the length of one call.
//
// The interpreter's own conversion caches the UTF-8 bytes inside the str for as long as the str
// lives, and encodes one character at a time. For a text that is not pure ASCII this doubles the
// memory a large input holds after the call and costs more than chunking it. Here the bytes are
// transcoded into a buffer that the call owns and frees; a str whose UTF-8 form is already cached,
// or that is pure ASCII (its characters are its UTF-8 bytes), is read in place.
#pragma once

#include "python/ref.hpp"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace slivr::py {

class Utf8Input {
public:
    // The UTF-8 bytes of `str`, valid while this object and `str` live (and the interpreter lock
    // is held, since the view may point into the str). nullopt with UnicodeEncodeError set when
    // the str holds a lone surrogate.
    std::optional<std::string_view> of(PyObject* str);

private:
    std::vector<std::unique_ptr<char[]>> buffers_;
};

}  // namespace slivr::py
