// Keeping what this program copied on the clipboard after it ends, on the suite's own desktop (the
// toolkit on xcb): handed to a clipboard manager when one takes it, else to the holder program,
// else held by the program itself until another program takes the clipboard or the time limit
// passes.
#include "platform/ui/ClipboardKeeper.h"
#include "platform/ui/Pasteboard.h"

#include "tests/support/Wait.h"
#include "tests/support/desktop/PrivateDesktop.h"
#include "tests/support/x11/FakeClipboardManager.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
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

    // Without a holder program unless one is named.
    ClipboardKeeping keep(std::chrono::milliseconds holdLimit = std::chrono::minutes(10),
                          const std::function<void()>& thenWhileHolding = {},
                          const QString& holder = QStringLiteral("/nonexistent/tarvo-clipboard-holder")) {
        ClipboardKeeper::Options options;
        options.holdLimit = holdLimit;
        options.holderProgram = holder;
        return ClipboardKeeper::keep(options, [&] {
            ++releases;
            if (thenWhileHolding) {
                QTimer::singleShot(0, thenWhileHolding);
            }
        });
    }

    // The holder programs running now on this test's desktop (each test runs on one of its own).
    int holdersRunning() const {
        const QString holder = QFileInfo(QStringLiteral(TARVO_CLIPBOARD_HOLDER)).canonicalFilePath();
        const QByteArray display = "DISPLAY=" + desktop->display();
        int count = 0;
        for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() != holder) continue;
            QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
            count += environment.open(QIODevice::ReadOnly) && environment.readAll().split('\0').contains(display);
        }
        return count;
    }

    QString clipboardOwnerName() {
        tarvo::test::x11::XClient& client = desktop->client();
        xcb_connection_t* connection = client.connection();
        const auto owner = tarvo::test::x11::own(xcb_get_selection_owner_reply(
            connection, xcb_get_selection_owner(connection, client.atom("CLIPBOARD")), nullptr));
        if (!owner || owner->owner == XCB_NONE) return {};
        const auto name = tarvo::test::x11::own(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, owner->owner, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64),
            nullptr));
        if (!name) return QStringLiteral("(unnamed)");
        return QString::fromLatin1(static_cast<const char*>(xcb_get_property_value(name.get())),
                                   xcb_get_property_value_length(name.get()));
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

// Without a manager, the holder program takes the link over (both its text and its URL) and this
// program may end at once; whoever pastes then gets it from the holder, which ends when another
// program copies.
TEST_F(ClipboardKeeperTest, WithoutAManagerTheHolderTakesTheLinkOverAndServesItUntilAnotherCopies) {
    const QUrl link(QStringLiteral("http://127.0.0.1:8745/v/0123456789AB?t=%C3%A9"));
    ASSERT_TRUE(plat::ui::Pasteboard::setLink(link));
    EXPECT_EQ(keep(std::chrono::minutes(10), {}, QStringLiteral(TARVO_CLIPBOARD_HOLDER)),
              ClipboardKeeping::handedToHolder);
    EXPECT_EQ(releases, 0) << "nothing stays in the background to release anything for";
    EXPECT_FALSE(QGuiApplication::clipboard()->ownsClipboard());
    EXPECT_EQ(clipboardOwnerName(), QStringLiteral("tarvo-clipboard-holder"));
    EXPECT_EQ(holdersRunning(), 1);

    // Pasted here, now through the server from the holder.
    const QMimeData* pasted = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    ASSERT_NE(pasted, nullptr);
    EXPECT_EQ(pasted->text(), link.toString(QUrl::FullyEncoded));
    EXPECT_EQ(pasted->urls(), QList<QUrl>{link});

    // The next copy, here: the holder lets go. (Copied from this program, whose clock the
    // holder's take-over set, so that the suite's later copies are not refused as older.)
    QGuiApplication::clipboard()->setText(QStringLiteral("next"));
    EXPECT_TRUE(QGuiApplication::clipboard()->ownsClipboard());
    EXPECT_TRUE(tarvo::test::waitUntil([this] { return holdersRunning() == 0; }));
}

TEST_F(ClipboardKeeperTest, TheHolderLetsTheLinkGoAtTheTimeLimit) {
    ASSERT_TRUE(copy());
    EXPECT_EQ(keep(std::chrono::milliseconds(300), {}, QStringLiteral(TARVO_CLIPBOARD_HOLDER)),
              ClipboardKeeping::handedToHolder);
    EXPECT_TRUE(tarvo::test::waitUntil([this] { return holdersRunning() == 0; }));
    EXPECT_EQ(clipboardOwnerName(), QString()) << "the clipboard goes with the holder";
}

// A holder that cannot take the content leaves the program to hold it itself, as without one.
TEST_F(ClipboardKeeperTest, ContentTooLargeForTheHolderIsHeldByTheProgram) {
    QGuiApplication::clipboard()->setText(QString(100 * 1024, QLatin1Char('x')));
    copiedAt = serverTime();
    ASSERT_TRUE(QGuiApplication::clipboard()->ownsClipboard());
    EXPECT_EQ(keep(std::chrono::milliseconds(200), {}, QStringLiteral(TARVO_CLIPBOARD_HOLDER)),
              ClipboardKeeping::timeLimitReached);
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(holdersRunning(), 0);
}

}  // namespace
