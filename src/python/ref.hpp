// Owning references to Python objects, so that no path can leak or release twice.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <iterator>
#include <utility>

namespace slivr::py {

class Ref {
public:
    Ref() = default;
    // Takes over a new reference (null allowed).
    explicit Ref(PyObject* owned) : p_(owned) {}
    static Ref borrow(PyObject* p) {
        Py_XINCREF(p);
        return Ref(p);
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(p_);
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    PyObject* get() const { return p_; }
    // Hands the reference to the caller.
    PyObject* release() { return std::exchange(p_, nullptr); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

// A new list of `wrap(item)` for the items in order; `wrap` gives a new reference, or null with
// an exception set, which ends the list.
template <typename Items, typename Wrap>
PyObject* list_of(Items&& items, Wrap wrap) {
    Ref list(PyList_New(static_cast<Py_ssize_t>(std::size(items))));
    if (!list) return nullptr;
    Py_ssize_t i = 0;
    for (auto& item : items) {
        PyObject* value = wrap(std::move(item));
        if (value == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), i++, value);
    }
    return list.release();
}

}  // namespace slivr::py
