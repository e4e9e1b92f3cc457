#include "tests/support/StallMeter.h"

#include <condition_variable>

namespace tarvo::test {

StallMeter::StallMeter() : thread_([this](const std::stop_token& stop) { probe(stop); }) {}

StallMeter::~StallMeter() {
    thread_.request_stop();
    thread_.join();
}

void StallMeter::probe(const std::stop_token& stop) {
    std::mutex sleepMutex;
    std::condition_variable_any wakeUp;
    while (!stop.stop_requested()) {
        {
            const std::lock_guard lock(mutex_);
            waiting_.push_back(Clock::now());
        }
        QMetaObject::invokeMethod(
            &receiver_,
            [this] {
                const std::lock_guard lock(mutex_);
                if (!waiting_.empty()) {
                    longest_ = std::max(longest_, Clock::now() - waiting_.front());
                    waiting_.pop_front();
                }
            },
            Qt::QueuedConnection);
        // The probe's period, not a wait for a condition: it ends early only when the meter goes.
        std::unique_lock lock(sleepMutex);
        wakeUp.wait_for(lock, stop, kProbeInterval, [] { return false; });
    }
}

std::chrono::milliseconds StallMeter::longestStall() const {
    const std::lock_guard lock(mutex_);
    Clock::duration longest = longest_;
    if (!waiting_.empty()) {
        longest = std::max(longest, Clock::now() - waiting_.front());
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
}

void StallMeter::reset() {
    const std::lock_guard lock(mutex_);
    longest_ = {};
    // Calls already posted count from now: what they waited before is part of what is forgotten.
    for (Clock::time_point& posted : waiting_) {
        posted = Clock::now();
    }
}

}  // namespace tarvo::test
