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

struct DocsArg {
    static constexpr Literal name{"docs"};
    std::optional<std::vector<const Document*>> operator()(PyObject* value) {
        return par_chunk_docs_helper(name.c_str(), value, keep);
    }
    Ref keep;
};

Result<Documents> chunk_text(const Chunker& chunker, std::string_view text) { return chunker.chunk(text); }

Result<Documents> chunk_documents(const Chunker& chunker, std::vector<const Document*> docs) {
    return chunker.chunk_documents(docs, kUntilSignalled);
}

Result<std::vector<Documents>> par_chunk_texts(const Chunker& chunker, std::vector<std::string_view> texts) {
    return chunker.par_chunk_texts(texts, kUntilSignalled);
}

Result<Documents> par_chunk_documents(const Chunker& chunker, std::vector<const Document*> docs) {
    return chunker.par_chunk_documents(docs, kUntilSignalled);
}

// Turning a long result into Python objects holds the lock; every few thousand documents it is
// let go for a moment, so that a thread waiting for it (a heartbeat, an event loop) runs.
void let_others_run() {
    Py_BEGIN_ALLOW_THREADS
    Py_END_ALLOW_THREADS
}

constexpr std::size_t kDocumentsBetweenPauses = 2048;

PyObject* wrap_result(Documents&& docs) {
    return wrap_docs_pausing(std::move(docs), kDocumentsBetweenPauses, let_others_run);
}

PyObject* wrap_lists(std::vector<Documents>&& lists) {
    std::size_t since_pause = 0;
    return list_of(lists, [&](Documents&& docs) {
        since_pause += docs.size();
        if (since_pause >= kDocumentsBetweenPauses) {
            since_pause = 0;
            let_others_run();
        }
        return wrap_docs(std::move(docs));
    });
}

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
    kReleased<"chunk", TextArg, chunk_text, wrap_result>,
    kReleased<"chunk_documents", Owned<DocsArg>, chunk_documents, wrap_result>,
    kReleased<"par_chunk_texts", Owned<TextsArg>, par_chunk_texts, wrap_lists>,
    kReleased<"par_chunk_documents", Owned<DocsArg>, par_chunk_documents, wrap_result>,
};

}  // namespace slivr::py
