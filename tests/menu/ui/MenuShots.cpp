// Screenshots of Tarvo Menu's status item in a real tray, for looking at: on a desktop of its own
// (Xvfb, openbox, trayer), the icon, the spinner that replaces it while uploads run, the main menu
// open under it, a card that came up by itself (a failed video's) and the card that asks before
// opened files are uploaded, with and without a compositing manager.
//
//     tarvo-menu-shots <folder>   writes <folder>/menu-{icon,spinner,popover,card}.png,
//                                 menu-card-composited.png, menu-confirm.png and
//                                 menu-confirm-composited.png, and the main
//                                 menu with both editions installed (menu-popover-both.png), with
//                                 recent uploads in the strip (menu-popover-recent.png), with
//                                 a failed upload (menu-popover-failed.png), with a row's
//                                 submenu open (menu-submenu.png) and with Alt held
//                                 (menu-countdown.png); the unlink question without and with a
//                                 compositing manager (menu-unlink-alert{,-composited}.png); the
//                                 shortcut recorder refusing a key typed alone and a common
//                                 combination, without and with a compositing manager
//                                 (menu-recorder-{alone,common}{,-composited}.png)
//
// The icon and the spinner are the top-right corner of the screen, enlarged four times.

#include "menu/apps/AppInfo.h"
#include "menu/apps/Apps.h"
#include "menu/apps/TApp.h"
#include "menu/apps/TAppConfigurationItem.h"
#include "menu/shell/LaunchAtLogin.h"
#include "menu/shell/SettingsModel.h"
#include "menu/shell/StatusMenuController.h"
#include "menu/shell/VersionsModel.h"
#include "menu/ui/MenuPopoverViews.h"
#include "menu/ui/PopoverPresentation.h"
#include "menu/ui/RecentItemsView.h"
#include "menu/ui/RecentMenuItem.h"
#include "menu/ui/RegisterHotKeyView.h"
#include "menu/ui/SettingsView.h"
#include "menu/ui/StatusArtwork.h"
#include "menu/uploads/ReportedMedia.h"
#include "platform/ui/TrayStatusItem.h"
#include "tests/menu/shell/StatusItemFakes.h"
#include "tests/menu/ui/RecentUploadsFixture.h"
#include "tests/menu/ui/TrayIconOnDesktop.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/DesktopShots.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <X11/keysym.h>

#include <cstdio>

