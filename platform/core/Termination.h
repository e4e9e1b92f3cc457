#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace plat {

using ShutdownHookId = std::uint64_t;

// Hooks run when the process ends through terminate(), in the order they were added, on the
// thread that ends the process (normally the main thread). A hook that throws is logged and
// the next one runs. Hooks must not wait for other threads: any of them may be blocked for good.
ShutdownHookId addShutdownHook(std::function<void()> hook);
void removeShutdownHook(ShutdownHookId id);

// Ends the process from any thread, also before the event loop runs and when it never will:
// runs the shutdown hooks once, flushes stdout and stderr, and leaves with _Exit, so no
// thread is joined and no static destructor runs (threads may be blocked on a semaphore).
//
// - On the main thread, or when there is no QCoreApplication, it runs the hooks at once on
//   the calling thread.
// - From another thread it hands the hooks to the main thread through its event loop. If the
//   main thread has not taken them over within mainThreadHandoverTimeout (3 s by default),
//   because it is busy or waiting and never returns to its loop, the calling thread runs them
//   itself. Whichever thread starts the hooks first runs them all; the other blocks until the
//   process is gone.
// - Only the first call's exit code counts. A later call from another thread blocks until
//   the process is gone; a call from a running hook carries on with the remaining hooks on
//   that same stack and then leaves.
[[noreturn]] void terminate(int exitCode = 0);

// How long a worker's terminate() leaves the main thread to take over the hooks.
void setMainThreadHandoverTimeout(std::chrono::milliseconds timeout);

}  // namespace plat
