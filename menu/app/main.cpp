// Tarvo Menu: lives in the tray. It keeps the settings all programs share, tracks the uploads the
// capture programs report and shows its popover under its tray icon; with no tray on the desktop
// the popover opens as a normal window instead. Started at login, by the user, or by another of
// the product's programs that has something to report.
#include "menu/apps/TApp.h"
#include "menu/shell/AppDelegate.h"
#include "menu/shell/DropToUpload.h"
#include "menu/shell/LaunchHelper.h"
#include "menu/shell/MenuUrlSchemeHandler.h"
#include "menu/shell/ReminderModels.h"
#include "menu/shell/SettingsModel.h"
#include "menu/shell/StatusMenuController.h"
#include "menu/shell/TAnalytics.h"
#include "menu/shell/VersionsModel.h"
#include "menu/ui/MenuPopoverViews.h"
#include "menu/ui/OnboardingWindows.h"
#include "menu/ui/PopoverPresentation.h"
#include "menu/ui/RecentItemsView.h"
#include "menu/ui/RecentMenuItem.h"
#include "menu/ui/SettingsView.h"
#include "menu/ui/StatusArtwork.h"
#include "menu/uploads/ReportedMedia.h"
#include "menu/uploads/UploadListModel.h"
#include "platform/core/Logger.h"
#include "platform/core/TerminationSignals.h"
#include "platform/dbus/ApplicationService.h"
#include "platform/ui/TrayStatusItem.h"
#include "platform/ui/UnopenedLinkCard.h"
#include "shared/BuildText.h"
#include "shared/ProgramIdentity.h"
#include "shared/TarvoAppDestination.h"
#include "tarvo/BuildInfo.h"

#include <QApplication>

#include <csignal>
#include <cstring>

using namespace tarvo::menu;

namespace {

// Started from the desktop entry's action: the menu opens once the program is up. (A copy that
// finds Tarvo Menu running hands it an Activate instead, which opens the menu too.)
const QString kOpenMenuOption = QStringLiteral("--open-menu");

// Tarvo Menu's own defaults, where its models keep their state.
plat::Defaults menuDefaults() { return plat::Defaults::standard(tarvo::build::text(tarvo::build::kMenuBundleId)); }

AppDelegate::Dependencies productDependencies() {
    AppDelegate::Dependencies dependencies;
    AppDelegate::Factories& make = dependencies.factories;
    make.launchHelper = []() -> LaunchAtLogin& { return LaunchHelper::shared(); };
    make.settingsModel = [](LaunchAtLogin& launchHelper) { SettingsModel::installShared(launchHelper); };
    make.hotKeyModel = [] { return HotKeyModel::makeShared(HotKeyModel::Dependencies::standard()); };
    make.uploadListModel = []() -> UploadListModel& { return UploadListModel::shared(); };
    make.signUpReminderModel = [] {
        return std::make_unique<SignUpReminderModelImpl>(SignUpReminderModelImpl::productEnvironment(menuDefaults()));
    };
    make.uploadCountModel = [] { return std::make_unique<UploadCountModelImpl>(menuDefaults()); };
    make.firstWeekReminderModel = [] {
        return std::make_unique<FirstWeekReminderModelImpl>(menuDefaults(),
                                                            [] { return std::chrono::system_clock::now(); });
    };
    make.urlHandler = [](AppDelegate& delegate) {
        return std::make_unique<MenuUrlSchemeHandler>(delegate, MenuUrlSchemeHandler::Dependencies::standard());
    };
    make.openedFilesHandler = [](AppDelegate& delegate) {
        return std::make_unique<DropToUpload>(DropToUpload::Dependencies::standard(delegate));
    };
    make.statusMenuController = [](AppDelegate& delegate) {
        StatusMenuController::Dependencies controller;
        controller.icons = statusIcons();
        controller.statusItem = std::make_unique<plat::ui::TrayStatusItem>(controller.icons.menuIcon);
        controller.presenter = std::make_unique<PopoverPresentation>();
        MenuPopoverViews::Parts views;
        views.uploads = &delegate.uploadListModel();
        ReportedPictureCache::shared().follow(delegate.uploadListModel());
        views.settings = &SettingsModel::shared();
        views.analytics = &delegate.analytics();
        views.recentUploads = [&delegate](bool isPloxa, UploadListModel& uploads, std::function<void()>) {
            return new RecentItemsView(isPloxa, uploads, RecentUploadServices::standard(delegate.analytics()),
                                       ReportedPictureCache::shared());
        };
        views.recentUploadServices = RecentUploadServices::standard(delegate.analytics());
        views.openUpload = [](const TApp& app, const QString& path, const QString& fileName) {
            return app.openUpload(path, fileName);
        };
        views.settingsScreen = [&delegate] {
            StatusMenuController* controller = delegate.statusMenuController();
            SettingsScreenContext context;
            context.router = controller;
            context.panel = controller;
            context.showMainMenu = [controller] { controller->showMainMenu(); };
            context.settings = &SettingsModel::shared();
            context.versions = &VersionsModel::shared();
            context.hotKeys = &HotKeyModel::shared();
            context.services = SettingsServices::standard(
                [&delegate] { delegate.requestQuit(AppDelegate::QuitRequest::control); }, &delegate.analytics());
            return settingsScreen(std::move(context));
        };
        views.services = MenuServices::standard();
        controller.views = std::make_unique<MenuPopoverViews>(std::move(views));
        controller.uploads = &delegate.uploadListModel();
        controller.filesDropped = [dropped =
                                       std::make_shared<DropToUpload>(DropToUpload::Dependencies::standard(delegate))](
                                      const QList<QUrl>& urls) { return dropped->uploadDroppedFiles(urls); };
        return std::make_unique<StatusMenuController>(std::move(controller));
    };
    dependencies.analytics = std::make_shared<TAnalytics>();
    dependencies.onboardingWindows = std::make_unique<OnboardingWindows>();
    dependencies.terminate = [] { QCoreApplication::quit(); };
    return dependencies;
}

}  // namespace

