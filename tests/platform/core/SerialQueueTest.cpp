/*
 * Exercises plat::SerialQueue through its async and sync calls: order, use of a single thread,
 * nested sync, thread naming, exceptions and draining on destruction. Work items write to locals
 * captured by reference, and the test reads them back only after a sync has returned or the queue
 * has been destroyed. That wait is what lets plain vectors and strings be shared with the queue's
 * thread without a lock.
 */
#include "platform/core/SerialQueue.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <algorithm>
#include <atomic>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string currentThreadName() {
    // Linux limits a thread name to 16 bytes with its terminating zero, hence fifteen usable
    // bytes.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(SerialQueueTest, RunsWorkOneAtATimeInOrderOnOneThread) {
    plat::SerialQueue queue(QStringLiteral("fifo"));
    std::vector<int> order;  // no lock: only the queue's one thread touches it
    std::vector<std::thread::id> threads;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    constexpr int kItems = 200;
    for (int item = 0; item < kItems; ++item) {
        queue.async([&, item] {
            // The flag latches: once an overlap is seen, later items cannot clear it.
            overlapped = overlapped || ++inside > 1;
            order.push_back(item);
            threads.push_back(std::this_thread::get_id());
            --inside;
        });
    }
    // sync runs behind everything queued before it.
    std::size_t seenBySync = 0;
    queue.sync([&] { seenBySync = order.size(); });

    EXPECT_EQ(seenBySync, static_cast<std::size_t>(kItems));
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(std::count(threads.begin(), threads.end(), threads.front()), kItems);
    EXPECT_NE(threads.front(), std::this_thread::get_id());
}

TEST(SerialQueueTest, SyncFromItsOwnThreadRunsInline) {
    plat::SerialQueue queue(QStringLiteral("reentrant"));
    std::vector<std::string> order;
    queue.sync([&] {
        order.push_back("outer");
        // Waiting here for the queue's thread would deadlock, since this code already runs on it;
        // the nested call has to run in place.
        queue.sync([&] { order.push_back("inner"); });
        order.push_back("after inner");
    });
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner", "after inner"}));
}

TEST(SerialQueueTest, ThreadIsNamedAfterTheLabelCutToFifteenBytes) {
    const struct {
        const char* label;
        const char* threadName;
    } cases[] = {
        {"capture", "capture"},
        {"com.tarvo.video.encoder", "com.tarvo.video"},
        {"éééééééé", "ééééééé"},  // 16 bytes: the eighth two-byte character is not cut in half
    };
    // "com.tarvo.video.encoder" is cut after exactly 15 bytes. Eight "é" take 16 bytes, and a cut
    // at 15 would split the last one, so seven remain in 14 bytes.
    for (const auto& testCase : cases) {
        plat::SerialQueue queue(QString::fromUtf8(testCase.label));
        std::string name;
        queue.sync([&] { name = currentThreadName(); });
        EXPECT_EQ(name, testCase.threadName) << testCase.label;
    }
}

TEST(SerialQueueTest, SyncRethrowsAndAsyncFailureDoesNotStopTheQueue) {
    const tarvo::test::LogCapture log;
    plat::SerialQueue queue(QStringLiteral("throwing"));
    // No caller waits for this item, so its exception can only be logged; the one thrown under
    // sync reaches the caller and must not add a second log entry.
    queue.async([] { throw std::runtime_error("lost"); });
    EXPECT_THROW(queue.sync([] { throw std::invalid_argument("bad"); }), std::invalid_argument);
    bool ran = false;
    queue.sync([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(log.errors(), QStringList{QStringLiteral("work on queue throwing threw: lost")});
}

TEST(SerialQueueTest, DestructionRunsEverythingQueuedFirst) {
    // Declared outside the block, like ran, so both outlive the queue whose items use them. The
    // closed gate holds the first item, so the other 50 pile up behind it.
    std::latch gate(1);
    std::vector<int> ran;
    {
        plat::SerialQueue queue(QStringLiteral("draining"));
        queue.async([&] { gate.wait(); });
        for (int item = 0; item < 50; ++item) {
            queue.async([&, item] {
                ran.push_back(item);
                if (item == 49) {
                    // Item 49 adds this one from the queue's own thread, possibly after the
                    // destructor has begun, so 50 + 1 entries are expected.
                    queue.async([&] { ran.push_back(50); });  // queued while draining
                }
            });
        }
        gate.count_down();
    }
    EXPECT_EQ(ran.size(), 51u);
    EXPECT_EQ(ran.back(), 50);
}

}  // namespace
