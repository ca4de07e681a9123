/*
 * Implements Python-backed length and embedding functions for native chunkers, which may call them
 * from any thread with the interpreter lock released. Each call takes the lock with WithLock,
 * builds str arguments from UTF-8, calls the callable and checks what it returns. On failure,
 * keep_callback_error stores the Python exception in three process-wide slots, the native result
 * is a generic error, and restore_callback_error raises the exception later. PythonLength memoises
 * short texts under its own mutex, outside the interpreter lock. PythonEmbedder reads each batch
 * from a 2-D float buffer or from nested sequences, then checks all vectors together.
 */
#include "python/extra/callbacks.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace slivr::py {
namespace {

// Holds the interpreter lock for its lifetime, from any thread.
class WithLock {
public:
    WithLock() : state_(PyGILState_Ensure()) {}
    ~WithLock() { PyGILState_Release(state_); }
    WithLock(const WithLock&) = delete;
    WithLock& operator=(const WithLock&) = delete;

private:
    PyGILState_STATE state_;
};

// Drops a reference from a destructor that may run without the lock.
void release_locked(Ref& ref) {
    if (!ref || !Py_IsInitialized()) {
        (void)ref.release();
        return;
    }
    WithLock lock;
    // Assigning an empty Ref drops the old reference while the lock is held.
    ref = Ref();
}

// The native error carries only the callback's name; the Python exception itself waits in the kept
// slots.
SlivrError callback_failed(const char* what) { return SlivrError::generic(std::string(what) + " raised an exception"); }

// One vector from a row of a sequence of sequences.
bool row_to_floats(PyObject* row, Embedding& out) {
    Ref items(PySequence_Fast(row, "each embedding must be a sequence of numbers"));
    if (!items) return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    out.resize(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        const double v = PyFloat_AsDouble(PySequence_Fast_GET_ITEM(items.get(), i));
        // -1.0 is also a valid value, so only PyErr_Occurred tells an error apart.
        if (v == -1.0 && PyErr_Occurred()) return false;
        out[static_cast<std::size_t>(i)] = static_cast<float>(v);
    }
    return true;
}

// Rows of a 2-D buffer of float32 or float64 numbers, or false when `result` has no such buffer
// (no error set: the caller reads it as a sequence instead).
bool buffer_to_rows(PyObject* result, std::size_t expected, std::vector<Embedding>& out, bool& failed) {
    if (!PyObject_CheckBuffer(result)) return false;
    Py_buffer view;
    if (PyObject_GetBuffer(result, &view, PyBUF_RECORDS_RO) < 0) {
        PyErr_Clear();
        return false;
    }
    struct Release {
        Py_buffer* v;
        ~Release() { PyBuffer_Release(v); }
    } release{&view};
    // A missing format means unsigned bytes, which is then rejected. Only a leading '<', '=' or
    // '@' is skipped, so a '>' or '!' prefix leaves the format unmatched and falls back to the
    // sequence path.
    const char* format = view.format != nullptr ? view.format : "B";
    if (*format == '<' || *format == '=' || *format == '@') ++format;
    const bool f32 = std::strcmp(format, "f") == 0;
    const bool f64 = std::strcmp(format, "d") == 0;
    // Checked before the row count, so a 1-D or integer array goes to the sequence path instead of
    // raising.
    if (view.ndim != 2 || !(f32 || f64)) return false;
    const auto rows = static_cast<std::size_t>(view.shape[0]);
    const auto cols = static_cast<std::size_t>(view.shape[1]);
    if (rows != expected) {
        PyErr_Format(PyExc_ValueError, "embedding function returned %zu vectors for %zu texts", rows, expected);
        failed = true;
        return true;
    }
    const auto* base = static_cast<const char*>(view.buf);
    for (std::size_t r = 0; r < rows; ++r) {
        Embedding row(cols);
        for (std::size_t c = 0; c < cols; ++c) {
            // Strides are in bytes and may be negative or uneven, so each element is located from
            // its row and column strides. memcpy avoids unaligned reads. For example, a 3x4
            // C-contiguous float32 array has strides (16, 4), so element (1, 2) is at byte 24.
            const char* at = base + static_cast<Py_ssize_t>(r) * view.strides[0] + static_cast<Py_ssize_t>(c) * view.strides[1];
            if (f32) {
                float v;
                std::memcpy(&v, at, sizeof v);
                row[c] = v;
            } else {
                double v;
                std::memcpy(&v, at, sizeof v);
                row[c] = static_cast<float>(v);
            }
        }
        out.push_back(std::move(row));
    }
    return true;
}

// Appends the vectors of one batch; false with a Python error set.
bool append_vectors(PyObject* result, std::size_t expected, std::vector<Embedding>& out) {
    bool failed = false;
    if (buffer_to_rows(result, expected, out, failed)) return !failed;
    Ref rows(PySequence_Fast(result, "embedding function must return a 2-D array or a sequence of sequences"));
    if (!rows) return false;
    const auto n = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(rows.get()));
    if (n != expected) {
        PyErr_Format(PyExc_ValueError, "embedding function returned %zu vectors for %zu texts", n, expected);
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        Embedding row;
        if (!row_to_floats(PySequence_Fast_GET_ITEM(rows.get(), static_cast<Py_ssize_t>(i)), row)) return false;
        out.push_back(std::move(row));
    }
    return true;
}

}  // namespace

