// Keeping what this program copied on the clipboard after it ends, on the suite's own desktop (the
// toolkit on xcb): handed to a clipboard manager when one takes it, else held until another
// program takes the clipboard or the time limit passes.
#include "platform/ui/ClipboardKeeper.h"

#include "tests/support/Wait.h"
#include "tests/support/desktop/PrivateDesktop.h"
#include "tests/support/x11/FakeClipboardManager.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using plat::ui::ClipboardKeeper;
using plat::ui::ClipboardKeeping;
using tarvo::test::ui::PrivateDesktop;
using tarvo::test::x11::FakeClipboardManager;

class ClipboardKeeperTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(PrivateDesktop::current(), nullptr);
        desktop = PrivateDesktop::current();
    }

    // This program copies a link; true once it owns the clipboard.
    bool copy() {
        QGuiApplication::clipboard()->setText(QStringLiteral("http://127.0.0.1:8745/v/0123456789AB"));
        copiedAt = serverTime();
        return QGuiApplication::clipboard()->ownsClipboard();
    }

    // "Another program" copies something: it takes the clipboard from this one, at a later time of
    // the server's clock than the copy (the toolkit ignores a take-over stamped with its own
    // time, and the clock counts milliseconds).
    void anotherProgramCopies() {
        xcb_timestamp_t now = 0;
        ASSERT_TRUE(tarvo::test::waitUntil([&] {
            now = serverTime();
            return now > copiedAt;
        }));
        tarvo::test::x11::XClient& client = desktop->client();
        xcb_set_selection_owner(client.connection(), clockWindow(), client.atom("CLIPBOARD"), now);
        client.sync();
    }

    // The server's clock, read from the stamp of a property change on a window of the desktop's
    // client.
    xcb_timestamp_t serverTime() {
        xcb_connection_t* connection = desktop->client().connection();
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, clockWindow(), XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                            nullptr);
        xcb_flush(connection);
        while (const auto event = tarvo::test::x11::own(xcb_wait_for_event(connection))) {
            if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
                return reinterpret_cast<const xcb_property_notify_event_t*>(event.get())->time;
            }
        }
        return 0;
    }

    xcb_window_t clockWindow() {
        if (clockWindow_ == XCB_NONE) {
            tarvo::test::x11::XClient& client = desktop->client();
            clockWindow_ = client.createWindow(QRect(0, 0, 1, 1));
            const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(client.connection(), clockWindow_, XCB_CW_EVENT_MASK, &mask);
        }
        return clockWindow_;
    }

    ClipboardKeeping keep(std::chrono::milliseconds holdLimit = std::chrono::minutes(10),
                          const std::function<void()>& thenWhileHolding = {}) {
        ClipboardKeeper::Options options;
        options.holdLimit = holdLimit;
        return ClipboardKeeper::keep(options, [&] {
            ++releases;
            if (thenWhileHolding) {
                QTimer::singleShot(0, thenWhileHolding);
            }
        });
    }

    PrivateDesktop* desktop = nullptr;
    xcb_window_t clockWindow_ = XCB_NONE;
    xcb_timestamp_t copiedAt = 0;
    int releases = 0;
};

TEST_F(ClipboardKeeperTest, NothingIsKeptWhenThisProgramNoLongerHoldsTheClipboard) {
    ASSERT_TRUE(copy());
    anotherProgramCopies();
    ASSERT_TRUE(tarvo::test::waitUntil([] { return !QGuiApplication::clipboard()->ownsClipboard(); }));
    EXPECT_EQ(keep(), ClipboardKeeping::nothingToKeep);
    EXPECT_EQ(releases, 0);
}

TEST_F(ClipboardKeeperTest, AManagerThatTakesTheContentEndsTheKeeping) {
    FakeClipboardManager manager(desktop->display(), FakeClipboardManager::Answer::saved);
    ASSERT_TRUE(manager.isRunning());
    ASSERT_TRUE(copy());
    EXPECT_EQ(keep(), ClipboardKeeping::savedByManager);
    EXPECT_EQ(manager.requests(), 1);
    EXPECT_EQ(releases, 0) << "the program gave up its bus name although a manager took the content";
}

// A manager that refuses is as good as none: the program holds the clipboard itself, having given
// up what it holds besides (its bus name), until another program copies.
TEST_F(ClipboardKeeperTest, WithoutAManagerTheProgramHoldsTheClipboardUntilAnotherCopies) {
    FakeClipboardManager manager(desktop->display(), FakeClipboardManager::Answer::refused);
    ASSERT_TRUE(manager.isRunning());
    ASSERT_TRUE(copy());
    EXPECT_EQ(keep(std::chrono::minutes(10), [this] { anotherProgramCopies(); }), ClipboardKeeping::takenOver);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(manager.requests(), 1);
}

// Another program may copy while the manager is being asked: then there is nothing left to keep,
// however the manager answers.
TEST_F(ClipboardKeeperTest, AnotherProgramCopyingWhileTheManagerIsAskedEndsTheKeeping) {
    FakeClipboardManager manager(desktop->display(), FakeClipboardManager::Answer::refused);
    ASSERT_TRUE(manager.isRunning());
    ASSERT_TRUE(copy());
    QTimer::singleShot(0, [this] { anotherProgramCopies(); });
    const ClipboardKeeping kept = keep(std::chrono::minutes(10));
    EXPECT_TRUE(kept == ClipboardKeeping::nothingToKeep || kept == ClipboardKeeping::takenOver) << int(kept);
}

TEST_F(ClipboardKeeperTest, TheHoldingEndsAtTheTimeLimit) {
    ASSERT_TRUE(copy());
    EXPECT_EQ(keep(std::chrono::milliseconds(200)), ClipboardKeeping::timeLimitReached);
    EXPECT_EQ(releases, 1);
}

}  // namespace
