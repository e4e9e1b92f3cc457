/*
 * Exercises a queue that runs closures on worker threads up to a concurrency limit, with barriers
 * that split the work into ordered groups. Most tests hold an operation on a latch, look at the
 * queue while it is stuck, then open the latch and wait for the rest. A journal records the order
 * of events and a probe counts how many operations overlap. The remaining cases cover exceptions,
 * waiting from inside an operation, both kinds of destruction, worker names and ending the process
 * with a blocked worker.
 */
#include "platform/core/OperationQueue.h"

#include "tests/support/LogCapture.h"
#include "tests/support/Wait.h"

#include "platform/core/Termination.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using tarvo::test::waitUntil;

using namespace std::chrono_literals;

// What ran, in the order it started, from any thread.
class Journal {
public:
    void add(std::string entry) {
        const std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        const std::lock_guard lock(mutex_);
        return entries_;
    }
    // Gives the index of the first match, or the number of entries if there is none. A missing
    // entry thus looks as if it came last, so callers that compare positions must also check the
    // total.
    std::ptrdiff_t positionOf(const std::string& entry) const {
        const std::lock_guard lock(mutex_);
        return std::find(entries_.begin(), entries_.end(), entry) - entries_.begin();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// Counts operations running at once and the most there ever were.
class ConcurrencyProbe {
public:
    // Returns the number running including the caller, so 1 means the caller is alone.
    int enter() {
        const int now = ++running_;
        int peak = peak_.load();
        // Raises the peak without a lock. A failed exchange reloads peak, so the loop retries only
        // while this count is still higher. With now = 3 and peak = 2, if another thread stores 4
        // first, the exchange fails, peak becomes 4 and the loop ends with 4 kept.
        while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
        }
        return now;
    }
    void leave() { --running_; }
    int running() const { return running_.load(); }
    int peak() const { return peak_.load(); }

private:
    std::atomic<int> running_{0};
    std::atomic<int> peak_{0};
};

// The parameter is the queue's concurrency limit.
class OperationQueueLimitTest : public testing::TestWithParam<int> {};

TEST_P(OperationQueueLimitTest, RunsAsManyAtOnceAsTheLimitAndNeverMore) {
    const int limit = GetParam();
    constexpr int kOperations = 12;
    plat::OperationQueue queue(QStringLiteral("limit"), limit);
    ConcurrencyProbe probe;
    std::latch gate(1);
    for (int i = 0; i < kOperations; ++i) {
        queue.addOperation([&] {
            probe.enter();
            gate.wait();
            probe.leave();
        });
    }

    // Stops as soon as the limit is reached; going over it would show up later in probe.peak().
    // With a limit of 5, five operations are inside the gate and seven are pending, yet
    // operationCount() is 12 because it covers both.
    const bool reachedLimit = waitUntil([&] { return probe.running() >= limit; });
    const int countWhileBlocked = queue.operationCount();
    // Opened before any assertion, since the blocked operations would otherwise keep the queue
    // from ever finishing.
    gate.count_down();
    queue.waitUntilAllOperationsAreFinished();

    EXPECT_TRUE(reachedLimit);
    EXPECT_EQ(countWhileBlocked, kOperations);
    EXPECT_EQ(probe.peak(), limit);
    EXPECT_EQ(queue.operationCount(), 0);
}

// 1 covers a strictly serial queue and 5 a concurrent one that still has fewer slots than
// operations.
INSTANTIATE_TEST_SUITE_P(OperationQueue, OperationQueueLimitTest, testing::Values(1, 5));

TEST(OperationQueueTest, BarrierWaitsForABlockedOperationAndHoldsBackLaterOnes) {
    plat::OperationQueue queue(QStringLiteral("barrier"), 5);
    Journal journal;
    std::latch gate(1);
    queue.addOperation([&] {
        journal.add("blocked");
        gate.wait();
        journal.add("blocked:end");
    });
    queue.addOperation([&] { journal.add("sibling"); });
    queue.addBarrier([&] { journal.add("barrier"); });
    queue.addOperation([&] { journal.add("later"); });

    // Operations before the barrier still run side by side: the sibling finishes while the
    // blocked one, the barrier and the later one are left.
    const bool siblingFinishedAlone =
        waitUntil([&] { return queue.operationCount() == 3 && journal.entries().size() == 2; });
    // The two entries are "blocked" and "sibling". They may start in either order, so the exact
    // comparison below skips them and begins at index 2.
    const std::size_t startedWhileBlocked = journal.entries().size();
    gate.count_down();
    queue.waitUntilAllOperationsAreFinished();

    EXPECT_TRUE(siblingFinishedAlone);
    EXPECT_EQ(startedWhileBlocked, 2u);
    const std::vector<std::string> entries = journal.entries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(entries.begin() + 2, entries.end()),
              (std::vector<std::string>{"blocked:end", "barrier", "later"}));
}

