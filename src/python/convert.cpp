#include "python/convert.hpp"

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "python/args.hpp"
#include "text/utf8.hpp"

namespace slivr::py {
namespace {

// Guards the recursion of nested values against exhausting the C stack. The interpreter's
// recursion limit alone does not: a program may raise it far beyond what the C stack holds (a
// sanitizer build needs over a kilobyte per level), so the nesting is capped here as well. The
// count is per thread: the conversion may run Python code (a value's __str__) that lets another
// thread convert at the same time.
constexpr int kMaxNesting = 1000;
thread_local int t_nesting = 0;

class RecursionGuard {
public:
    RecursionGuard() {
        if (t_nesting >= kMaxNesting) {
            PyErr_SetString(PyExc_RecursionError,
                            "maximum recursion depth exceeded while converting a nested value");
            return;
        }
        entered_ = Py_EnterRecursiveCall(" while converting a nested value") == 0;
        if (entered_) ++t_nesting;
    }
    ~RecursionGuard() {
        if (!entered_) return;
        --t_nesting;
        Py_LeaveRecursiveCall();
    }
    RecursionGuard(const RecursionGuard&) = delete;
    RecursionGuard& operator=(const RecursionGuard&) = delete;
    bool entered() const { return entered_; }

private:
    bool entered_ = false;
};

PyObject* str_of(const Json& string) {
    if (string.is_flat()) return str_from_utf8(string.flat_view());
    return str_from_utf8(string.str());
}

// Python strs for the literal keys the chunkers write, made once: a handful of distinct keys
// account for almost every key of every result. Keyed by the literal's address.
class LiteralKeys {
public:
    PyObject* get(std::string_view key) {
        const auto slot = (reinterpret_cast<std::uintptr_t>(key.data()) >> 3) % kSlots;
        Slot& s = slots_[slot];
        if (s.data == key.data() && s.size == key.size()) return Py_NewRef(s.str);
        PyObject* str = str_from_utf8(key);
        if (str == nullptr) return nullptr;
        PyUnicode_InternInPlace(&str);
        Py_XDECREF(s.str);
        s = {key.data(), key.size(), Py_NewRef(str)};
        return str;
    }

private:
    static constexpr std::size_t kSlots = 251;
    struct Slot {
        const char* data = nullptr;
        std::size_t size = 0;
        PyObject* str = nullptr;
    };
    Slot slots_[kSlots];
};

LiteralKeys g_literal_keys;  // only touched with the interpreter lock held

PyObject* key_to_py(const MetadataKey& key) {
    if (key.is_literal()) return g_literal_keys.get(key.view());
    return str_from_utf8(key.view());
}

// Python objects already made during one conversion, for values whose storage is shared.
using PyMemo = std::unordered_map<const void*, Ref>;

PyObject* to_py(const Json& value, PyMemo& memo);

PyObject* container_to_py(const Json& value, PyMemo& memo) {
    RecursionGuard guard;
    if (!guard.entered()) return nullptr;
    if (value.is_array()) {
        const auto items = value.items();
        Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
        if (!list) return nullptr;
        for (std::size_t i = 0; i < items.size(); ++i) {
            PyObject* item = to_py(items[i], memo);
            if (item == nullptr) return nullptr;
            PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
        }
        return list.release();
    }
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    for (const JsonMember& m : value.members()) {
        Ref k(str_of(m.key));
        if (!k) return nullptr;
        Ref v(to_py(m.value, memo));
        if (!v || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return nullptr;
    }
    return dict.release();
}

PyObject* to_py(const Json& value, PyMemo& memo) {
    switch (value.kind()) {
    case Json::Kind::null:
        Py_RETURN_NONE;
    case Json::Kind::boolean:
        return Py_NewRef(value.as_bool() ? Py_True : Py_False);
    case Json::Kind::unsigned_int:
        return PyLong_FromUnsignedLongLong(value.as_unsigned());
    case Json::Kind::signed_int:
        return PyLong_FromLongLong(value.as_signed());
    case Json::Kind::floating:
        return PyFloat_FromDouble(value.as_double());
    case Json::Kind::string:
        return str_of(value);
    case Json::Kind::array:
    case Json::Kind::object:
        break;
    }
    const void* identity = value.shared_identity();
    if (identity == nullptr) return container_to_py(value, memo);
    if (auto it = memo.find(identity); it != memo.end()) return Py_NewRef(it->second.get());
    PyObject* made = container_to_py(value, memo);
    if (made != nullptr) memo.emplace(identity, Ref::borrow(made));
    return made;
}

// The conversion of one Document's metadata, from Python objects.
class FromPython {
public:
    std::optional<Json> convert(PyObject* obj);
    std::optional<MetadataKey> key(PyObject* key);

private:
    std::optional<Json> convert_dict(PyObject* obj);
    std::optional<Json> convert_list(PyObject* obj);
    std::optional<Json> string_of_object(PyObject* obj);

    // Objects converted so far that may be met again, held so that their addresses stay theirs.
    std::unordered_map<PyObject*, std::pair<Ref, Json>> seen_;
};

std::optional<MetadataKey> FromPython::key(PyObject* key) {
    if (!PyUnicode_Check(key)) {
        PyErr_SetString(PyExc_TypeError, cannot_convert(key, "PyString").c_str());
        return std::nullopt;
    }
    auto utf8 = utf8_of(key);
    if (!utf8) return std::nullopt;
    return MetadataKey(*utf8);
}

std::optional<Json> FromPython::convert(PyObject* obj) {
    if (obj == Py_None) return Json(nullptr);
    if (PyBool_Check(obj)) return Json(obj == Py_True);
    if (PyLong_Check(obj)) {
        const long long v = PyLong_AsLongLong(obj);
        if (v == -1 && PyErr_Occurred()) return std::nullopt;
        return Json(static_cast<std::int64_t>(v));
    }
    if (PyFloat_Check(obj)) {
        const double v = PyFloat_AsDouble(obj);
        if (v == -1.0 && PyErr_Occurred()) return std::nullopt;
        return Json(v);
    }
    // Every caller holds one reference of its own beside the container's, so an object with no
    // third reference appears once in this value and needs no memo.
    const bool may_repeat = Py_REFCNT(obj) > 2;
    if (may_repeat) {
        if (auto it = seen_.find(obj); it != seen_.end()) return it->second.second;
    }
    std::optional<Json> out;
    if (PyUnicode_Check(obj)) {
        auto utf8 = utf8_of(obj);
        if (!utf8) return std::nullopt;
        out = Json(*utf8);
    } else if (PyDict_Check(obj)) {
        out = convert_dict(obj);
    } else if (PyList_Check(obj)) {
        out = convert_list(obj);
    } else {
        out = string_of_object(obj);
    }
    if (out && may_repeat) seen_.emplace(obj, std::pair(Ref::borrow(obj), *out));
    return out;
}

std::optional<Json> FromPython::convert_dict(PyObject* obj) {
    RecursionGuard guard;
    if (!guard.entered()) return std::nullopt;
    std::vector<JsonMember> members;
    members.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(obj)));
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(obj, &pos, &key, &value)) {
        const Ref held_key = Ref::borrow(key);
        const Ref held_value = Ref::borrow(value);
        if (!PyUnicode_Check(key)) {
            PyErr_SetString(PyExc_TypeError, cannot_convert(key, "PyString").c_str());
            return std::nullopt;
        }
        auto k = utf8_of(key);
        if (!k) return std::nullopt;
        auto v = convert(value);
        if (!v) return std::nullopt;
        members.push_back({Json(*k), std::move(*v)});
    }
    return Json::object(std::move(members));
}

