#pragma once

#include <QString>

#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>

namespace plat::audio {

// One context on a threaded main loop of its own. Every PulseAudio callback runs on the loop's
// thread with the loop's lock held; other threads take the lock (Lock) before they touch the
// context or anything its callbacks touch.
class PulseConnection {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    class Lock {
    public:
        explicit Lock(PulseConnection& connection);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    PulseConnection();
    // Stops the loop's thread first, so no callback runs while the rest goes.
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Starts the loop and connects to the default server without ever spawning one; blocks until
    // the context is ready, fails, or the deadline passes. Not with the lock held.
    bool connect(const char* clientName, Deadline deadline, QString* error);

    // With the lock held: waits (releasing the lock meanwhile) until `done` answers true or the
    // deadline passes; answers `done()`. Callbacks wake it with signal().
    bool waitUntil(const std::function<bool()>& done, Deadline deadline);
    // With the lock held (on the loop's thread or not): wakes waitUntil.
    void signal();
    // With the lock held: waits for an operation to end; cancels it at the deadline. Takes the
    // reference; answers whether it ran to its end.
    bool await(pa_operation* operation, Deadline deadline);

    // On the loop's thread, once, when a connection that was ready fails or ends.
    void setLostHandler(std::function<void()> onLost);

    // Stops the loop's thread; afterwards no callback runs. Idempotent; never on the loop's
    // thread and never with the lock held.
    void stopLoop();

    bool isInLoopThread() const;
    pa_context* context() const { return context_; }
    pa_mainloop_api* api() const;
    // The context's last error as text.
    QString lastError() const;

private:
    static void onContextState(pa_context* context, void* data);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool loopRunning_ = false;
    bool wasReady_ = false;
    bool lostReported_ = false;
    std::function<void()> onLost_;
};

}  // namespace plat::audio
