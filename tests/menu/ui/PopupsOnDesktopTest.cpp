// Tarvo Menu's pop-ups as the user sees them, on a desktop of the suite's own (openbox), without
// and with a compositing manager: the capture rows' submenu, the settings' drop-downs and the
// link-kind menu show on the screen as they draw themselves, as does a failed video's card with
// its button to the recordings folder; and the popover is mapped at the size
// it keeps, even while the pictures of its recent uploads are still being read.
#include "TrayIconOnDesktop.h"
#include "menu/apps/AppInfo.h"
#include "menu/apps/Apps.h"
#include "menu/apps/TApp.h"
#include "menu/apps/TAppConfigurationItem.h"
#include "menu/shell/HotKeyModel.h"
#include "menu/shell/LaunchAtLogin.h"
#include "menu/shell/SettingsModel.h"
#include "menu/shell/StatusMenuController.h"
#include "menu/shell/VersionsModel.h"
#include "menu/ui/AlertCards.h"
#include "menu/ui/MenuPopoverViews.h"
#include "menu/ui/PopoverPresentation.h"
#include "menu/ui/RecentItemsView.h"
#include "menu/ui/SettingsPanes.h"
#include "menu/ui/SettingsView.h"
#include "menu/ui/StatusArtwork.h"
#include "menu/uploads/ReportedMedia.h"
#include "platform/media/ImageFile.h"
#include "platform/x11/GlobalHotKeys.h"
#include "tests/menu/shell/StatusItemFakes.h"
#include "tests/menu/ui/RecentUploadsFixture.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/PrivateDesktop.h"
#include "tests/support/x11/XClient.h"

#include <QAbstractItemView>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <xcb/xcb.h>

#include <atomic>
#include <map>

#include <gtest/gtest.h>

namespace {

using namespace tarvo::menu;
using tarvo::test::waitUntil;
using tarvo::test::ui::PrivateDesktop;
using tarvo::test::ui::syncQt;

// On the primary monitor's top edge, at its right, as a tray icon in a panel there would be.
constexpr QRect kAnchor{PrivateDesktop::kPrimaryMonitor.right() - 30, 0, 22, 22};

using tarvo::test::NoLoginItem;

QPoint centreOf(const QWidget& widget) { return widget.mapToGlobal(widget.rect().center()); }

// The size the X server gave each window of ours when it was mapped.
class MapWatcher : public QAbstractNativeEventFilter {
public:
    explicit MapWatcher(xcb_connection_t* connection) : connection_(connection) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~MapWatcher() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY) return false;
        const xcb_window_t window = reinterpret_cast<const xcb_map_notify_event_t*>(event)->window;
        if (sizesAtMap.count(window) != 0) return false;
        sizesAtMap[window] = sizeOf(window);
        return false;
    }

    QSize sizeOf(xcb_window_t window) const {
        const auto reply =
            tarvo::test::x11::own(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
        return reply ? QSize(reply->width, reply->height) : QSize();
    }

    std::map<xcb_window_t, QSize> sizesAtMap;

private:
    xcb_connection_t* connection_;
};

class PopupsOnDesktopTest : public testing::TestWithParam<bool> {
protected:
    // Grey levels of a pop-up's background and of its text, whatever the style's exact colours.
    static constexpr int kLight = 200;
    static constexpr int kDark = 100;

    void SetUp() override {
        ASSERT_NE(PrivateDesktop::current(), nullptr);
        if (composited()) {
            const QColor bare = desktop().pixelAt({0, 0});
            ASSERT_TRUE(desktop().startCompositor());
            // The compositing manager has painted once the bare desktop shows its own colour.
            ASSERT_TRUE(waitUntil([&] { return desktop().pixelAt({0, 0}) != bare; }));
        }
    }
    void TearDown() override {
        controller.reset();
        if (composited()) desktop().stopCompositor();
    }

    static PrivateDesktop& desktop() { return *PrivateDesktop::current(); }
    static bool composited() { return GetParam(); }

