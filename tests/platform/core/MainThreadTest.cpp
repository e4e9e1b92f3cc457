/*
 * Checks how work reaches the main thread: posted, delayed, or run synchronously with the caller
 * waiting. The tests run on the main thread themselves, so posted work only gets its turn while
 * waitUntil() is polling. Most cases therefore post from a std::thread, wait on a flag or counter,
 * and assert afterwards.
 */
#include "platform/core/MainThread.h"

#include "tests/support/Wait.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using tarvo::test::waitUntil;

using namespace std::chrono_literals;

TEST(MainThreadTest, TellsTheMainThreadFromOthers) {
    EXPECT_TRUE(plat::isMainThread());
    bool onWorker = true;
    // join() completes the worker's write before the read below, so a plain bool is enough. It
    // starts as true so that a write that never happened would fail the test.
    std::thread([&] { onWorker = plat::isMainThread(); }).join();
    EXPECT_FALSE(onWorker);
}

TEST(MainThreadTest, RunOnMainKeepsEachPostersOrderAndRunsOnMain) {
    constexpr int kPosters = 4;
    constexpr int kPostsEach = 200;
    std::vector<std::vector<int>> received(kPosters);  // touched on the main thread only
    std::atomic<int> offMain{0};
    // Needs no atomic: the posted closures change it on the main thread, and the wait below reads
    // it there too.
    int total = 0;

    std::vector<std::thread> posters;
    for (int poster = 0; poster < kPosters; ++poster) {
        posters.emplace_back([&, poster] {
            for (int post = 0; post < kPostsEach; ++post) {
                // poster and post are captured by value because the closure runs after both loops
                // have moved on; a reference would be dead by then.
                plat::runOnMain([&, poster, post] {
                    offMain += plat::isMainThread() ? 0 : 1;
                    received[poster].push_back(post);
                    ++total;
                });
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    // The posters could be joined first because runOnMain() does not wait for its work. All 4 *
    // 200 = 800 closures are still counted here before any vector is examined.
    ASSERT_TRUE(waitUntil([&] { return total == kPosters * kPostsEach; }));

    EXPECT_EQ(offMain.load(), 0);
    for (const std::vector<int>& posts : received) {
        ASSERT_EQ(posts.size(), static_cast<std::size_t>(kPostsEach));
        // Each poster sends 0 to 199 in rising order, so a sorted vector of 200 entries means none
        // overtook another. Order between different posters is not checked.
        EXPECT_TRUE(std::is_sorted(posts.begin(), posts.end()));
    }
}

TEST(MainThreadTest, RunOnMainFromMainIsDeferredToTheLoop) {
    std::vector<int> order;
    plat::runOnMain([&] { order.push_back(2); });
    order.push_back(1);
    // The closure was posted first but has not run yet, even though the caller is already on the
    // main thread. A direct call would have given {2, 1} in the end.
    EXPECT_EQ(order, std::vector<int>{1});
    ASSERT_TRUE(waitUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(MainThreadTest, WorkPostedBeforeTheLoopRunsRunsOnceItDoes) {
    std::atomic<bool> ran{false};
    // The worker has finished posting before the main thread looks at its queue at all.
    std::thread([&] { plat::runOnMain([&] { ran = plat::isMainThread(); }); }).join();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(waitUntil([&] { return ran.load(); }));
}

TEST(MainThreadTest, RunOnMainAfterWaitsAtLeastTheDelayOnMain) {
    // Taken before the worker even starts, so the measured span includes the thread's start-up and
    // can only exceed the real delay. Only the lower bound is checked, as a busy machine may add
    // any amount.
    const auto posted = std::chrono::steady_clock::now();
    std::atomic<bool> ran{false};
    std::chrono::steady_clock::time_point ranAt;
    std::thread([&] {
        plat::runOnMainAfter(50ms, [&] {
            ranAt = std::chrono::steady_clock::now();
            ran = plat::isMainThread();
        });
    }).join();
    ASSERT_TRUE(waitUntil([&] { return ran.load(); }));
    EXPECT_GE(ranAt - posted, 50ms);
}

TEST(MainThreadTest, RunOnMainSyncOnMainRunsInline) {
    bool ran = false;
    // Nothing polls the loop here, so a version that queued the work and waited for it would hang
    // on this line.
    plat::runOnMainSync([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(MainThreadTest, RunOnMainSyncFromWorkerBlocksUntilMainRanIt) {
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> workerReturned{false};
    bool ranBeforeReturn = false;
    std::thread worker([&] {
        plat::runOnMainSync([&] { ranOnMain = plat::isMainThread(); });
        ranBeforeReturn = ranOnMain;
        workerReturned = true;
    });
    // The wait has to come before join(): the worker is blocked until the main thread runs its
    // closure, and a main thread sitting in join() would never do so.
    ASSERT_TRUE(waitUntil([&] { return workerReturned.load(); }));
    worker.join();
    EXPECT_TRUE(ranBeforeReturn);
}

TEST(MainThreadTest, RunOnMainSyncRethrowsInTheCaller) {
    std::atomic<bool> done{false};
    std::string caught;
    std::thread worker([&] {
        try {
            plat::runOnMainSync([] { throw std::runtime_error("refused"); });
        } catch (const std::runtime_error& error) {
            // The exception is thrown on the main thread but caught here on the worker, with its
            // type and text intact.
            caught = error.what();
        }
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(caught, "refused");
}

}  // namespace
