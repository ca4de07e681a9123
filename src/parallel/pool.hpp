// The process-wide worker pool behind the parallel batch operations.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace slivr::parallel {

// Asked on the calling thread, never on a worker, while a call is under way: false cancels the
// call. Lets a caller that cannot be reached otherwise (an interpreter waiting for its signal
// handlers to run) stop a long call. An empty function never cancels.
using KeepGoing = std::function<bool()>;

// How often a waiting caller asks `KeepGoing`.
inline constexpr std::chrono::milliseconds kKeepGoingInterval{20};

enum class Completion : bool { Finished, Cancelled };

// Calls `body(i)` for every i in [0, n) on the worker pool and returns when the call is complete.
// Items are handed out to idle workers in contiguous runs; each run is processed in order by one
// worker. When `body` returns false no further items of this call are started; items already
// running finish. An exception thrown by `body` stops the call the same way and is rethrown here,
// on the calling thread, once the running items are done. `keep_going` is asked every
// `kKeepGoingInterval` while the caller waits (between items when the call runs on the calling
// thread); once it says no, the call stops like a failing `body` and returns Cancelled. The pool
// is created on first use with one worker per available processor and survives fork(): a child
// process gets a fresh pool on its first call. When the system refuses every worker thread, the
// call runs on the calling thread.
Completion for_each_index(std::size_t n, const std::function<bool(std::size_t)>& body,
                          const KeepGoing& keep_going = {});

// Number of workers the pool runs (creating the pool if needed); 1 when it runs none.
std::size_t worker_count();

}  // namespace slivr::parallel