    // The controller with the program's own views: every capture application installed, the
    // recent uploads of `uploads` read through `pictures`.
    void makeController(ReportedPictureCache& pictures) {
        StatusMenuController::Dependencies dependencies;
        dependencies.icons = statusIcons();
        auto item = std::make_unique<tarvo::test::FakeStatusItem>();
        item->anchorRect = kAnchor;
        dependencies.statusItem = std::move(item);
        dependencies.presenter = std::make_unique<PopoverPresentation>();
        MenuPopoverViews::Parts views;
        views.uploads = &uploads;
        views.settings = settings.get();
        views.recentUploads = [&pictures](bool isPloxa, UploadListModel& model, std::function<void()>) {
            return new RecentItemsView(isPloxa, model, RecentUploadServices{}, pictures);
        };
        views.services = MenuServices::standard();
        views.services.canOpenURL = [](const QUrl&) { return true; };
        views.services.isPersonalAppInstalled = [] { return true; };
        views.services.isPloxaAppInstalled = [] { return false; };
        views.services.openCapture = [](const TApp&, const std::vector<TAppConfigurationItem>&, std::optional<int>) {};
        views.services.shortcutActions = [] { return ShortcutActions{}; };
        views.settingsScreen = [this] {
            SettingsScreenContext context;
            context.router = controller.get();
            context.panel = controller.get();
            context.settings = settings.get();
            context.versions = &versions;
            context.hotKeys = &hotKeyModel;
            return settingsScreen(context);
        };
        views.services.openFolder = [this](const QString& folder) {
            openedFolders << folder;
            return true;
        };
        dependencies.views = std::make_unique<MenuPopoverViews>(std::move(views));
        dependencies.uploads = &uploads;
        dependencies.timing = timing;
        controller = std::make_unique<StatusMenuController>(std::move(dependencies));
    }

    template <typename View>
    View* shownView() const {
        PopoverWrapper* popover = controller->popover();
        return popover && popover->isVisible() ? qobject_cast<View*>(popover->rootView()) : nullptr;
    }

    // Waits until `popup` shows on the screen exactly as it draws itself, with its light background
    // and dark text (a window that draws itself transparent would match its own drawing while the
    // screen shows black or what lies below), and says what the screen shows there otherwise.
    testing::AssertionResult showsOnScreen(QWidget& popup) {
        const auto lightAndDark = [&] {
            const QRect frame(popup.mapToGlobal(QPoint()), popup.size());
            const QImage shown = desktop().screenshot().copy(frame);
            bool light = false, dark = false;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    const QColor pixel = shown.pixelColor(x, y);
                    light = light || qGray(pixel.rgb()) >= kLight;
                    dark = dark || qGray(pixel.rgb()) <= kDark;
                }
            }
            return light && dark;
        };
        if (waitUntil(
                [&] { return popup.isVisible() && tarvo::test::ui::isOnScreen(desktop(), popup) && lightAndDark(); })) {
            return testing::AssertionSuccess();
        }
        const QRect frame(popup.mapToGlobal(QPoint()), popup.size());
        return testing::AssertionFailure()
               << "at " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
               << " the screen shows " << tarvo::test::ui::describe(desktop().pixelAt(frame.center()))
               << " where the pop-up draws "
               << tarvo::test::ui::describe(popup.grab().toImage().pixelColor(popup.rect().center()));
    }

    tarvo::test::TempXdg xdg;
    UploadListModel uploads{tarvo::test::quietUploadDependencies()};
    NoLoginItem loginItem;
    std::unique_ptr<SettingsModel> settings = std::make_unique<SettingsModel>(loginItem);
    VersionsModel versions{
        {[](tarvo::TarvoAppDestination, bool) { return std::optional<QString>(); }, [] { return false; }}};
    // Shortcuts of every capture application, grabbed nowhere: no display answers to this name.
    plat::x11::GlobalHotKeys hotKeys{QByteArray(":no-such-display")};
    HotKeyModel hotKeyModel{HotKeyModel::Dependencies{plat::Defaults::standard(QStringLiteral("com.tarvo.menu")),
                                                      [](const QUrl&) { return true; }, &hotKeys,
                                                      [](const ShortcutAction&) {}}};
    StatusMenuController::Timing timing;
    QStringList openedFolders;  // what the file manager was asked to show
    std::unique_ptr<StatusMenuController> controller;
};

