/*
 * Checks plat::terminate and its shutdown hooks in death tests, where a child process ends itself
 * and the parent compares its exit code and stderr. Each child arms a watchdog, registers hooks
 * that print markers starting with "@", and then calls terminate from the main thread, from
 * workers or from inside a hook. The markers show which hooks ran, in what order and, in the first
 * one, on which kind of thread.
 */
#include "platform/core/Termination.h"

#include "platform/core/MainThread.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What each death test's child registers: the hooks print markers to a fully buffered
// stderr, so the output only reaches the parent if terminate() flushes before leaving.
void registerMarkingHooks() {
    // Static because stderr keeps using the buffer after this function returns, right up to the
    // exit.
    static char buffer[4096];
    std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
    plat::addShutdownHook([] { std::fprintf(stderr, "@first-%s", plat::isMainThread() ? "main" : "worker"); });
    plat::addShutdownHook([] { std::fprintf(stderr, "@second"); });
}

// Ends a death test's child that failed to end itself, with a code no test expects.
void armWatchdog() {
    std::thread([] {
        std::this_thread::sleep_for(20s);
        // _Exit runs no exit handlers and flushes nothing, so a stuck child cannot hang again on
        // its way out.
        std::_Exit(99);
    }).detach();
}

// Keeps the event loop turning so that work handed over by other threads can run on the main
// thread.
[[noreturn]] void pumpMainLoopForever() {
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

[[noreturn]] void blockMainThreadForever() {
    // The temporary promise lives until the end of this statement and nobody fulfils it, so wait
    // never returns.
    std::promise<void>().get_future().wait();
    std::abort();
}

// A whole-output pattern: each marker appears exactly once, in this order, whatever else
// (a log line) comes between them.
std::string exactlyOnceInOrder(std::initializer_list<std::string> markers) {
    // For "@first-main" and "@second" this builds ^[^@]*@first-main[^@]*@second[^@]*$. The gaps
    // cannot match "@", so a repeated or unexpected marker fails the whole match.
    std::string pattern = "^";
    for (const std::string& marker : markers) {
        pattern += "[^@]*" + marker;
    }
    return pattern + "[^@]*$";
}

class TerminationDeathTest : public testing::Test {
protected:
    // The threadsafe style runs the test binary anew for the child instead of continuing in a
    // plain fork, which matters as these children start threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TerminationDeathTest, FromTheMainThreadHooksRunThereAtOnce) {
    EXPECT_EXIT(
        {
            armWatchdog();
            registerMarkingHooks();
            plat::terminate(2);
        },
        testing::ExitedWithCode(2), exactlyOnceInOrder({"@first-main", "@second"}));
}

TEST_F(TerminationDeathTest, FromWorkersHooksRunOnceOnTheMainThread) {
    EXPECT_EXIT(
        {
            armWatchdog();
            registerMarkingHooks();
            std::vector<std::thread> workers;
            for (int i = 0; i < 4; ++i) {
                // Four calls compete, yet each marker may appear just once. The threads are never
                // joined: the process ends while the main thread is still pumping.
                workers.emplace_back([] { plat::terminate(6); });
            }
            pumpMainLoopForever();
        },
        testing::ExitedWithCode(6), exactlyOnceInOrder({"@first-main", "@second"}));
}

// With the main thread blocked, the handover cannot succeed; after 100 ms the hooks run on the
// calling worker instead, hence "@first-worker".
TEST_F(TerminationDeathTest, FromAWorkerWhileTheMainThreadNeverReturnsToItsLoop) {
    EXPECT_EXIT(
        {
            armWatchdog();
            registerMarkingHooks();
            plat::setMainThreadHandoverTimeout(100ms);
            std::thread([] { plat::terminate(5); }).detach();
            blockMainThreadForever();
        },
        testing::ExitedWithCode(5), exactlyOnceInOrder({"@first-worker", "@second"}));
}

// Neither the nested terminate(9) nor the hook that throws may keep "@last" from being printed,
// and the exit code stays 4. If the removed hook ran, its extra "@" would break the pattern.
TEST_F(TerminationDeathTest, HookCallingTerminateGoesOnWithTheRestAndKeepsTheFirstExitCode) {
    EXPECT_EXIT(
        {
            armWatchdog();
            static char buffer[4096];
            std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
            plat::addShutdownHook([] {
                std::fprintf(stderr, "@first");
                plat::terminate(9);
            });
            plat::addShutdownHook([] { throw std::runtime_error("store is gone"); });
            const plat::ShutdownHookId removed = plat::addShutdownHook([] { std::fprintf(stderr, "@removed"); });
            plat::addShutdownHook([] { std::fprintf(stderr, "@last"); });
            plat::removeShutdownHook(removed);
            plat::terminate(4);
        },
        testing::ExitedWithCode(4), exactlyOnceInOrder({"@first", "@last"}));
}

}  // namespace
