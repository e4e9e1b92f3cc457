#pragma once

#include <chrono>
#include <functional>

namespace tarvo::test {

// Runs the calling thread's event loop until the condition holds or the time
// is up; answers whether it held. Never a fixed sleep: the loop wakes every
// few milliseconds to look again.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(10'000));

// How long a test watches for something that must not come. What was already on its way when the
// test looks (a queued call, a posted event, a buffer between threads, a reply on a socket)
// arrives within milliseconds, and within 100 ms on a loaded two-core machine; half a second is
// five times that. A test whose sender works on a longer period passes its own window and says why.
inline constexpr std::chrono::milliseconds kNothingMoreWindow{500};

// For a test that proves that nothing more arrives: runs the calling thread's event loop for
// `window` and answers whether `stillSo` held the whole time (false as soon as it does not). An
// absence can never be waited for; wait for whatever can be with waitUntil first.
bool staysTrue(const std::function<bool()>& stillSo, std::chrono::milliseconds window = kNothingMoreWindow);

}  // namespace tarvo::test
