// The settings screen in a real popover under a real tray, on a desktop of the suite's own. The
// shortcut recorder with the shortcuts really grabbed on its X server: keys typed with XTest reach
// the recorder while it shows, the grabs let go of them meanwhile and take them again once it is
// left. The unlink question as the user meets it, answered with keys typed with XTest.
#include "TrayIconOnDesktop.h"
#include "menu/shell/LaunchAtLogin.h"
#include "menu/shell/SettingsModel.h"
#include "menu/shell/StatusMenuController.h"
#include "menu/shell/VersionsModel.h"
#include "menu/ui/PlainButtons.h"
#include "menu/ui/PopoverPresentation.h"
#include "menu/ui/RegisterHotKeyView.h"
#include "menu/ui/SettingsView.h"
#include "menu/ui/StatusArtwork.h"
#include "platform/core/Localization.h"
#include "platform/ui/TrayStatusItem.h"
#include "tests/menu/shell/StatusItemFakes.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/PrivateDesktop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <X11/keysym.h>

#include <gtest/gtest.h>

namespace {

using namespace tarvo::menu;
using tarvo::test::waitUntil;
using tarvo::test::ui::PrivateDesktop;

using tarvo::test::NoLoginItem;

// Puts a real status item, controller and popover on the private desktop, with a hot key model
// that grabs keys on the same display. Only the content of the main popover and the uploads come
// from test helpers. The tests type and click through the X server, so nearly everything they
// cause arrives later and is waited for.
class SettingsOnDesktopTest : public testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT here skips the test body, but TearDown still runs; resetting pointers
        // that were never filled does no harm.
        ASSERT_NE(PrivateDesktop::current(), nullptr);
        // The tray has to exist before the icon is made, as the wait for the icon below depends on
        // it.
        ASSERT_TRUE(desktop().startTrayHost());
        StatusMenuController::Dependencies dependencies;
        dependencies.icons = statusIcons();
        auto item = std::make_unique<plat::ui::TrayStatusItem>(dependencies.icons.menuIcon);
        // Kept before ownership moves into the controller. The pointer is good only as long as the
        // controller lives.
        tray = item.get();
        dependencies.statusItem = std::move(item);
        dependencies.presenter = std::make_unique<PopoverPresentation>();
        dependencies.views = std::make_unique<tarvo::test::LabelViews>(calls);
        dependencies.uploads = &uploads;
        controller = std::make_unique<StatusMenuController>(std::move(dependencies));
        ASSERT_TRUE(tarvo::test::ui::waitForTrayIcon(desktop(), *tray));

