/*
 * Runs a PulseAudio context on its own loop thread and lets other threads block on it with a
 * deadline. Waiting rests on one pattern: the caller holds the loop's lock, tests a condition and
 * sleeps, and callbacks on the loop's thread change state and signal. Connecting and awaiting an
 * operation are both built on that wait. The context's state callback also reports the loss of a
 * connection that had been ready.
 */
#include "platform/audio/PulseConnection.h"

namespace plat::audio {
namespace {

// Lives on waitUntil's stack, so the time event that points to it must be freed before that call
// returns.
struct DeadlineTimer {
    bool expired = false;
    pa_threaded_mainloop* loop = nullptr;
};

void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
    auto* timer = static_cast<DeadlineTimer*>(data);
    timer->expired = true;
    pa_threaded_mainloop_signal(timer->loop, 0);
}

}  // namespace

PulseConnection::Lock::Lock(PulseConnection& connection) : loop_(connection.loop_) { pa_threaded_mainloop_lock(loop_); }

PulseConnection::Lock::~Lock() { pa_threaded_mainloop_unlock(loop_); }

PulseConnection::PulseConnection() : loop_(pa_threaded_mainloop_new()) {}

// The state callback is cleared before the disconnect, which would otherwise call onContextState
// and report a lost connection during destruction. The loop is freed last because the context was
// made from its API.
PulseConnection::~PulseConnection() {
    stopLoop();
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
}

pa_mainloop_api* PulseConnection::api() const { return pa_threaded_mainloop_get_api(loop_); }

bool PulseConnection::isInLoopThread() const { return loop_ && pa_threaded_mainloop_in_thread(loop_); }

QString PulseConnection::lastError() const {
    return QString::fromUtf8(pa_strerror(context_ ? pa_context_errno(context_) : PA_ERR_INTERNAL));
}

// Takes no lock, while onContextState reads the handler on the loop's thread: set it before
// connect() or with the lock held.
void PulseConnection::setLostHandler(std::function<void()> onLost) { onLost_ = std::move(onLost); }

bool PulseConnection::connect(const char* clientName, Deadline deadline, QString* error) {
    auto fail = [&](const QString& reason) {
        if (error) *error = reason;
        return false;
    };
    if (!loop_) return fail(QStringLiteral("Cannot create the sound server's event loop"));
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, clientName);
    context_ = pa_context_new_with_proplist(api(), clientName, properties);
    pa_proplist_free(properties);
    if (!context_) return fail(QStringLiteral("Cannot create a sound server context"));
    // Set before connecting so that no state change is missed. The loop's thread isn't running
    // yet, so these calls need no lock.
    pa_context_set_state_callback(context_, &PulseConnection::onContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return fail(QStringLiteral("No sound server: %1").arg(lastError()));
    }
    if (pa_threaded_mainloop_start(loop_) < 0)
        return fail(QStringLiteral("Cannot start the sound server's event loop"));
    loopRunning_ = true;
    Lock lock(*this);
    // A failed context also ends the wait, so `settled` only means an answer came; the state is
    // checked again below.
    const bool settled = waitUntil(
        [this] {
            const pa_context_state_t state = pa_context_get_state(context_);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        deadline);
    if (!settled) return fail(QStringLiteral("The sound server did not answer in time"));
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
        return fail(QStringLiteral("No sound server: %1").arg(lastError()));
    }
    return true;
}

bool PulseConnection::waitUntil(const std::function<bool()>& done, Deadline deadline) {
    if (done()) return true;
    // The deadline is on steady_clock and the timer on PulseAudio's clock, so only the remaining
    // time is carried over: 250 ms left becomes 250000 added to pa_rtclock_now().
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    DeadlineTimer timer{false, loop_};
    pa_time_event* event =
        pa_context_rttime_new(context_, pa_rtclock_now() + pa_usec_t(left.count()), &onDeadline, &timer);
    // Every waiter shares the loop's one signal, so a wake-up may concern something else and the
    // condition is tested again. The lock is held from test to wait, so no signal slips between
    // them.
    while (!done() && !timer.expired) {
        pa_threaded_mainloop_wait(loop_);
    }
    if (event) api()->time_free(event);
    // Asked once more, so a condition met just as the timer expired still counts as success.
    return done();
}

void PulseConnection::signal() { pa_threaded_mainloop_signal(loop_, 0); }

bool PulseConnection::await(pa_operation* operation, Deadline deadline) {
    if (!operation) return false;
    pa_operation_set_state_callback(
        operation,
        [](pa_operation*, void* loop) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0); },
        loop_);
    const bool finished =
        waitUntil([operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, deadline);
    // Cancelling moves the operation out of the running state without making it done, so the
    // answer below is false.
    if (!finished) pa_operation_cancel(operation);
    pa_operation_set_state_callback(operation, nullptr, nullptr);
    const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
}

void PulseConnection::stopLoop() {
    // The flag makes a second call do nothing, as when the destructor follows an explicit stop.
    // Stopping waits for the loop's thread to end, which would deadlock if the caller held the
    // lock.
    if (loopRunning_) {
        loopRunning_ = false;
        pa_threaded_mainloop_stop(loop_);
    }
}

void PulseConnection::onContextState(pa_context* context, void* data) {
    auto* self = static_cast<PulseConnection*>(data);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) self->wasReady_ = true;
    // A failure before the context was ever ready is left to connect() to report. `lostReported_`
    // keeps a later state change from calling the handler twice.
    if (!PA_CONTEXT_IS_GOOD(state) && self->wasReady_ && !self->lostReported_) {
        self->lostReported_ = true;
        if (self->onLost_) self->onLost_();
    }
    // Sent on every state change, since connect() sleeps until the state is ready or failed.
    self->signal();
}

}  // namespace plat::audio
