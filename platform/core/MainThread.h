#pragma once

#include <chrono>
#include <functional>

namespace plat {

// The main thread is the thread that owns the QCoreApplication (the GUI thread in
// programs with windows). Without an application object it is the process's first thread.
bool isMainThread();

// Posts work to the main thread's event loop; posts are run in the order they were made,
// also when they were made before the loop started.
//
// Without a QCoreApplication there is no loop to post to: work posted from the main thread
// runs inline (it is the right thread and nothing else would ever run it); work posted from
// another thread is logged and dropped, since running main-thread work there is not safe.
void runOnMain(std::function<void()> work);

// Runs work on the main thread once the delay has passed, timed by the main thread's loop.
// Without a QCoreApplication nothing can time it: it is logged and dropped.
void runOnMainAfter(std::chrono::milliseconds delay, std::function<void()> work);

// Runs work on the main thread and returns when it is done; an exception it throws is
// rethrown here. On the main thread it runs inline, so it never waits for itself.
// From another thread the main thread must come back to its loop: a main thread that waits
// for the caller deadlocks. Without a QCoreApplication, a call from another thread is logged
// and nothing runs. If the application object goes away before the work ran, the call throws
// std::future_error (broken_promise) instead of waiting forever.
void runOnMainSync(std::function<void()> work);

}  // namespace plat
