// The Option-key monitor with the keyboard replaced by a key the test holds and lets go of, telling
// the monitor's watch of each change as the X server does.
#include "menu/ui/ModifierKeyMonitor.h"

#include "tests/menu/ui/FakeOptionKey.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

using tarvo::menu::ModifierKeyMonitor;
using tarvo::test::FakeOptionKey;
using tarvo::test::waitUntil;

// Watches let go of are deleted from the event loop.
void deliverDeletions() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

TEST(ModifierKeyMonitorTest, StartsFromTheKeysStateNowWithoutWatching) {
    for (const bool held : {false, true}) {
        FakeOptionKey key;
        key.down = held;
        ModifierKeyMonitor monitor(key.state(), key.watch());
        EXPECT_EQ(monitor.isOptionPressed(), held);
        EXPECT_FALSE(monitor.isMonitoring());
        EXPECT_EQ(key.liveWatches(), 0);
        EXPECT_TRUE(monitor.findChildren<QTimer*>().isEmpty()) << "a monitor looks only when told of a change";
    }
}

TEST(ModifierKeyMonitorTest, FollowsTheKeyFromItsChangesWithOneWatchAndPublishesOnlyChanges) {
    FakeOptionKey key;
    ModifierKeyMonitor monitor(key.state(), key.watch());
    QSignalSpy changes(&monitor, &ModifierKeyMonitor::isOptionPressedChanged);
    // Held between the monitor's making and its start: read when it starts.
    key.down = true;
    monitor.startMonitoring();
    monitor.startMonitoring();
    EXPECT_EQ(key.liveWatches(), 1);
    EXPECT_TRUE(monitor.isOptionPressed());
    ASSERT_EQ(changes.count(), 1);

    // Another modifier changing while the key stays down publishes nothing.
    key.set(true);
    EXPECT_EQ(changes.count(), 1);

    key.set(false);
    ASSERT_EQ(changes.count(), 2);
    EXPECT_EQ(changes.at(1).at(0).toBool(), false);
    key.set(true);
    ASSERT_EQ(changes.count(), 3);
    EXPECT_TRUE(monitor.isOptionPressed());
    EXPECT_TRUE(monitor.findChildren<QTimer*>().isEmpty()) << "a monitor looks only when told of a change";
}

TEST(ModifierKeyMonitorTest, StoppingWhileTheKeyIsHeldReadsAsReleasedAndEndsTheWatch) {
    FakeOptionKey key;
    key.down = true;
    ModifierKeyMonitor monitor(key.state(), key.watch());
    monitor.startMonitoring();
    monitor.stopMonitoring();
    EXPECT_FALSE(monitor.isOptionPressed());
    EXPECT_FALSE(monitor.isMonitoring());
    // A change told before the watch is gone changes nothing.
    key.set(true);
    EXPECT_FALSE(monitor.isOptionPressed());
    deliverDeletions();
    EXPECT_EQ(key.liveWatches(), 0);

    // It can follow the key again afterwards.
    monitor.startMonitoring();
    EXPECT_TRUE(monitor.isOptionPressed());
    EXPECT_EQ(key.liveWatches(), 1);
}

// The popover closes from the monitor's own change (a click while Alt is held): stopping from
// within the watch's call, then the monitor going with the popover, leaves nothing behind.
TEST(ModifierKeyMonitorTest, StoppingFromTheWatchsOwnCallAndGoingAwayEndsTheWatch) {
    FakeOptionKey key;
    auto monitor = std::make_unique<ModifierKeyMonitor>(key.state(), key.watch());
    monitor->startMonitoring();
    QObject::connect(monitor.get(), &ModifierKeyMonitor::isOptionPressedChanged, monitor.get(), [&](bool pressed) {
        if (pressed) monitor->stopMonitoring();
    });
    key.set(true);
    EXPECT_FALSE(monitor->isMonitoring());
    monitor.reset();
    EXPECT_EQ(key.liveWatches(), 0);

    auto running = std::make_unique<ModifierKeyMonitor>(key.state(), key.watch());
    running->startMonitoring();
    running.reset();
    EXPECT_EQ(key.liveWatches(), 0);
    key.set(false);  // nobody is told
}

}  // namespace