        // Only the tarvo-video scheme counts as installed, so the first shortcut action is one of
        // Tarvo Video's. Starting an action merely notes its id in captures.
        hotKeyModel = std::make_unique<HotKeyModel>(HotKeyModel::Dependencies{
            plat::Defaults::standard(QStringLiteral("com.tarvo.menu")),
            [](const QUrl& url) { return url.scheme() == QStringLiteral("tarvo-video"); }, &hotKeys,
            [this](const ShortcutAction& action) { captures.push_back(action.id()); }});
        ASSERT_TRUE(hotKeys.isAvailable()) << hotKeys.unavailableReason().toStdString();
    }
    void TearDown() override {
        // The controller goes first: its popover may still show a recorder, which resumes the hot
        // key model when it is destroyed and so needs the model alive.
        controller.reset();
        hotKeyModel.reset();
    }

    static PrivateDesktop& desktop() { return *PrivateDesktop::current(); }

    static bool isOnScreen(QWidget& widget) { return tarvo::test::ui::isOnScreen(desktop(), widget); }

    SettingsScreenContext context() {
        SettingsScreenContext context;
        // The controller plays both parts: it switches the screens and it resizes or closes the
        // popover. The services keep their defaults unless a test replaces them.
        context.router = controller.get();
        context.panel = controller.get();
        context.settings = settings.get();
        context.versions = &versions;
        context.hotKeys = hotKeyModel.get();
        return context;
    }

    // Null while there is no popover, while it is hidden, and while it shows another screen. Ask
    // again after each step instead of keeping the pointer, since a change of screen replaces the
    // root view.
    RegisterHotKeyView* recorder() const {
        PopoverWrapper* popover = controller->popover();
        return popover && popover->isVisible() ? qobject_cast<RegisterHotKeyView*>(popover->rootView()) : nullptr;
    }

    // Shift+Alt+V, as the user types it.
    void typeShiftAltV() {
        // The modifiers go down before the letter and come up in reverse order after it, so none
        // is left held for the keys typed next.
        desktop().pressKey(XK_Shift_L);
        desktop().pressKey(XK_Alt_L);
        desktop().typeKey(XK_v);
        desktop().releaseKey(XK_Alt_L);
        desktop().releaseKey(XK_Shift_L);
    }

    // Stands first so that the temporary folders are in place before the models below are built,
    // and go away after them.
    tarvo::test::TempXdg xdg;
    UploadListModel uploads{tarvo::test::quietUploadDependencies()};
    std::shared_ptr<tarvo::test::LabelViews::Calls> calls = std::make_shared<tarvo::test::LabelViews::Calls>();
    // Borrowed from the controller, which owns the item.
    plat::ui::TrayStatusItem* tray = nullptr;
    std::unique_ptr<StatusMenuController> controller;
    plat::x11::GlobalHotKeys hotKeys{PrivateDesktop::current()->display()};
    std::unique_ptr<HotKeyModel> hotKeyModel;
    NoLoginItem loginItem;
    std::unique_ptr<SettingsModel> settings = std::make_unique<SettingsModel>(loginItem);
    // Finds no version for either edition, so the screen does not depend on what is installed on
    // the machine.
    VersionsModel versions{
        {[](tarvo::TarvoAppDestination, bool) { return std::optional<QString>(); }, [] { return false; }}};
    // Ids of the actions started by a grabbed key, in order.
    std::vector<QString> captures;
};

TEST_F(SettingsOnDesktopTest, TheRecorderHearsTheShortcutsOwnKeysAndTheGrabComesBackAfterwards) {
    // The shortcut works before the recorder opens.
    typeShiftAltV();
    // Proves that the grab worked to begin with; otherwise the silence checked later would prove
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return captures.size() == 1; })) << "the grab did not fire";

    const auto video = hotKeyModel->shortcutActions().front();
    ASSERT_EQ(video->id(), QStringLiteral("tarvo-video-targetcrop"));
    controller->showInPopover(registerHotKeyScreen(context(), video));
    ASSERT_TRUE(waitUntil([&] { return recorder() != nullptr; }));
    EXPECT_TRUE(hotKeyModel->isPaused());
    // The keys go to the popover once it has the keyboard.
    ASSERT_TRUE(waitUntil([&] { return tarvo::test::ui::hasKeyboard(desktop(), controller->popover()); }));

    // Its own combination reaches the recorder, and no capture starts.
    typeShiftAltV();
    ASSERT_TRUE(waitUntil([&] { return recorder()->newKeyCombo().has_value(); })) << "the keys never arrived";
    // The action still has the combination it started with, so typing it again must record the
    // very same one.
    EXPECT_EQ(*recorder()->newKeyCombo(), video->keyCombo());
    // Each key recorded replaces the last (Ctrl+Shift+A).
    desktop().pressKey(XK_Control_L);
    desktop().pressKey(XK_Shift_L);
    desktop().typeKey(XK_a);
    desktop().releaseKey(XK_Shift_L);
    desktop().releaseKey(XK_Control_L);
    // The Ctrl key is recorded as kCommand, not as kControl. Key code 0 is A, so the whole reads
    // {0, kCommand | kShift}.
    const KeyCombination controlShiftA{0, KeyCombination::kCommand | KeyCombination::kShift};
    // The recorder already holds Shift+Alt+V, so waiting for just any value would end too early.
    ASSERT_TRUE(waitUntil([&] { return recorder()->newKeyCombo() == controlShiftA; }));
    // Still the one capture from before the recorder opened: neither combination typed since has
    // started another.
    EXPECT_EQ(captures.size(), 1u);

    // Cancel: back to the settings screen, and the grab works again.
    QWidget* cancel = recorder()->cancelButton();
    desktop().click(cancel->mapToGlobal(cancel->rect().center()));
    ASSERT_TRUE(waitUntil([&] { return controller->popoverKind() == RootView::Kind::settings; }));
    EXPECT_FALSE(hotKeyModel->isPaused());
    // The settings screen would otherwise keep the keyboard; the last typing is to show the grab
    // at work with no popover open.
    controller->closePopover();
    typeShiftAltV();
    EXPECT_TRUE(waitUntil([&] { return captures.size() == 2; })) << "the grab did not come back";
}