TEST(OperationQueueTest, BarriersRunAloneInTheOrderAdded) {
    // Repeated, since a wrong order only shows when threads happen to race.
    for (int round = 0; round < 20; ++round) {
        plat::OperationQueue queue(QStringLiteral("barriers"), 5);
        Journal journal;
        ConcurrencyProbe probe;
        std::atomic<int> barriersNotAlone{0};
        const auto operation = [&](std::string name) {
            // name is copied into the returned closure because the parameter is gone once the
            // outer lambda returns; the other captures refer to locals of this round.
            return [&, name] {
                probe.enter();
                journal.add(name);
                probe.leave();
            };
        };
        const auto barrier = [&](std::string name) {
            return [&, name] {
                // Checked on entry and again after the yield: the first catches work still running
                // from before the barrier, the second catches work that started too early behind
                // it.
                barriersNotAlone += probe.enter() == 1 ? 0 : 1;
                journal.add(name);
                // Gives other workers a chance to break in while the barrier is running.
                std::this_thread::yield();
                barriersNotAlone += probe.running() == 1 ? 0 : 1;
                probe.leave();
            };
        };
        queue.addOperation(operation("a1"));
        queue.addOperation(operation("a2"));
        queue.addBarrier(barrier("B1"));
        queue.addOperation(operation("b1"));
        queue.addOperation(operation("b2"));
        queue.addBarrier(barrier("B2"));
        queue.addBarrier(barrier("B3"));
        queue.addOperation(operation("c1"));
        queue.waitUntilAllOperationsAreFinished();

        const auto at = [&](const char* name) { return journal.positionOf(name); };
        SCOPED_TRACE(round);
        EXPECT_EQ(barriersNotAlone.load(), 0);
        // Operations in one group may start in either order, so the later of the two is compared
        // with the barrier behind them, and the earlier of the two with the barrier in front.
        EXPECT_LT(std::max(at("a1"), at("a2")), at("B1"));
        EXPECT_LT(at("B1"), std::min(at("b1"), at("b2")));
        EXPECT_LT(std::max(at("b1"), at("b2")), at("B2"));
        EXPECT_LT(at("B2"), at("B3"));
        EXPECT_LT(at("B3"), at("c1"));
        // Five operations and three barriers make eight. Without this check a lost "c1" would go
        // unnoticed, because its position would be reported as 7, which is still after "B3".
        EXPECT_EQ(journal.entries().size(), 8u);
    }
}

TEST(OperationQueueTest, ThrowingOperationIsLoggedAndTheQueueGoesOn) {
    const tarvo::test::LogCapture log;
    plat::OperationQueue queue(QStringLiteral("throwing"), 1);
    std::atomic<bool> nextRan{false};
    queue.addOperation([] { throw std::runtime_error("disk full"); });
    // An int is not a std::exception, so this needs a handler that catches everything; it also
    // shows that a failing barrier does not hold back what follows.
    queue.addBarrier([] { throw 42; });
    queue.addOperation([&] { nextRan = true; });
    queue.waitUntilAllOperationsAreFinished();

    EXPECT_TRUE(nextRan);
    const QStringList errors = log.errors();
    ASSERT_EQ(errors.size(), 2);
    // The log line names the queue as well as the error. With a limit of 1, the first operation's
    // failure is also the first one logged.
    EXPECT_TRUE(errors[0].contains(QStringLiteral("throwing")));
    EXPECT_TRUE(errors[0].contains(QStringLiteral("disk full")));
}

TEST(OperationQueueTest, WaitingForItsOwnQueueFromAnOperationReturns) {
    const tarvo::test::LogCapture log;
    plat::OperationQueue queue(QStringLiteral("self-wait"), 2);
    std::atomic<bool> returned{false};
    queue.addOperation([&] {
        // The queue cannot become empty while this operation is itself running, so a real wait
        // would never end. The call is expected to log one error and return.
        queue.waitUntilAllOperationsAreFinished();
        returned = true;
    });
    ASSERT_TRUE(waitUntil([&] { return returned.load(); }));
    EXPECT_EQ(log.errors().size(), 1);
}

