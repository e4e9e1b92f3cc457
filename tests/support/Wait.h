#pragma once

#include <chrono>
#include <functional>

namespace tarvo::test {

// How long a wait lasts unless the test says otherwise. What tests wait for comes within a second
// even on a loaded machine; ten seconds only bound a test whose condition never comes, well inside
// CTest's 300 s per test.
inline constexpr std::chrono::milliseconds kWaitTimeout{10'000};

// Runs the calling thread's event loop until the condition holds or the time
// is up; answers whether it held. Never a fixed sleep: the loop wakes every
// few milliseconds to look again.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kWaitTimeout);

// How late a loaded machine may run a thread that was just started, a queued
// call or a timer that is due: Qt's coarse timers alone fire up to 5 % late,
// and a busy two-core runner schedules a ready thread tens of milliseconds late.
inline constexpr std::chrono::milliseconds kSchedulingSlack{250};

// How long a test watches for something that must not come when nothing in the
// code under test runs on a period of its own: what was already on its way (a
// queued call, a posted event, a buffer between threads, a reply on a socket)
// arrives within milliseconds, and within 100 ms on a loaded two-core machine;
// half a second is five times that.
inline constexpr std::chrono::milliseconds kNothingMoreWindow{500};

// Proves that something does not happen: runs the calling thread's event loop
// for the whole window and answers true when `arrived` never held (false as
// soon as it does). Only for checks that nothing more arrives; where there is a
// condition to wait for (a queue drained, a thread joined), wait for it first.
// Where the code would do the thing after a delay of its own if it were wrong
// (a timer's interval, a worker starting), the window is that delay plus
// kSchedulingSlack, written so at the call. A machine too loaded to run the
// faulty code within the window lets the check pass for the wrong reason now
// and then; it never fails correct code.
[[nodiscard]] bool expectNothingWithin(const std::function<bool()>& arrived,
                                       std::chrono::milliseconds window = kNothingMoreWindow);

// Runs the calling thread's event loop for `span` of real time, where the span is itself what the
// test makes: a recording's length, a pause in it, the time a microphone stays off. Never a wait
// for a result (waitUntil) nor a watch for something that must not come (expectNothingWithin).
void runEventLoopFor(std::chrono::milliseconds span);

}  // namespace tarvo::test
