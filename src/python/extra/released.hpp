// The four common chunker methods, with the native work run while the interpreter lock is
// released: other Python threads, and an event loop, keep running during a long call.
#pragma once

#include "python/chunker_type.hpp"

namespace slivr::py {

extern const std::array<FastMethod, kCommonMethodCount> kReleasedMethods;

}  // namespace slivr::py