// Return and Escape, typed while the question has the keyboard, keep the account; a click on
// "unlink" gives it up.
TEST_F(SettingsOnDesktopTest, OnlyAClickOnUnlinkUnlinksTheAccount) {
    const struct {
        const char* name;
        // Runs inside the question's event loop, once the alert has the keyboard.
        std::function<void(QMessageBox&)> answer;
        int unlinks;
    } cases[] = {
        {"Return", [](QMessageBox&) { desktop().typeKey(XK_Return); }, 0},
        {"Escape", [](QMessageBox&) { desktop().typeKey(XK_Escape); }, 0},
        {"unlink clicked",
         [](QMessageBox& box) {
             QAbstractButton* unlink = nullptr;
             for (QAbstractButton* button : box.buttons())
                 if (button->text() == plat::L(QStringLiteral("unlink"))) unlink = button;
             // A failed ASSERT leaves only this lambda. The alert then stays open until the wait
             // after the answer runs out and rejects it.
             ASSERT_NE(unlink, nullptr);
             ASSERT_TRUE(waitUntil([&] { return isOnScreen(*unlink); })) << "the button is not where Qt has it";
             desktop().click(unlink->mapToGlobal(unlink->rect().center()));
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int unlinks = 0;
        bool answered = false;
        SettingsScreenContext asking = context();
        // The question runs its own event loop: it is answered from inside it.
        asking.services.confirmUnlinkAccount = [&] {
            // Has to be set before the question is asked: askToUnlinkAccount() does not return
            // until it is answered, and the timer fires from the loop that runs meanwhile.
            QTimer::singleShot(0, [&] {
                // Turns null if the alert is destroyed, so the wait for its closing can tell that
                // it is gone.
                QPointer<QMessageBox> box;
                const bool focused = waitUntil([&] {
                    box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    // Being the active modal widget is not enough: keys typed with XTest follow
                    // the X server's focus.
                    return box && tarvo::test::ui::hasKeyboard(desktop(), box);
                });
                EXPECT_TRUE(focused) << "the question never had the keyboard";
                if (!focused) {
                    // Rejecting ends the alert's loop. Left open, it would keep
                    // askToUnlinkAccount() from returning and the test would hang.
                    if (box) box->done(QDialog::Rejected);
                    return;
                }
                c.answer(*box);
                if (!waitUntil([&] { return !box || !box->isVisible(); })) {
                    ADD_FAILURE() << "the question did not close";
                    box->done(QDialog::Rejected);
                }
            });
            const bool unlink = askToUnlinkAccount();
            // Set only once the question has returned, so the test below does not look at the
            // count while the alert is still open.
            answered = true;
            return unlink;
        };
        asking.services.unlinkAccount = [&] { ++unlinks; };
        controller->showInPopover(settingsScreen(std::move(asking)));
        ASSERT_TRUE(waitUntil([&] { return controller->popover() && controller->popover()->isVisible(); }));
        // The button is looked up anew in each pass because each pass shows a new settings screen.
        auto* row = controller->popover()->rootView()->findChild<StretchPlainButton*>(QStringLiteral("unlink-account"));
        ASSERT_NE(row, nullptr);
        // Laid out and refitted: the row is where the popover shows it.
        ASSERT_TRUE(
            waitUntil([&] { return controller->popover()->height() == controller->popover()->fittingHeight(); }));
        ASSERT_TRUE(waitUntil([&] { return isOnScreen(*row); })) << "the row is not where Qt has it";
        desktop().click(row->mapToGlobal(row->rect().center()));
        ASSERT_TRUE(waitUntil([&] { return answered; })) << "the row did not ask";
        // The count starts at 0 in each pass, so 1 means exactly one call and not a sum over the
        // cases.
        EXPECT_EQ(unlinks, c.unlinks);
        controller->closePopover();
    }
}

}  // namespace
