// Tarvo Video: records the screen. One recording session per process; started
// by the user, or by a URL of its scheme (on the command line, or over the
// session bus from another of the product's programs).
#include "platform/core/Logger.h"
#include "platform/dbus/ApplicationService.h"
#include "platform/ui/ClipboardKeeper.h"
#include "platform/ui/QtAlertPresenter.h"
#include "platform/ui/UnopenedLinkCard.h"
#include "shared/ProgramIdentity.h"
#include "shared/TarvoAppDestination.h"
#include "video/coordinator/MasterControllerImpl.h"
#include "video/selection/CropController.h"
#include "video/shell/AppTaskQueue.h"
#include "video/shell/BundleInfo.h"
#include "video/shell/TRAppDelegate.h"
#include "video/shell/UpdateController.h"
#include "video/shell/WindowOrderHelper.h"
#include "video/upload/UploadController.h"
#include "video/webcam/FaceCamViewController.h"

#include <QApplication>

#include <optional>

using namespace tarvo::video;

int main(int argc, char* argv[]) {
    const QString bundleIdentifier = BundleInfo::bundleIdentifier();
    tarvo::initializeProgramIdentity(bundleIdentifier);

    QApplication application(argc, argv);
    QApplication::setApplicationName(bundleIdentifier);
    QApplication::setApplicationDisplayName(BundleInfo::bundleName().value_or(QStringLiteral("Tarvo Video")));
    if (const auto version = BundleInfo::shortVersionString()) {
        QApplication::setApplicationVersion(*version);
    }
    // The program has no main window: closing an alert or an overlay must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    std::optional<plat::ApplicationService> service(std::in_place, bundleIdentifier);
    // A copied link may keep the program in the background after its session: it then gives up
    // its bus name, so that the next request starts a new copy.
    plat::ui::ClipboardKeeper::setBeforeHolding([&service] { service.reset(); });
    // A web link no browser opened (the uploaded recording's page) is shown with a Copy button; a
    // session that ends meanwhile leaves the card up until the user closes it.
    tarvo::setUnopenedLinkHandler([](const QUrl& url) { plat::ui::UnopenedLinkCard::showLink(url); });
    plat::ui::UnopenedLinkCard::stayWhileShownAtExit([&service] { service.reset(); });

    const std::unique_ptr<AppTaskQueue> queue = TRAppDelegate::makeAppTaskQueue(
        SoftwareUpdateController::forRunningProgram(std::make_shared<plat::QtAlertPresenter>()));
    ConfirmationContext confirmation;
    confirmation.alerts = std::make_shared<plat::QtAlertPresenter>();
    confirmation.workspace = WindowOrderHelper::shared().sharedWorkspace();
    // The session's coordinator with the program's parts.
    const MasterControllerFactory makeMasterController = [] {
        MasterControllerImpl::Dependencies parts;
        parts.makeCropController = [] { return std::make_unique<CropController>(); };
        parts.makeFaceCamViewController = [] { return std::make_unique<FaceCamViewController>(); };
        parts.makeUploadController = [](QPointer<TROverlayWindow> frameWindow,
                                        std::shared_ptr<TRSettingStore> settingStore) {
            return std::make_unique<UploadController>(std::move(frameWindow), std::move(settingStore));
        };
        return std::make_shared<MasterControllerImpl>(std::move(parts));
    };
    TRAppDelegate delegate(*queue, makeMasterController, confirmation);

    // The service announces command-line URLs and those of a service-mode
    // start's first request before the launch-time defaults, so the session
    // is the one that was asked for.
    QObject::connect(&*service, &plat::ApplicationService::openRequested,
                     [&delegate](const QStringList& urls, const plat::PeerIdentity& sender, bool) {
                         delegate.openURLs(urls, URLRequestSender::from(sender));
                     });
    QObject::connect(&*service, &plat::ApplicationService::launchDefaultsDue,
                     [&delegate] { delegate.applicationDidFinishLaunching(); });

    if (!service->start(plat::LaunchArguments::parse(QCoreApplication::arguments()))) {
        // Another copy runs and got our URLs, or there is no session bus.
        return 0;
    }
    return QApplication::exec();
}
