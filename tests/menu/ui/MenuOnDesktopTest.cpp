// The main menu in a real tray, as the user uses it: trayer and openbox on a desktop of the
// suite's own, a signed fake Tarvo Video installed; the icon is clicked, the pointer rests on the
// recorder's "…" button and "capture a window" is chosen in its submenu, all with XTest; Alt held
// meanwhile offers the countdown captures.
#include "TrayIconOnDesktop.h"
#include "menu/shell/StatusMenuController.h"
#include "menu/ui/MenuPopoverViews.h"
#include "menu/ui/PlainButtons.h"
#include "menu/ui/PopoverPresentation.h"
#include "menu/ui/RecentItemsView.h"
#include "menu/ui/RecentMenuItem.h"
#include "menu/ui/StatusArtwork.h"
#include "menu/uploads/ReportedMedia.h"
#include "platform/core/Localization.h"
#include "platform/ui/TrayStatusItem.h"
#include "shared/TarvoAppDestination.h"
#include "tests/menu/shell/StatusItemFakes.h"
#include "tests/support/FakeApp.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/PrivateDesktop.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <X11/keysym.h>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tarvo::menu::MenuView;
using tarvo::test::FakeApp;
using tarvo::test::waitUntil;
using tarvo::test::ui::PrivateDesktop;

QPoint centreOf(const QWidget& widget) { return widget.mapToGlobal(widget.rect().center()); }

TEST(MenuOnDesktopTest, ARecordingOfAWindowStartsFromThePopover) {
    PrivateDesktop& desktop = *PrivateDesktop::current();
    ASSERT_TRUE(desktop.startTrayHost());
    tarvo::test::TempXdg xdg;
    tarvo::test::ScopedEnv environment("XDG_DATA_DIRS", QFile::encodeName(xdg.root() + QStringLiteral("/none")));

    // Tarvo Video under the name this program looks for first, signed with the build's key.
    const QString videoName = tarvo::AppDestination::candidateBundleIdentifiers(tarvo::TarvoAppDestination::tarvoVideo,
                                                                                tarvo::AppDestination::isDevBuild())
                                  .front();
    QTemporaryDir scratch;
    const QString record = scratch.filePath(QStringLiteral("video.jsonl"));
    const auto video = tarvo::test::makeSignedInstall(xdg.dataHome(), videoName, FakeApp::builtExecutable(),
                                                      tarvo::test::TestKeyPair::buildKey());
    ASSERT_TRUE(FakeApp::writeConfigBeside(video.executable, {videoName, record, {}, {}, 60000}));

    tarvo::menu::UploadListModel uploads{tarvo::test::quietUploadDependencies()};
    tarvo::menu::MenuPopoverViews::Parts views;
    views.uploads = &uploads;
    // No uploads in this test: the strip is the real one with nothing to show.
    views.recentUploads = [](bool isPloxa, tarvo::menu::UploadListModel& model, std::function<void()>) {
        return new tarvo::menu::RecentItemsView(isPloxa, model, tarvo::menu::RecentUploadServices{},
                                                tarvo::menu::ReportedPictureCache::shared());
    };
    views.services = tarvo::menu::MenuServices::standard();
    views.services.shortcutActions = [] { return tarvo::menu::ShortcutActions{}; };
    tarvo::menu::StatusMenuController::Dependencies dependencies;
    dependencies.icons = tarvo::menu::statusIcons();
    auto item = std::make_unique<plat::ui::TrayStatusItem>(dependencies.icons.menuIcon);
    plat::ui::TrayStatusItem* tray = item.get();
    dependencies.statusItem = std::move(item);
    dependencies.presenter = std::make_unique<tarvo::menu::PopoverPresentation>();
    dependencies.views = std::make_unique<tarvo::menu::MenuPopoverViews>(std::move(views));
    dependencies.uploads = &uploads;
    tarvo::menu::StatusMenuController controller(std::move(dependencies));
    ASSERT_TRUE(tarvo::test::ui::waitForTrayIcon(desktop, *tray)) << "the icon never showed in the tray";

    desktop.click(tray->anchor().center());
    ASSERT_TRUE(waitUntil([&] { return controller.popover() != nullptr && controller.popover()->isVisible(); }));
    auto* menu = qobject_cast<MenuView*>(controller.popover()->rootView());
    ASSERT_NE(menu, nullptr) << "the popover does not show the main menu";
    auto* row = menu->personalVideoRow();
    ASSERT_TRUE(waitUntil([&] { return row->ellipsisButton()->isVisible(); })) << "Tarvo Video is not seen installed";

    // Alt held while the popover is open offers the countdown captures; let go, the plain ones.
    QLabel* stillTitle = menu->personalStillRow()->titleLabel();
    const QString plainTitle = stillTitle->text();
    desktop.pressKey(XK_Alt_L);
    EXPECT_TRUE(waitUntil([&] { return stillTitle->text() == plat::L(QStringLiteral("capture-with-countdown")); }))
        << "holding Alt did not change the still capture row";
    desktop.releaseKey(XK_Alt_L);
    EXPECT_TRUE(waitUntil([&] { return stillTitle->text() == plainTitle; })) << "letting go of Alt left the countdown";

    desktop.movePointer(centreOf(*row->ellipsisButton()));
    ASSERT_TRUE(waitUntil([&] { return row->submenu() != nullptr && row->submenu()->isVisible(); }))
        << "resting on the button did not open the submenu";
    tarvo::test::ui::syncQt();
    desktop.click(centreOf(*row->submenu()->windowButton()));

    ASSERT_TRUE(FakeApp::waitForCalls(record, 1, 20s)) << "Tarvo Video got no capture";
    const auto calls = FakeApp::readCalls(record);
    ASSERT_EQ(calls.at(0).method, QStringLiteral("Open"));
    ASSERT_EQ(calls.at(0).uris.size(), 1);
    const QUrl url(calls.at(0).uris.at(0));
    EXPECT_EQ(url.scheme(), QStringLiteral("tarvo-video"));
    EXPECT_EQ(url.host(), QStringLiteral("capture"));
    EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("target")), QStringLiteral("window"));
    EXPECT_FALSE(QUrlQuery(url).hasQueryItem(QStringLiteral("timer")));
    EXPECT_TRUE(waitUntil([&] { return controller.popover() == nullptr || !controller.popover()->isVisible(); }))
        << "the popover stayed open";
    FakeApp::terminateOwner(videoName);
}

}  // namespace