namespace {

// Touched with the lock held only.
PyObject* g_kept_type = nullptr;
// Together with g_kept_type, these hold one fetched exception. A null type means the slot is
// empty, and the slot owns all three references until restore_callback_error hands them over.
PyObject* g_kept_value = nullptr;
PyObject* g_kept_traceback = nullptr;

}  // namespace

// The first kept exception wins: once the slot is full, later errors are fetched and discarded. A
// call with no error set fetches three nulls and leaves the slot empty.
void keep_callback_error() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (g_kept_type == nullptr) {
        g_kept_type = type;
        g_kept_value = value;
        g_kept_traceback = traceback;
        return;
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
}

// Returns false when nothing was kept, leaving the current error state untouched; otherwise
// PyErr_Restore takes over the references and the slot is emptied.
bool restore_callback_error() {
    if (g_kept_type == nullptr) return false;
    PyErr_Restore(std::exchange(g_kept_type, nullptr), std::exchange(g_kept_value, nullptr),
                  std::exchange(g_kept_traceback, nullptr));
    return true;
}

PythonLength::~PythonLength() { release_locked(callable_); }

// Texts of at most 64 bytes are looked up under memo_mutex_ without the interpreter lock. On a
// miss the callable runs with the lock held and the mutex released, so two threads may measure the
// same text at once. Longer texts are measured anew on every call.
Result<std::uint64_t> PythonLength::length(std::string_view text) const {
    const bool remembered = text.size() <= kRememberedSize;
    if (remembered) {
        std::lock_guard guard(memo_mutex_);
        if (auto it = memo_.find(text); it != memo_.end()) return it->second;
    }
    std::uint64_t value = 0;
    {
        WithLock lock;
        Ref str(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
        Ref result(str ? PyObject_CallOneArg(callable_.get(), str.get()) : nullptr);
        if (result && !PyLong_Check(result.get())) {
            PyErr_Format(PyExc_TypeError, "length function must return an int, not %.100s", Py_TYPE(result.get())->tp_name);
            result = Ref();
        }
        if (result) {
            value = PyLong_AsUnsignedLongLong(result.get());
            // Negative or overflowing ints come back as -1 with an OverflowError, which is
            // replaced by a ValueError. A true result of 2**64-1 passes, because no error is set
            // for it.
            if (value == static_cast<std::uint64_t>(-1) && PyErr_Occurred()) {
                PyErr_Clear();
                PyErr_SetString(PyExc_ValueError, "length function must return a non-negative int below 2**64");
                result = Ref();
            }
        }
        // A failed decode, call, type check or range check all arrive here with an error set. The
        // error is kept before the lock is released at the end of the scope.
        if (!result) {
            keep_callback_error();
            return fail(callback_failed("length function"));
        }
    }
    if (remembered) {
        std::lock_guard guard(memo_mutex_);
        // When the memo reaches 65536 entries it is cleared entirely, not one entry at a time,
        // which bounds its size.
        if (memo_.size() >= kRememberedCount) memo_.clear();
        // emplace copies the view into an owned string; if another thread stored the same text
        // meanwhile, the value already there stays.
        memo_.emplace(text, value);
    }
    return value;
}

PythonEmbedder::~PythonEmbedder() { release_locked(callable_); }

// The lock is held across all batches. Texts go out in consecutive slices of batch_size_: 70 texts
// with batch size 32 make calls of 32, 32 and 6. An empty span makes no call and returns an empty
// result.
Result<std::vector<Embedding>> PythonEmbedder::embed(std::span<const std::string_view> texts) const {
    std::vector<Embedding> out;
    out.reserve(texts.size());
    WithLock lock;
    for (std::size_t start = 0; start < texts.size(); start += batch_size_) {
        const std::size_t n = std::min(batch_size_, texts.size() - start);
        Ref batch(PyList_New(static_cast<Py_ssize_t>(n)));
        bool ok = static_cast<bool>(batch);
        // After a decode failure the list still has null items; its Ref frees it anyway, since
        // list deallocation skips nulls.
        for (std::size_t i = 0; ok && i < n; ++i) {
            const std::string_view t = texts[start + i];
            PyObject* s = PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "strict");
            if (s == nullptr) ok = false;
            else PyList_SET_ITEM(batch.get(), static_cast<Py_ssize_t>(i), s);
        }
        Ref result(ok ? PyObject_CallOneArg(callable_.get(), batch.get()) : nullptr);
        if (!result || !append_vectors(result.get(), n, out)) {
            keep_callback_error();
            return fail(callback_failed("embedding function"));
        }
    }
    // Distances need vectors of one length with finite components.
    for (const Embedding& v : out) {
        const bool finite = std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
        // Every vector is compared with the first, so one empty vector, one of another length, or
        // one NaN or infinity fails the whole call.
        if (v.empty() || v.size() != out.front().size() || !finite) {
            // The error is set here, with the lock still held, so that keep_callback_error stores
            // it the same way as a callback's own exception.
            PyErr_SetString(PyExc_ValueError,
                            "embedding function must return vectors of one non-zero length with finite numbers");
            keep_callback_error();
            return fail(callback_failed("embedding function"));
        }
    }
    return out;
}

}  // namespace slivr::py