int main(int argc, char* argv[]) {
    const QString bundleIdentifier = tarvo::build::text(tarvo::build::kMenuBundleId);
    tarvo::initializeProgramIdentity(bundleIdentifier);

    QApplication application(argc, argv);
    QApplication::setApplicationName(bundleIdentifier);
    QApplication::setApplicationDisplayName(tarvo::build::text(tarvo::build::kMenuBundleName));
    QApplication::setApplicationVersion(tarvo::build::text(tarvo::build::kVersion));
    // No main window: closing the last popover or window leaves the program in the tray.
    QApplication::setQuitOnLastWindowClosed(false);

    // SIGTERM (the session ends, `kill`), SIGHUP and SIGINT end the program the way Quit does,
    // from the event loop, so nothing is cut off half written.
    plat::TerminationSignals endSignals;
    QObject::connect(&endSignals, &plat::TerminationSignals::received, &application, [](int signalNumber) {
        plat::Logger::forCategory(QStringLiteral("main"))
            .notice(QStringLiteral("Signal %1 (%2): quitting").arg(signalNumber).arg(strsignal(signalNumber)));
        QCoreApplication::quit();
    });

    // Whether this is the copy that runs comes first: a second copy hands its URLs (or an
    // Activate) to the running one and ends, without making a member of its own (the login item,
    // the hot keys and the upload list touch what the running copy holds).
    plat::ApplicationService service(bundleIdentifier);
    if (!service.start(plat::LaunchArguments::parse(QCoreApplication::arguments()))) {
        // Another copy runs and was handed our URLs (or asked to come forward), or there is no bus.
        return 0;
    }
    // A web link no browser opened (help, the captures page, an upload's page) is shown with a
    // Copy button rather than dropped.
    tarvo::setUnopenedLinkHandler([](const QUrl& url) { plat::ui::UnopenedLinkCard::showLink(url); });
    // The service announces its requests from the event loop, so the delegate hears all of them.
    AppDelegate delegate(productDependencies());
    delegate.attach(service);
    if (QCoreApplication::arguments().contains(kOpenMenuOption)) {
        // After the delegate's own handler (connections run in the order made): the status item exists.
        QObject::connect(&service, &plat::ApplicationService::launchDefaultsDue, &delegate,
                         [&delegate] { delegate.activate(); });
    }
    // A Quit control, the signals above and the session manager's end of the session all come here.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &delegate,
                     [&delegate] { delegate.applicationWillTerminate(); });
    return QApplication::exec();
}
