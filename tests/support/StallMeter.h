#pragma once

#include <QObject>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

namespace tarvo::test {

// Measures how long the thread that makes it (the main thread, in the tests that use it) goes
// without running its event loop, the way a user feels it: a probe thread posts a call to that
// thread every kProbeInterval and notes how long each one waited to run. A call still waiting
// counts too, so a thread that is blocked while the stall is read shows it.
// The figure is at most kProbeInterval above the real stall; a stall shorter than that may go
// unseen.
class StallMeter {
public:
    // How often the probe posts: a tenth of the 100 ms a user notices as a freeze.
    static constexpr std::chrono::milliseconds kProbeInterval{10};

    StallMeter();
    ~StallMeter();
    StallMeter(const StallMeter&) = delete;
    StallMeter& operator=(const StallMeter&) = delete;

    // The longest a posted call has waited so far, or is waiting now.
    std::chrono::milliseconds longestStall() const;
    // Starts over: what waited before is forgotten.
    void reset();

private:
    using Clock = std::chrono::steady_clock;
    void probe(const std::stop_token& stop);

    QObject receiver_;  // lives on the measured thread
    mutable std::mutex mutex_;
    std::deque<Clock::time_point> waiting_;  // when each call still waiting was posted, oldest first
    Clock::duration longest_{};
    std::jthread thread_;
};

}  // namespace tarvo::test
