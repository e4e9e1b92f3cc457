#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tarvo::mcp {

// The cancellation of one request, shared between the protocol engine (which
// cancels when the client says so) and the handler that serves the request.
class CancelToken {
public:
    CancelToken() : state_(std::make_shared<State>()) {}

    void cancel() const {
        {
            const std::lock_guard lock(state_->mutex);
            state_->cancelled = true;
        }
        state_->changed.notify_all();
    }

    bool isCancelled() const {
        const std::lock_guard lock(state_->mutex);
        return state_->cancelled;
    }

    // Waits for the whole duration; false when the request was cancelled
    // before or during the wait.
    bool sleepFor(std::chrono::milliseconds duration) const {
        std::unique_lock lock(state_->mutex);
        return !state_->changed.wait_for(lock, duration, [this] { return state_->cancelled; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool cancelled = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tarvo::mcp