TEST_P(PopupsOnDesktopTest, EveryPopUpShowsOnTheScreen) {
    const auto pictures = tarvo::test::makePictureCache();
    makeController(*pictures);

    // The capture row's submenu, opened by resting on its "…" button.
    controller->toggleMenu();
    MenuView* menu = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (menu = shownView<MenuView>()) != nullptr; }));
    AppListItemView* row = menu->personalVideoRow();
    ASSERT_TRUE(waitUntil([&] { return tarvo::test::ui::isOnScreen(desktop(), *controller->popover()); }));
    desktop().movePointer(centreOf(*row->ellipsisButton()));
    ASSERT_TRUE(waitUntil([&] { return row->submenu() != nullptr && row->submenu()->isVisible(); }));
    EXPECT_TRUE(showsOnScreen(*row->submenu())) << "the submenu";

    // The settings' drop-downs and the link-kind menu, opened with a click as the user does.
    menu->openSettings();
    SettingsView* screen = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (screen = shownView<SettingsView>()) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return tarvo::test::ui::isOnScreen(desktop(), *controller->popover()); }));
    auto* picker = screen->findChild<DefaultCaptureModeSettingsView*>()->picker();
    desktop().click(centreOf(*picker));
    QWidget* list = picker->view()->window();
    ASSERT_TRUE(waitUntil([&] { return list->isVisible(); })) << "the drop-down did not open";
    EXPECT_TRUE(showsOnScreen(*list)) << "the drop-down";
    desktop().click(centreOf(*picker->view()));
    ASSERT_TRUE(waitUntil([&] { return !list->isVisible(); }));

    settings->setClipboardCopyMode(ClipboardCopyMode::normal);
    QToolButton* linkKind = screen->findChild<ClipboardCopySettingsView*>()->linkKindMenu();
    ASSERT_TRUE(waitUntil([&] { return tarvo::test::ui::isOnScreen(desktop(), *linkKind); }));
    // The menu runs an event loop of its own while it is open: it is looked at from inside it.
    QMenu* kinds = linkKind->menu();
    bool opened = false;
    testing::AssertionResult shown = testing::AssertionFailure() << "never looked at";
    QObject::connect(kinds, &QMenu::aboutToShow, kinds, [&] {
        QTimer::singleShot(0, kinds, [&] {
            opened = waitUntil([&] { return kinds->isVisible(); });
            if (opened) shown = showsOnScreen(*kinds);
            kinds->close();
        });
    });
    desktop().click(centreOf(*linkKind));
    ASSERT_TRUE(waitUntil([&] { return opened && !kinds->isVisible(); })) << "the link-kind menu did not open";
    EXPECT_TRUE(shown) << "the link-kind menu";
}

