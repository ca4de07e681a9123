#include "python/extra/released.hpp"

#include "python/document_type.hpp"
#include "python/extra/callbacks.hpp"

namespace slivr::py {
namespace {

// Runs `call` with the interpreter lock released; the lock is taken back however the call ends.
template <typename F>
auto unlocked(F&& call) {
    struct Reacquire {
        PyThreadState* state;
        ~Reacquire() { PyEval_RestoreThread(state); }
    } reacquire{PyEval_SaveThread()};
    return call();
}

// Ctrl-C during a long batch call: the waiting thread takes the lock for a moment to run the
// signal handlers, and the call stops once one of them raises.
bool no_pending_signal() {
    const PyGILState_STATE state = PyGILState_Ensure();
    const bool clear = PyErr_CheckSignals() == 0;
    PyGILState_Release(state);
    return clear;
}

const parallel::KeepGoing kUntilSignalled = no_pending_signal;

// The views an argument converts to must stay valid while the lock is released, when other
// threads run: a list given by the caller could be changed meanwhile and drop the strs or
// Documents it holds, so a list is first copied into a tuple of its own (tuples cannot change;
// other iterables are read into a list only the converter holds).
template <typename Inner>
struct Owned {
    static constexpr auto name = Inner::name;
    auto operator()(PyObject* value) {
        if (PyList_Check(value)) {
            copy = Ref(PyList_AsTuple(value));
            if (!copy) return decltype(inner(value))();
            value = copy.get();
        }
        return inner(value);
    }
    Ref copy;
    Inner inner;
};

using Batch = BatchCalls<kUntilSignalled>;

Result<Documents> chunk_text(const Chunker& chunker, std::string_view text) { return chunker.chunk(text); }

// `Name(arg)` as the common methods bind and convert it, then `Call` without the lock. A failure
// that a Python callback raised is raised as it was.
template <Literal Name, typename Arg, auto Call, auto Wrap>
PyObject* released(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static constexpr const char* kNames[] = {Arg::name.c_str()};
    PyObject* arg = nullptr;
    if (!bind({Name.c_str(), kNames, 1}, args, nargs, kwnames, &arg)) return nullptr;
    const Chunker* target = native(self);
    if (target == nullptr) return nullptr;
    Arg holder;
    auto value = holder(arg);
    if (!value) return nullptr;
    auto result = unlocked([&] { return Call(*target, std::move(*value)); });
    if (!result && restore_callback_error()) return nullptr;
    return to_python<Wrap>(std::move(result));
}

using Self = OnChunker<Chunker>;

template <Literal Name, typename Arg, auto Call, auto Wrap>
inline constexpr FastMethod kReleased{Name.c_str(), guarded<released<Name, Arg, Call, Wrap>>,
                                      kOneArgumentDoc<Name, Self, Arg>.c_str()};

}  // namespace

const std::array<FastMethod, kCommonMethodCount> kReleasedMethods{
    kReleased<"chunk", TextArg, chunk_text, wrap_docs>,
    kReleased<"chunk_documents", Owned<DocsArg>, Batch::chunk_documents, wrap_docs>,
    kReleased<"par_chunk_texts", Owned<TextsArg>, Batch::par_chunk_texts, wrap_lists>,
    kReleased<"par_chunk_documents", Owned<DocsArg>, Batch::par_chunk_documents, wrap_docs>,
};

}  // namespace slivr::py
