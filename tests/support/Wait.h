#pragma once

#include <chrono>
#include <functional>

namespace tarvo::test {

// Runs the calling thread's event loop until the condition holds or the time
// is up; answers whether it held. Never a fixed sleep: the loop wakes every
// few milliseconds to look again.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(10'000));

}  // namespace tarvo::test
