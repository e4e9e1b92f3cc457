// The status item in a real tray: trayer (an XEmbed tray host) and openbox on a desktop of the
// suite's own, the icon clicked with XTest as the user clicks it. Each test runs in a process of its own, on a fresh
// desktop.
#include "TrayIconOnDesktop.h"
#include "menu/apps/AppInfo.h"
#include "menu/shell/StatusMenuController.h"
#include "menu/ui/PopoverPresentation.h"
#include "menu/ui/StatusArtwork.h"
#include "platform/ui/TrayStatusItem.h"
#include "tests/menu/shell/StatusItemFakes.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/PrivateDesktop.h"

#include <QGuiApplication>
#include <QWindow>

#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tarvo::menu::PopoverOpening;
using tarvo::menu::PopoverWrapper;
using tarvo::menu::StatusMenuController;
using tarvo::test::waitUntil;
using tarvo::test::ui::PrivateDesktop;
using tarvo::test::ui::syncQt;

// Clicks a status item's icon and checks the popover that its controller opens. SetUp starts the
// tray host, hands the item, presenter, views and upload list to a StatusMenuController, and waits
// for the icon before recording the rectangle that the tests aim at. The tests then open the
// popover by click or through showError, and close it by icon, Escape or another window. Clicks,
// keys and focus changes pass through the X server and take effect later, so their results are
// polled for with waitUntil.
class TrayOnDesktopTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(PrivateDesktop::current(), nullptr);
        ASSERT_TRUE(desktop().startTrayHost());
        StatusMenuController::Dependencies dependencies;
        dependencies.icons = tarvo::menu::statusIcons();
        auto item = std::make_unique<plat::ui::TrayStatusItem>(dependencies.icons.menuIcon);
        // Taken before the move below gives the item away; this pointer owns nothing and must not
        // be used once the controller is gone.
        tray = item.get();
        dependencies.statusItem = std::move(item);
        dependencies.presenter = std::make_unique<tarvo::menu::PopoverPresentation>();
        dependencies.views = std::make_unique<tarvo::test::LabelViews>(calls);
        dependencies.uploads = &uploads;
        controller = std::make_unique<StatusMenuController>(std::move(dependencies));
        ASSERT_TRUE(tarvo::test::ui::waitForTrayIcon(desktop(), *tray)) << "the icon never showed in the tray";
        // Read only after the wait, because the tests click at this copy and never ask the item
        // again.
        icon = tray->anchor();
    }
    // Ends the controller while the upload list it points to still exists. After a SetUp that
    // failed early the pointer is empty and the reset does nothing.
    void TearDown() override { controller.reset(); }

    static PrivateDesktop& desktop() { return *PrivateDesktop::current(); }

    // A closed popover may be gone altogether or merely hidden; either counts as not shown.
    bool popoverShown() const { return controller->popover() != nullptr && controller->popover()->isVisible(); }

    bool popoverHasKeyboard() { return tarvo::test::ui::hasKeyboard(desktop(), controller->popover()); }

    // The window that has the keyboard, as the X server says.
    xcb_window_t inputFocus() {
        xcb_connection_t* connection = desktop().client().connection();
        const auto reply =
            tarvo::test::x11::own(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        // XCB gives a null reply when the request fails; XCB_NONE then matches no window that a
        // test waits for.
        return reply ? reply->focus : XCB_NONE;
    }

    tarvo::test::TempXdg xdg;
    tarvo::menu::UploadListModel uploads{tarvo::test::quietUploadDependencies()};
    // Shared with the views, so the counts stay readable after the views have moved into the
    // controller.
    std::shared_ptr<tarvo::test::LabelViews::Calls> calls = std::make_shared<tarvo::test::LabelViews::Calls>();
    plat::ui::TrayStatusItem* tray = nullptr;
    std::unique_ptr<StatusMenuController> controller;
    QRect icon;
};

