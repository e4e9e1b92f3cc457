// The Option-key monitor with the keyboard replaced by a switch the test flips; each read of the
// switch is one poll.
#include "menu/ui/ModifierKeyMonitor.h"

#include "tests/support/Wait.h"

#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

using tarvo::menu::ModifierKeyMonitor;
using tarvo::test::expectNothingWithin;
using tarvo::test::kSchedulingSlack;
using tarvo::test::waitUntil;

// The Alt key as the test holds it, and how often the monitor looked.
struct FakeKey {
    bool down = false;
    int reads = 0;
};

ModifierKeyMonitor::KeyState stateOf(const std::shared_ptr<FakeKey>& key) {
    return [key] {
        ++key->reads;
        return key->down;
    };
}

int activeTimers(const ModifierKeyMonitor& monitor) {
    int count = 0;
    for (const QTimer* timer : monitor.findChildren<QTimer*>()) count += timer->isActive() ? 1 : 0;
    return count;
}

TEST(ModifierKeyMonitorTest, StartsFromTheKeysStateNowWithoutPolling) {
    for (const bool held : {false, true}) {
        auto key = std::make_shared<FakeKey>(FakeKey{held});
        ModifierKeyMonitor monitor(stateOf(key));
        EXPECT_EQ(monitor.isOptionPressed(), held);
        EXPECT_FALSE(monitor.isMonitoring());
        EXPECT_EQ(activeTimers(monitor), 0);
    }
}

TEST(ModifierKeyMonitorTest, PollsWithOneTimerAndPublishesOnlyChanges) {
    auto key = std::make_shared<FakeKey>();
    ModifierKeyMonitor monitor(stateOf(key));
    QSignalSpy changes(&monitor, &ModifierKeyMonitor::isOptionPressedChanged);
    monitor.startMonitoring();
    monitor.startMonitoring();
    EXPECT_EQ(activeTimers(monitor), 1);

    key->down = true;
    ASSERT_TRUE(waitUntil([&] { return changes.count() == 1; }));
    EXPECT_TRUE(monitor.isOptionPressed());
    // Several more polls with the key still down publish nothing.
    const int reads = key->reads;
    ASSERT_TRUE(waitUntil([&] { return key->reads >= reads + 3; }));
    EXPECT_EQ(changes.count(), 1);

    key->down = false;
    ASSERT_TRUE(waitUntil([&] { return changes.count() == 2; }));
    EXPECT_EQ(changes.at(1).at(0).toBool(), false);
}

TEST(ModifierKeyMonitorTest, StoppingWhileTheKeyIsHeldReadsAsReleasedAndEndsThePolls) {
    auto key = std::make_shared<FakeKey>(FakeKey{true});
    ModifierKeyMonitor monitor(stateOf(key));
    monitor.startMonitoring();
    ASSERT_TRUE(waitUntil([&] { return key->reads >= 2; }));
    monitor.stopMonitoring();
    EXPECT_FALSE(monitor.isOptionPressed());
    EXPECT_FALSE(monitor.isMonitoring());
    const int reads = key->reads;
    EXPECT_TRUE(expectNothingWithin([&] { return key->reads != reads; },
                                    ModifierKeyMonitor::kPollInterval * 2 + kSchedulingSlack));

    // It can poll again afterwards.
    monitor.startMonitoring();
    EXPECT_TRUE(waitUntil([&] { return monitor.isOptionPressed(); }));
}

TEST(ModifierKeyMonitorTest, AMonitorThatGoesAwayStopsPolling) {
    auto key = std::make_shared<FakeKey>();
    auto monitor = std::make_unique<ModifierKeyMonitor>(stateOf(key));
    monitor->startMonitoring();
    ASSERT_TRUE(waitUntil([&] { return key->reads >= 2; }));
    monitor.reset();
    const int reads = key->reads;
    EXPECT_TRUE(expectNothingWithin([&] { return key->reads != reads; },
                                    ModifierKeyMonitor::kPollInterval * 2 + kSchedulingSlack));
}

}  // namespace