std::optional<Json> FromPython::convert_list(PyObject* obj) {
    RecursionGuard guard;
    if (!guard.entered()) return std::nullopt;
    std::vector<Json> items;
    items.reserve(static_cast<std::size_t>(PyList_GET_SIZE(obj)));
    // Converting an element may run its __str__, which may change the list: hold each element
    // while converting it and read the size afresh every step.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(obj); ++i) {
        const Ref element = Ref::borrow(PyList_GET_ITEM(obj, i));
        auto v = convert(element.get());
        if (!v) return std::nullopt;
        items.push_back(std::move(*v));
    }
    return Json::array(std::move(items));
}

std::optional<Json> FromPython::string_of_object(PyObject* obj) {
    Ref text(PyObject_Str(obj));
    if (text) {
        if (auto utf8 = utf8_of(text.get())) return Json(*utf8);
    }
    PyErr_WriteUnraisable(obj);
    return Json(std::string("<unprintable ") + Py_TYPE(obj)->tp_name + " object>");
}

}  // namespace

PyObject* str_from_utf8(std::string_view text) {
    if (utf8::is_ascii(text)) {
        PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
        if (str != nullptr && !text.empty()) std::memcpy(PyUnicode_DATA(str), text.data(), text.size());
        return str;
    }
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
}

PyObject* json_to_py(const Json& value) {
    PyMemo memo;
    return to_py(value, memo);
}

PyObject* metadata_to_py(const Metadata& metadata) {
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    PyMemo memo;
    for (const auto& [key, value] : metadata) {
        Ref k(key_to_py(key));
        if (!k) return nullptr;
        Ref v(to_py(value, memo));
        if (!v || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return nullptr;
    }
    return dict.release();
}

std::optional<Metadata> dict_to_metadata(PyObject* dict) {
    // Converting a value may run its __str__, which may change the dict; walking a snapshot of
    // the items is what lets each key be inserted as new (a live walk can meet a key twice).
    const Ref items(PyDict_Items(dict));
    if (!items) return std::nullopt;
    const Py_ssize_t n = PyList_GET_SIZE(items.get());
    Metadata metadata;
    metadata.reserve(static_cast<std::size_t>(n));
    FromPython conversion;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyList_GET_ITEM(items.get(), i);
        auto k = conversion.key(PyTuple_GET_ITEM(item, 0));
        if (!k) return std::nullopt;
        auto v = conversion.convert(PyTuple_GET_ITEM(item, 1));
        if (!v) return std::nullopt;
        metadata.insert_new(std::move(*k), std::move(*v));
    }
    return metadata;
}

}  // namespace slivr::py
