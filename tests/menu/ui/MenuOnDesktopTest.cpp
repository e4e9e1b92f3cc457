// The main menu in a real tray, as the user uses it: trayer and openbox on a desktop of the
// suite's own, a signed fake Tarvo Video installed; the icon is clicked, the pointer rests on the
// recorder's "…" button and "capture a window" is chosen in its submenu, all with XTest; Alt held
// meanwhile offers the countdown captures. Captures handed to the outbound queue while the popover
// refreshes in a loop each arrive once.
#include "TrayIconOnDesktop.h"
#include "menu/shell/StatusMenuController.h"
#include "menu/shell/VersionsModel.h"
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

#include <algorithm>
#include <future>
#include <set>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tarvo::menu::MenuView;
using tarvo::test::FakeApp;
using tarvo::test::waitUntil;
using tarvo::test::ui::PrivateDesktop;

QPoint centreOf(const QWidget& widget) { return widget.mapToGlobal(widget.rect().center()); }

// The menu in the tray with a signed fake Tarvo Video that records every capture it is sent.
class MenuOnDesktopTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(desktop.startTrayHost());
        video = tarvo::test::makeSignedInstall(xdg.dataHome(), videoName, FakeApp::builtExecutable(),
                                               tarvo::test::TestKeyPair::buildKey());
        ASSERT_TRUE(FakeApp::writeConfigBeside(video.executable, {videoName, record, {}, {}, 60000}));

        tarvo::menu::MenuPopoverViews::Parts views;
        views.uploads = &uploads;
        // No uploads in these tests: the strip is the real one with nothing to show.
        views.recentUploads = [](bool isPloxa, tarvo::menu::UploadListModel& model, std::function<void()>) {
            return new tarvo::menu::RecentItemsView(isPloxa, model, tarvo::menu::RecentUploadServices{},
                                                    tarvo::menu::ReportedPictureCache::shared());
        };
        views.services = tarvo::menu::MenuServices::standard();
        views.services.shortcutActions = [] { return tarvo::menu::ShortcutActions{}; };
        tarvo::menu::StatusMenuController::Dependencies dependencies;
        dependencies.icons = tarvo::menu::statusIcons();
        auto item = std::make_unique<plat::ui::TrayStatusItem>(dependencies.icons.menuIcon);
        tray = item.get();
        dependencies.statusItem = std::move(item);
        dependencies.presenter = std::make_unique<tarvo::menu::PopoverPresentation>();
        dependencies.views = std::make_unique<tarvo::menu::MenuPopoverViews>(std::move(views));
        dependencies.uploads = &uploads;
        controller = std::make_unique<tarvo::menu::StatusMenuController>(std::move(dependencies));
        ASSERT_TRUE(tarvo::test::ui::waitForTrayIcon(desktop, *tray)) << "the icon never showed in the tray";
    }

    void TearDown() override {
        controller.reset();
        FakeApp::terminateOwner(videoName);
    }

    // Clicks the icon and answers the main menu once the popover shows it.
    MenuView* openPopover() {
        desktop.click(tray->anchor().center());
        if (!waitUntil([&] { return controller->popover() != nullptr && controller->popover()->isVisible(); })) {
            return nullptr;
        }
        return qobject_cast<MenuView*>(controller->popover()->rootView());
    }

    PrivateDesktop& desktop = *PrivateDesktop::current();
    tarvo::test::TempXdg xdg;
    tarvo::test::ScopedEnv environment{"XDG_DATA_DIRS", QFile::encodeName(xdg.root() + QStringLiteral("/none"))};
    // Tarvo Video under the name this program looks for first, signed with the build's key.
    const QString videoName = tarvo::AppDestination::candidateBundleIdentifiers(tarvo::TarvoAppDestination::tarvoVideo,
                                                                                tarvo::AppDestination::isDevBuild())
                                  .front();
    QTemporaryDir scratch;
    const QString record = scratch.filePath(QStringLiteral("video.jsonl"));
    tarvo::test::SignedInstall video;
    tarvo::menu::UploadListModel uploads{tarvo::test::quietUploadDependencies()};
    plat::ui::TrayStatusItem* tray = nullptr;
    std::unique_ptr<tarvo::menu::StatusMenuController> controller;
};

TEST_F(MenuOnDesktopTest, ARecordingOfAWindowStartsFromThePopover) {
    MenuView* menu = openPopover();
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
    EXPECT_TRUE(waitUntil([&] { return controller->popover() == nullptr || !controller->popover()->isVisible(); }))
        << "the popover stayed open";
}

// The popover refreshing looks up the installed programs' owners on the main thread while the
// outbound queue hands captures to Tarvo Video and the versions queue reads the installs: three
// threads on the bus at once, each on its own connection. Nothing aborts, and each capture
// arrives once.
TEST_F(MenuOnDesktopTest, CapturesSentWhileThePopoverRefreshesEachArriveOnce) {
    MenuView* menu = openPopover();
    ASSERT_NE(menu, nullptr) << "the popover does not show the main menu";
    ASSERT_TRUE(waitUntil([&] { return menu->personalVideoRow()->ellipsisButton()->isVisible(); }))
        << "Tarvo Video is not seen installed";

    // Enough overlapping calls that a shared connection broke in most runs.
    constexpr int kCaptures = 100;
    std::vector<std::shared_future<bool>> sent;
    for (int i = 0; i < kCaptures; ++i) {
        sent.push_back(tarvo::openURLInBackground(
            QUrl(QStringLiteral("tarvo-video://capture?target=window&test-capture=%1").arg(i))));
    }
    auto& versions = tarvo::menu::VersionsModel::shared();
    const bool allAnswered = waitUntil(
        [&] {
            menu->refresh();
            versions.reloadVersions();
            return std::all_of(sent.begin(), sent.end(),
                               [](const auto& answer) { return answer.wait_for(0s) == std::future_status::ready; });
        },
        120s);
    ASSERT_TRUE(allAnswered) << "the outbound queue did not get through the captures";
    for (auto& answer : sent) {
        EXPECT_TRUE(answer.get());
    }

    ASSERT_TRUE(FakeApp::waitForCalls(record, kCaptures, 20s));
    std::multiset<QString> arrived;
    for (const auto& call : FakeApp::readCalls(record)) {
        ASSERT_EQ(call.uris.size(), 1);
        arrived.insert(QUrlQuery(QUrl(call.uris.front())).queryItemValue(QStringLiteral("test-capture")));
    }
    EXPECT_EQ(arrived.size(), static_cast<std::size_t>(kCaptures));
    for (int i = 0; i < kCaptures; ++i) {
        EXPECT_EQ(arrived.count(QString::number(i)), 1u) << "capture " << i;
    }
}

}  // namespace