TEST_F(TrayOnDesktopTest, AClickOnTheIconOpensTheMenuUnderItAndTheNextClosesIt) {
    const QRect primary = PrivateDesktop::kPrimaryMonitor;
    EXPECT_TRUE(QRect(primary.topLeft(), QSize(primary.width(), PrivateDesktop::kTrayHeight)).contains(icon))
        << "the icon is not in the panel along the top";
    desktop().click(icon.center());
    ASSERT_TRUE(waitUntil([&] { return popoverShown(); })) << "the click did not open the menu";
    PopoverWrapper* popover = controller->popover();
    EXPECT_EQ(popover->opening(), PopoverOpening::byUser);
    const QRect frame = popover->frameGeometry();
    // QRect's bottom() is the last row inside: for an icon on rows 0 to 23 it is 23, so the menu
    // may start at row 24 at the earliest.
    EXPECT_GT(frame.top(), icon.bottom()) << "not under the icon";
    EXPECT_LE(frame.top(), icon.bottom() + PrivateDesktop::kTrayHeight);
    EXPECT_TRUE(frame.left() <= icon.center().x() && icon.center().x() <= frame.right());
    EXPECT_EQ(frame.width(), PopoverWrapper::kWidth);
    // Opened by the user, it has the keyboard.
    EXPECT_TRUE(waitUntil([&] { return popoverHasKeyboard(); }));

    desktop().click(icon.center());
    ASSERT_TRUE(waitUntil([&] { return controller->popover() == nullptr; })) << "the second click did not close it";
    // Still 1 after two clicks: the closing click must not make another menu. The third click
    // makes a fresh one, hence 2 below.
    EXPECT_EQ(calls->mainMenus, 1);

    desktop().click(icon.center());
    ASSERT_TRUE(waitUntil([&] { return popoverShown(); })) << "a third click did not open it again";
    EXPECT_EQ(calls->mainMenus, 2);
}

TEST_F(TrayOnDesktopTest, TheMenuClosesOnEscapeAndWhenAnotherWindowBecomesActive) {
    desktop().click(icon.center());
    ASSERT_TRUE(waitUntil([&] { return popoverShown(); }));
    // Keys go to whichever window has the focus, so Escape typed before this could miss the
    // popover.
    ASSERT_TRUE(waitUntil([&] { return popoverHasKeyboard(); }));
    EXPECT_EQ(controller->popover()->opening(), PopoverOpening::byUser);
    // Kept for the failure message, since popover() may be null after Escape.
    const xcb_window_t popoverWindow = controller->popover()->winId();
    desktop().typeKey(XK_Escape);
    ASSERT_TRUE(waitUntil([&] { return !popoverShown(); }))
        << "Escape left it open; the popover is window " << popoverWindow << ", the keyboard is at " << inputFocus();

    // The other program's window is active first: a window manager that focuses a new window may
    // otherwise do so after the popover opened, which is not what is tested here.
    const xcb_window_t other = desktop().showManagedWindow({400, 200, 300, 200}, 0x336699);
    // The middle of the other window: 400 + 300 / 2 across and 200 + 200 / 2 down. The later click
    // at this point needs it clear of the open menu.
    desktop().click({550, 300});
    ASSERT_TRUE(waitUntil([&] { return inputFocus() == other; })) << "the other program never got the keyboard";
    desktop().click(icon.center());
    ASSERT_TRUE(waitUntil([&] { return popoverShown(); }));
    ASSERT_TRUE(waitUntil([&] { return popoverHasKeyboard(); }));
    desktop().click({550, 300});
    ASSERT_TRUE(waitUntil([&] { return !popoverShown(); })) << "another program's window became active; it stayed";
    EXPECT_TRUE(waitUntil([&] { return inputFocus() == other; }));
}

// A card comes up while the user types into another program: the keys stay there.
TEST_F(TrayOnDesktopTest, ACardThatOpensByItselfLeavesTheKeyboardWhereItIs) {
    const xcb_window_t other = desktop().showManagedWindow({400, 200, 300, 200}, 0x336699);
    desktop().click({550, 300});
    ASSERT_TRUE(waitUntil([&] { return inputFocus() == other; })) << "the other program never got the keyboard";

    controller->showError(QStringLiteral("The upload failed."), 7, tarvo::menu::Constants::appInfo({}));
    PopoverWrapper* card = controller->popover();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        syncQt();
        // The handle is null until the widget has a native window, so it is tested before its id
        // is used.
        return card->windowHandle() != nullptr && desktop().isViewable(card->windowHandle()->winId());
    }));
    EXPECT_GT(card->frameGeometry().top(), icon.bottom());
    // Watches for a while, as a single look could come before a late change of focus.
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return inputFocus() != other; }))
        << "the card took the keyboard";
    EXPECT_EQ(QGuiApplication::focusWindow(), nullptr);
}

}  // namespace
