#include "platform/core/Termination.h"

#include "platform/core/Logger.h"
#include "platform/core/MainThread.h"

#include <QCoreApplication>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace plat {
namespace {

struct Shutdown {
    std::mutex mutex;
    std::condition_variable hooksStarted;
    std::map<ShutdownHookId, std::function<void()>> hooks;  // ids grow, so this is registration order
    ShutdownHookId nextId = 1;
    // How long a worker's terminate() leaves the main thread to take the hooks over. An idle
    // main thread takes them within milliseconds; one busy for three seconds is taken to be
    // stuck, and the worker runs the hooks itself.
    std::chrono::milliseconds handoverTimeout{3000};

    bool requested = false;
    int exitCode = 0;
    std::optional<std::thread::id> hookRunner;
    ShutdownHookId lastStartedHook = 0;
};

Shutdown& shutdown() {
    static Shutdown state;
    return state;
}

Logger logger() { return Logger::forCategory(QStringLiteral("Termination")); }

[[noreturn]] void waitForProcessEnd() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

// Hands out the hooks one by one, so that a hook calling terminate() carries on with the
// ones after it, and hooks added or removed meanwhile are seen.
std::function<void()> takeNextHook(Shutdown& state) {
    const auto next = state.hooks.upper_bound(state.lastStartedHook);
    if (next == state.hooks.end()) {
        return {};
    }
    state.lastStartedHook = next->first;
    return next->second;
}

void runLoggingExceptions(const std::function<void()>& hook) {
    try {
        hook();
    } catch (const std::exception& exception) {
        logger().error(QStringLiteral("a shutdown hook threw: %1").arg(QString::fromLocal8Bit(exception.what())));
    } catch (...) {
        logger().error(QStringLiteral("a shutdown hook threw a non-standard exception"));
    }
}

[[noreturn]] void leaveProcess(int exitCode) {
    std::cout.flush();
    std::clog.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

// Runs the remaining hooks on this thread and ends the process, unless another thread has
// started them already; then this one waits for that thread to end the process.
[[noreturn]] void runHooksAndLeave() {
    Shutdown& state = shutdown();
    std::unique_lock lock(state.mutex);
    const std::thread::id self = std::this_thread::get_id();
    if (state.hookRunner && *state.hookRunner != self) {
        lock.unlock();
        waitForProcessEnd();
    }
    state.hookRunner = self;
    state.hooksStarted.notify_all();
    while (const std::function<void()> hook = takeNextHook(state)) {
        lock.unlock();
        runLoggingExceptions(hook);
        lock.lock();
    }
    const int exitCode = state.exitCode;
    lock.unlock();
    leaveProcess(exitCode);
}

}  // namespace

ShutdownHookId addShutdownHook(std::function<void()> hook) {
    Shutdown& state = shutdown();
    const std::lock_guard lock(state.mutex);
    const ShutdownHookId id = state.nextId++;
    state.hooks.emplace(id, std::move(hook));
    return id;
}

void removeShutdownHook(ShutdownHookId id) {
    Shutdown& state = shutdown();
    std::function<void()> removed;  // its captures die after the lock is released
    const std::lock_guard lock(state.mutex);
    if (const auto found = state.hooks.find(id); found != state.hooks.end()) {
        removed = std::move(found->second);
        state.hooks.erase(found);
    }
}

void setMainThreadHandoverTimeout(std::chrono::milliseconds timeout) {
    Shutdown& state = shutdown();
    const std::lock_guard lock(state.mutex);
    state.handoverTimeout = timeout;
}

void terminate(int exitCode) {
    Shutdown& state = shutdown();
    std::unique_lock lock(state.mutex);
    const bool calledFromHook = state.hookRunner == std::this_thread::get_id();
    if (!state.requested) {
        state.requested = true;
        state.exitCode = exitCode;
    }
    const std::chrono::milliseconds handoverTimeout = state.handoverTimeout;
    lock.unlock();

    if (calledFromHook || !QCoreApplication::instance() || isMainThread()) {
        runHooksAndLeave();
    }

    runOnMain([] { runHooksAndLeave(); });
    lock.lock();
    const bool someoneStarted =
        state.hooksStarted.wait_for(lock, handoverTimeout, [&] { return state.hookRunner.has_value(); });
    lock.unlock();
    if (!someoneStarted) {
        // The main thread is not coming back to its loop; the process must end all the same.
        runHooksAndLeave();
    }
    waitForProcessEnd();
}

}  // namespace plat