// The card of a failed video as the user sees it: the screen shows, where the card has them, the
// reason, where the recording was kept and the button, with its dark label on its light face; a
// click on the button asks the file manager for the recordings folder.
TEST_P(PopupsOnDesktopTest, AFailedVideosCardShowsWhereItIsKeptAndItsButtonOpensTheFolder) {
    const auto pictures = tarvo::test::makePictureCache();
    // The card stays while the test looks at it and clicks.
    timing.cardLifetime = std::chrono::hours(1);
    makeController(*pictures);
    const QString videos = xdg.cacheHome() + QStringLiteral("/com.tarvo.gif.dev/Videos");
    controller->showError(QStringLiteral("Could not connect to the server."), -1004,
                          Constants::appInfo(Constants::Apps::tarvoVideo), videos);
    ErrorAlertView* card = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (card = shownView<ErrorAlertView>()) != nullptr; }));
    PopoverWrapper& popover = *controller->popover();
    ASSERT_TRUE(showsOnScreen(popover));
    const QImage drawn = popover.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage screen = desktop().screenshot().convertToFormat(QImage::Format_RGB32);
    const QPoint origin = popover.mapToGlobal(QPoint());
    for (QWidget* part : {static_cast<QWidget*>(card->message()), static_cast<QWidget*>(card->keptRecording()),
                          static_cast<QWidget*>(card->showFolderButton())}) {
        SCOPED_TRACE(part->objectName().toStdString());
        const QRect inPopover(part->mapTo(&popover, QPoint()), part->size());
        ASSERT_TRUE(popover.rect().contains(inPopover)) << "cut off by the popover";
        const QImage shown = screen.copy(inPopover.translated(origin));
        EXPECT_EQ(shown, drawn.copy(inPopover));
        int dark = 0, light = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                const int grey = qGray(shown.pixel(x, y));
                dark += grey <= kDark ? 1 : 0;
                light += grey >= kLight ? 1 : 0;
            }
        }
        EXPECT_GT(dark, 0) << "no text";
        EXPECT_GT(light, 0) << "no light background";
    }

    desktop().click(centreOf(*card->showFolderButton()));
    EXPECT_TRUE(waitUntil([&] { return openedFolders == QStringList{videos}; }))
        << openedFolders.join(u',').toStdString();
    EXPECT_EQ(controller->popover(), &popover) << "the card stays after the button";
}

// Reads pictures only once the test lets it, as a slow disk would.
class HeldPictures {
public:
    HeldPictures()
        : cache([this](const QString& path, QSize maxSize) {
              while (!released_) QThread::msleep(kPollMs);
              return plat::loadImageFile(path, maxSize);
          }) {}
    ~HeldPictures() { release(); }
    void release() { released_ = true; }

    ReportedPictureCache cache;

private:
    static constexpr int kPollMs = 5;  // how often the held reader looks whether it may go on
    std::atomic<bool> released_ = false;
};

TEST_P(PopupsOnDesktopTest, TheFirstPopoverIsMappedAtItsFinalSize) {
    QTemporaryDir folder;
    const QString picture = tarvo::test::writePicture(folder.filePath(QStringLiteral("shot.png")), {320, 200},
                                                      Qt::darkCyan, Qt::darkMagenta);
    tarvo::test::addRecent(uploads, tarvo::test::upload(picture, Constants::Apps::tarvo),
                           QStringLiteral("https://tarvo.app/i/shot"));
    HeldPictures pictures;
    makeController(pictures.cache);
    MapWatcher maps(desktop().client().connection());

    controller->toggleMenu();
    ASSERT_TRUE(waitUntil([&] { return shownView<MenuView>() != nullptr; }));
    PopoverWrapper* popover = controller->popover();
    const auto popoverWindow = static_cast<xcb_window_t>(popover->winId());
    ASSERT_TRUE(waitUntil([&] { return maps.sizesAtMap.count(popoverWindow) != 0; }));
    const QSize mapped = maps.sizesAtMap[popoverWindow];

    // The picture arrives; the menu settles at the size it keeps.
    pictures.release();
    auto* strip = shownView<MenuView>()->findChild<RecentItemsView*>();
    ASSERT_NE(strip, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        const QList<QWidget*> tiles = strip->tiles();
        return tiles.size() == 1 && !qobject_cast<RecentItemCell*>(tiles.front())->image().isNull();
    }));
    ASSERT_TRUE(waitUntil([&] {
        syncQt();
        return popover->height() == popover->fittingHeight() && maps.sizeOf(popoverWindow) == popover->size();
    }));
    EXPECT_EQ(mapped, maps.sizeOf(popoverWindow))
        << "mapped at " << mapped.width() << "x" << mapped.height() << ", then resized to " << popover->width() << "x"
        << popover->height();
}

INSTANTIATE_TEST_SUITE_P(Desktops, PopupsOnDesktopTest, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return info.param ? std::string("WithCompositingManager") : std::string("WithoutCompositingManager");
});

}  // namespace