TEST(OperationQueueTest, DestructionDropsPendingOperationsAndWaitsForRunningOnes) {
    auto queue = std::make_unique<plat::OperationQueue>(QStringLiteral("destroyed"), 1);
    std::latch gate(1);
    std::atomic<bool> started{false};
    std::atomic<bool> runningFinished{false};
    std::atomic<bool> pendingRan{false};
    // Its use count shows whether the pending closure still exists: the closure holds a copy, so
    // the count falls back to 1 only when the closure is destroyed.
    const auto pendingCapture = std::make_shared<int>(0);
    queue->addOperation([&] {
        started = true;
        gate.wait();
        runningFinished = true;
    });
    queue->addOperation([&, pendingCapture] { pendingRan = true; });
    // With a limit of 1 the first operation now fills the only slot, so the second is certain to
    // be pending.
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));

    bool finishedBeforeDestructorReturned = false;
    // The destructor blocks until the running operation ends, so it gets its own thread and leaves
    // this one free to open the gate.
    std::thread destroyer([&] {
        queue.reset();
        finishedBeforeDestructorReturned = runningFinished;
    });
    // The pending operation's captures are released once the destructor has dropped it.
    const bool dropped = waitUntil([&] { return pendingCapture.use_count() == 1; });
    gate.count_down();
    destroyer.join();

    EXPECT_TRUE(dropped);
    EXPECT_FALSE(pendingRan);
    EXPECT_TRUE(finishedBeforeDestructorReturned);
}

TEST(OperationQueueTest, DetachingQueueIsDestroyedWhileAnOperationIsBlocked) {
    // Shared with the operation, which outlives this test's frame on its detached thread.
    const auto gate = std::make_shared<std::latch>(1);
    // Both objects are captured by value below, so the operation keeps them alive by itself.
    const auto started = std::make_shared<std::atomic<bool>>(false);
    const auto pendingCapture = std::make_shared<int>(0);
    auto queue = std::make_unique<plat::OperationQueue>(QStringLiteral("detached"), 1,
                                                        plat::OperationQueue::OnDestruction::detachRunning);
    queue->addOperation([gate, started] {
        *started = true;
        gate->wait();
    });
    // Does nothing when run; it exists to hold a reference, whose release shows that the queue
    // dropped it.
    queue->addOperation([pendingCapture] {});
    ASSERT_TRUE(waitUntil([&] { return started->load(); }));

    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        queue.reset();
        destroyed = true;
    });
    // The gate is still closed here, so a destructor that waited for the running operation would
    // let this time out. The gate is opened afterwards either way, so the join can finish.
    const bool returnedWhileBlocked = waitUntil([&] { return destroyed.load(); });
    gate->count_down();
    destroyer.join();

    EXPECT_TRUE(returnedWhileBlocked);
    EXPECT_EQ(pendingCapture.use_count(), 1);
}

TEST(OperationQueueTest, WorkersAreNamedAfterTheQueueCutToFifteenBytes) {
    plat::OperationQueue queue(QStringLiteral("com.tarvo.gif.uploads"), 1);
    std::promise<std::string> workerName;
    queue.addOperation([&] {
        // Linux limits a thread name to 16 bytes including the terminator, which leaves 15
        // characters: the 21 of "com.tarvo.gif.uploads" are cut after the "u".
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        workerName.set_value(name);
    });
    // get() blocks until the operation has set the name, so no other wait is needed.
    EXPECT_EQ(workerName.get_future().get(), "com.tarvo.gif.u");
}

TEST(OperationQueueDeathTest, TerminateEndsTheProcessWhileAnOperationIsBlockedOnASemaphore) {
    // This style runs the test binary afresh for the child instead of only forking, which matters
    // because the statement starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread([] {  // ends the child with a code no test expects if it hangs
                std::this_thread::sleep_for(20s);
                // Skips exit handlers and static destructors, so the watchdog cannot itself get
                // stuck on the blocked worker.
                std::_Exit(99);
            })
                .detach();
            plat::OperationQueue queue(QStringLiteral("session"), 5);
            std::binary_semaphore sessionEnded(0);
            std::latch sessionStarted(1);
            queue.addOperation([&] {
                sessionStarted.count_down();
                // Nothing releases this semaphore, so the worker is still blocked when the process
                // has to end. The barrier behind it can never become due, and exit code 4 would
                // reveal that it ran anyway.
                sessionEnded.acquire();
            });
            queue.addOperation([&] {
                // Holds terminate() back until the first operation is on a worker; otherwise the
                // process might end before anything was blocked.
                sessionStarted.wait();
                plat::terminate(3);
            });
            queue.addBarrier([] { plat::terminate(4); });
            for (;;) {
                // Keeps the main thread in its event loop, so the child ends through terminate()
                // or the watchdog and not by leaving the block.
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
        },
        testing::ExitedWithCode(3), "");
}

}  // namespace