namespace {

using namespace tarvo;
using test::ui::PrivateDesktop;

constexpr QRect kTrayCorner{800, 0, 160, 40};
constexpr int kEnlargement = 4;

QImage trayCorner(PrivateDesktop& desktop) {
    const QImage corner = desktop.screenshot().copy(kTrayCorner);
    return corner.scaled(corner.size() * kEnlargement, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// Waits until the screen at `point` shows something else than `before`.
bool waitForChange(PrivateDesktop& desktop, const QPoint& point, const QColor& before) {
    return test::waitUntil([&] {
        test::ui::syncQt();
        return desktop.pixelAt(point) != before;
    });
}

using tarvo::test::NoLoginItem;

// The shortcut recorder in the popover, refusing Q typed alone and then Ctrl+Alt+F (a combination
// programs commonly use), each shot as "<folder>/menu-recorder-{alone,common}<suffix>.png".
bool shootRecorder(PrivateDesktop& desktop, menu::StatusMenuController& controller, const QDir& folder,
                   const QString& suffix) {
    NoLoginItem loginItem;
    menu::SettingsModel settings(loginItem);
    menu::VersionsModel versions{
        {[](TarvoAppDestination, bool) { return std::optional<QString>(); }, [] { return false; }}};
    plat::x11::GlobalHotKeys hotKeys(desktop.display());
    menu::HotKeyModel hotKeyModel({plat::Defaults::standard(QStringLiteral("com.tarvo.menu")),
                                   [](const QUrl&) { return true; }, &hotKeys, [](const menu::ShortcutAction&) {}});
    menu::SettingsScreenContext context;
    context.router = &controller;
    context.panel = &controller;
    context.settings = &settings;
    context.versions = &versions;
    context.hotKeys = &hotKeyModel;
    controller.showInPopover(menu::registerHotKeyScreen(context, hotKeyModel.shortcutActions()[3]));
    const auto recorder = [&] {
        auto* popover = controller.popover();
        return popover && popover->isVisible() ? qobject_cast<menu::RegisterHotKeyView*>(popover->rootView()) : nullptr;
    };
    bool ok =
        test::waitUntil([&] { return recorder() != nullptr && test::ui::hasKeyboard(desktop, controller.popover()); });
    const auto shoot = [&](std::initializer_list<std::uint32_t> modifiers, std::uint32_t key,
                           const menu::KeyCombination& typed, const char* name) {
        for (const std::uint32_t modifier : modifiers) desktop.pressKey(modifier);
        desktop.typeKey(key);
        for (const std::uint32_t modifier : modifiers) desktop.releaseKey(modifier);
        // Recorded, the popover refitted to the reason's row, and the screen showing it so.
        ok = ok && test::waitUntil([&] {
                 return recorder() != nullptr && recorder()->newKeyCombo() == typed &&
                        recorder()->validationRow()->isVisible() &&
                        controller.popover()->height() == controller.popover()->fittingHeight() &&
                        test::ui::isOnScreen(desktop, *controller.popover());
             });
        ok = ok &&
             test::saveShot(desktop.screenshot(),
                            folder.filePath(QStringLiteral("menu-recorder-%1%2.png").arg(QLatin1String(name), suffix)));
    };
    shoot({}, XK_q, {12, 0}, "alone");
    shoot({XK_Control_L, XK_Alt_L}, XK_f, {3, menu::KeyCombination::kCommand | menu::KeyCombination::kOption},
          "common");
    controller.closePopover();
    return test::waitUntil([&] { return controller.popover() == nullptr; }) && ok;
}

// The unlink question as it shows, without and with a compositing manager, answered with Escape.
bool shootUnlinkQuestion(PrivateDesktop& desktop, const QDir& folder) {
    bool ok = true;
    QTimer::singleShot(0, [&] {
        QPointer<QMessageBox> box;
        ok = test::waitUntil([&] {
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return box && test::ui::hasKeyboard(desktop, box) && test::ui::isOnScreen(desktop, *box);
        });
        ok = ok && test::saveShot(desktop.screenshot(), folder.filePath(QStringLiteral("menu-unlink-alert.png")));
        const QColor plainBackground = desktop.pixelAt({0, 0});
        ok = ok && desktop.startCompositor();
        // The compositing manager has painted once the bare desktop shows its colour.
        ok = ok && test::waitUntil([&] {
                 return desktop.pixelAt({0, 0}) != plainBackground && test::ui::isOnScreen(desktop, *box);
             });
        ok = ok &&
             test::saveShot(desktop.screenshot(), folder.filePath(QStringLiteral("menu-unlink-alert-composited.png")));
        ok = desktop.stopCompositor() && ok;
        desktop.typeKey(XK_Escape);
        if (!test::waitUntil([&] { return !box || !box->isVisible(); })) {
            std::fprintf(stderr, "Escape did not close the unlink question\n");
            if (box) box->done(QDialog::Rejected);
            ok = false;
        }
    });
    const bool unlinked = menu::askToUnlinkAccount();
    return ok && !unlinked;
}

bool takeShots(PrivateDesktop& desktop, const QDir& folder) {
    test::TempXdg xdg;  // a tree of this program's own, whose data folder the installs below go into
    // Only the applications installed below count, none of the machine's.
    test::ScopedEnv environment("XDG_DATA_DIRS", QFile::encodeName(xdg.root() + QStringLiteral("/none")));
    menu::UploadListModel uploads{test::quietUploadDependencies()};

    menu::StatusMenuController::Dependencies dependencies;
    dependencies.icons = menu::statusIcons();
    auto item = std::make_unique<plat::ui::TrayStatusItem>(dependencies.icons.menuIcon);
    plat::ui::TrayStatusItem* tray = item.get();
    dependencies.statusItem = std::move(item);
    // The Alt key as the countdown picture holds it.
    bool altHeld = false;
    dependencies.presenter = std::make_unique<menu::PopoverPresentation>([&altHeld] { return altHeld; });
    menu::MenuPopoverViews::Parts views;
    views.uploads = &uploads;
    // The shots' pictures lie outside the capture folders, so they are read without that check.
    const auto pictures = test::makePictureCache();
    views.recentUploads = [&pictures](bool isPloxa, menu::UploadListModel& model, std::function<void()>) {
        return new menu::RecentItemsView(isPloxa, model, menu::RecentUploadServices{}, *pictures);
    };
    views.services = menu::MenuServices::standard();
    views.services.openCapture = [](const menu::TApp&, const std::vector<menu::TAppConfigurationItem>&,
                                    std::optional<int>) {};
    views.services.shortcutActions = [] { return menu::builtInShortcutActions(); };
    dependencies.views = std::make_unique<menu::MenuPopoverViews>(std::move(views));
    dependencies.uploads = &uploads;
    menu::StatusMenuController controller(std::move(dependencies));

    bool ok = test::ui::waitForTrayIcon(desktop, *tray);
    const QRect icon = tray->anchor();
    const QColor background = desktop.pixelAt({0, 0});
    ok = ok && test::saveShot(trayCorner(desktop), folder.filePath(QStringLiteral("menu-icon.png")));

    const QColor iconPixel = desktop.pixelAt(icon.center());
    controller.setUploading(true);
    ok = ok && waitForChange(desktop, icon.center(), iconPixel);
    ok = ok && test::saveShot(trayCorner(desktop), folder.filePath(QStringLiteral("menu-spinner.png")));
    controller.setUploading(false);

    desktop.click(icon.center());
    ok = ok && test::waitUntil([&] { return controller.popover() != nullptr && controller.popover()->isVisible(); });
    ok = ok && waitForChange(desktop, controller.popover()->geometry().center(), background);
    ok = ok && test::saveShot(desktop.screenshot(), folder.filePath(QStringLiteral("menu-popover.png")));
    desktop.click(icon.center());
    ok = ok && test::waitUntil([&] { return controller.popover() == nullptr; });

    // Both editions installed (found by their desktop entries), then a failed image upload.
    test::TestKeyPair key;
    for (const char* id : {"com.tarvo.mac", "com.tarvo.gif", "com.tarvo.mac.ploxa", "com.tarvo.gif.ploxa"}) {
        test::makeSignedInstall(xdg.dataHome(), QString::fromLatin1(id), QStringLiteral("/bin/true"), key);
    }
    const auto showMenu = [&](const QString& name) {
        desktop.click(icon.center());
        ok =
            ok && test::waitUntil([&] { return controller.popover() != nullptr && controller.popover()->isVisible(); });
        ok = ok && waitForChange(desktop, controller.popover()->geometry().center(), background);
        // The popover is refitted once the menu has laid itself out.
        ok = ok &&
             test::waitUntil([&] { return controller.popover()->height() == controller.popover()->fittingHeight(); });
        test::ui::syncQt();
        ok = ok && test::saveShot(desktop.screenshot(), folder.filePath(name));
    };
    showMenu(QStringLiteral("menu-popover-both.png"));
    desktop.click(icon.center());
    ok = ok && test::waitUntil([&] { return controller.popover() == nullptr; });

    // Two recent uploads and one in flight in the personal strip.
    const std::pair<QColor, QColor> colours[] = {{QColor(0x2f80ed), QColor(0x9b51e0)},
                                                 {QColor(0xf2994a), QColor(0xeb5757)}};
    for (int index = 0; index < 2; ++index) {
        const QString path = test::writePicture(xdg.root() + QStringLiteral("/recent-%1.png").arg(index),
                                                QSize(640, 400), colours[index].first, colours[index].second);
        test::addRecent(uploads, test::upload(path, menu::Constants::Apps::tarvo),
                        QStringLiteral("https://tarvo.app/i/recent%1").arg(index));
    }
    const QString inFlight = test::writePicture(xdg.root() + QStringLiteral("/in-flight.png"), QSize(640, 400),
                                                QColor(0x27ae60), QColor(0x2d9cdb));
    uploads.beginUpload(test::upload(inFlight, menu::Constants::Apps::tarvo), std::nullopt);
    uploads.updateProgress(inFlight, QStringLiteral("uploading"), 0.43);
    showMenu(QStringLiteral("menu-popover-recent.png"));
    desktop.click(icon.center());
    ok = ok && test::waitUntil([&] { return controller.popover() == nullptr; });

    const QString failed = xdg.root() + QStringLiteral("/shot.png");
    menu::UploadedFile image;
    image.filePath = failed;
    image.app = menu::Constants::Apps::tarvo;
    uploads.beginUpload(image, std::nullopt);
    uploads.failUpload(failed);
    showMenu(QStringLiteral("menu-popover-failed.png"));

    // No popover when the menu did not open (a desktop too small for it, as at a scale of 2).
    if (auto* view = controller.popover() != nullptr ? qobject_cast<menu::MenuView*>(controller.popover()->rootView())
                                                     : nullptr) {
        QWidget* ellipsis = view->personalStillRow()->ellipsisButton();
        desktop.movePointer(ellipsis->mapToGlobal(ellipsis->rect().center()));
        ok = ok && test::waitUntil([&] {
                 auto* submenu = view->personalStillRow()->submenu();
                 return submenu != nullptr && submenu->isVisible();
             });
        test::ui::syncQt();
        ok = ok && test::saveShot(desktop.screenshot(), folder.filePath(QStringLiteral("menu-submenu.png")));
    }
    desktop.click(icon.center());
    ok = ok && test::waitUntil([&] { return controller.popover() == nullptr; });

    altHeld = true;
    showMenu(QStringLiteral("menu-countdown.png"));
    desktop.click(icon.center());
    ok = ok && test::waitUntil([&] { return controller.popover() == nullptr; });
    altHeld = false;

    desktop.movePointer({100, 400});
    // A video that failed: the card says where the recording stays.
    const QString videos = xdg.cacheHome() + QStringLiteral("/com.tarvo.gif/Videos");
    const auto showFailedVideo = [&] {
        controller.showError(QStringLiteral("Could not connect to the server."), -1004,
                             menu::Constants::appInfo(menu::Constants::Apps::tarvoVideo), videos);
    };
    showFailedVideo();
    ok = ok && controller.popover() != nullptr;
    ok = ok && waitForChange(desktop, controller.popover()->geometry().center(), background);
    ok = ok && test::saveShot(desktop.screenshot(), folder.filePath(QStringLiteral("menu-card.png")));

    // The card that asks before opened files go, as the desktop shows it with and without a
    // compositing manager; taken whatever came of the shots before.
    const std::vector<menu::FileToUpload> opened = {
        {QStringLiteral("/tmp/1"), QStringLiteral("Screenshot 2024-05-02 at 10.14.07.png")},
        {QStringLiteral("/tmp/2"), QStringLiteral("demo.mov")}};
    // The card shows where the error card did.
    const QPoint cardCentre = controller.popover() != nullptr ? controller.popover()->geometry().center() : QPoint();
    controller.closePopover();
    bool confirmOk = test::waitUntil([&] { return controller.popover() == nullptr; });
    for (const bool composited : {false, true}) {
        // The compositing manager paints the screen with a background of its own.
        if (composited) {
            confirmOk = confirmOk && desktop.startCompositor() && waitForChange(desktop, cardCentre, background);
        }
        test::ui::syncQt();
        const QColor before = desktop.pixelAt(cardCentre);
        controller.showUploadConfirmation(opened, [](menu::UploadConfirmation) {});
        confirmOk = confirmOk && controller.popover() != nullptr;
        confirmOk = confirmOk && waitForChange(desktop, cardCentre, before);
        test::ui::syncQt();
        confirmOk =
            confirmOk && test::saveShot(desktop.screenshot(),
                                        folder.filePath(composited ? QStringLiteral("menu-confirm-composited.png")
                                                                   : QStringLiteral("menu-confirm.png")));
        controller.closePopover();
        confirmOk = confirmOk && test::waitUntil([&] { return controller.popover() == nullptr; });
        // The failed video's card again, taken whatever came of the shots before.
        test::ui::syncQt();
        const QColor bare = desktop.pixelAt(cardCentre);
        showFailedVideo();
        confirmOk = confirmOk && controller.popover() != nullptr && waitForChange(desktop, cardCentre, bare);
        test::ui::syncQt();
        confirmOk = confirmOk && test::saveShot(desktop.screenshot(),
                                                folder.filePath(composited ? QStringLiteral("menu-card-composited.png")
                                                                           : QStringLiteral("menu-card.png")));
        controller.closePopover();
        confirmOk = confirmOk && test::waitUntil([&] { return controller.popover() == nullptr; });
    }
    ok = ok && confirmOk;
    ok = shootRecorder(desktop, controller, folder, QStringLiteral("-composited")) && ok;
    // The unlink question starts from a desktop without a compositing manager.
    ok = desktop.stopCompositor() && ok;
    ok = shootRecorder(desktop, controller, folder, QString()) && ok;
    ok = shootUnlinkQuestion(desktop, folder) && ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv) { return test::ui::runShotTool(argc, argv, takeShots, {.trayHost = true}); }
