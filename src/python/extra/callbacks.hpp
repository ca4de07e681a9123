// Native interfaces implemented by Python callables: a length function for chunk budgets and an
// embedder for semantic breakpoints. The chunking that calls them runs with the interpreter lock
// released, possibly on worker threads, so each call takes the lock for itself.
//
// A Python exception raised by the callable cannot cross the native code: it is kept (see
// keep_callback_error) and the native call fails with a generic error; the binding then raises
// the kept exception itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "chunker/length.hpp"
#include "chunker/semantic.hpp"
#include "python/ref.hpp"

namespace slivr::py {

// The first Python exception a callback raised, kept until the binding raises it once the native
// call has failed (the lock is held for both). One slot for the process: two calls failing in
// callbacks at the same moment on two threads may each raise the other's exception.
void keep_callback_error();
bool restore_callback_error();

// `len_fn(str) -> int`. Short pieces (words, characters: the ones measured again and again) are
// remembered, so each is measured once; the memory is bounded.
class PythonLength final : public LengthFunction {
public:
    explicit PythonLength(PyObject* callable) : callable_(Ref::borrow(callable)) {}
    ~PythonLength() override;

    Result<std::uint64_t> length(std::string_view text) const override;
    std::string name() const override { return "a Python callable"; }
    PyObject* callable() const { return callable_.get(); }

private:
    static constexpr std::size_t kRememberedSize = 64;
    static constexpr std::size_t kRememberedCount = std::size_t{1} << 16;

    Ref callable_;
    mutable std::mutex memo_mutex_;
    // Looked up by view, so that a piece seen before costs no copy.
    struct ViewHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    mutable std::unordered_map<std::string, std::uint64_t, ViewHash, std::equal_to<>> memo_;
};

// Vectors from `embed(list[str])` (a 2-D array of numbers: any object with the buffer protocol,
// such as a NumPy array, or a sequence of sequences), called with at most `batch_size` texts.
class PythonEmbedder final : public Embedder {
public:
    static constexpr std::size_t kDefaultBatchSize = 32;

    PythonEmbedder(PyObject* callable, std::size_t batch_size)
        : callable_(Ref::borrow(callable)), batch_size_(batch_size == 0 ? 1 : batch_size) {}
    ~PythonEmbedder() override;

    Result<std::vector<Embedding>> embed(std::span<const std::string_view> texts) const override;
    PyObject* callable() const { return callable_.get(); }
    std::size_t batch_size() const { return batch_size_; }

private:
    Ref callable_;
    std::size_t batch_size_;
};

}  // namespace slivr::py
