// Tarvo Video: records the screen. One recording session per process; started
// by the user, or by a URL of its scheme (on the command line, or over the
// session bus from another of the product's programs).
#include "platform/core/Logger.h"
#include "platform/dbus/ApplicationService.h"
#include "platform/ui/QtAlertPresenter.h"
#include "shared/ProgramIdentity.h"
#include "video/app/PendingUploadController.h"
#include "video/controls/CropController.h"
#include "video/controls/FaceCamViewController.h"
#include "video/controls/MasterControllerImpl.h"
#include "video/session/AppTaskQueue.h"
#include "video/session/BundleInfo.h"
#include "video/session/TRAppDelegate.h"
#include "video/session/UpdateController.h"
#include "video/session/WindowOrderHelper.h"

#include <QApplication>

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

    plat::ApplicationService service(bundleIdentifier);

    const std::unique_ptr<AppTaskQueue> queue = TRAppDelegate::makeAppTaskQueue(
        SoftwareUpdateController::forRunningProgram(std::make_shared<plat::QtAlertPresenter>()));
    ConfirmationContext confirmation;
    confirmation.alerts = std::make_shared<plat::QtAlertPresenter>();
    confirmation.workspace = WindowOrderHelper::shared().sharedWorkspace();
    // The session's coordinator with the program's parts. The upload is a stand-in until it is
    // built: a finished recording stays in the recordings folder.
    const MasterControllerFactory makeMasterController = [] {
        MasterControllerImpl::Dependencies parts;
        parts.makeCropController = [] { return std::make_unique<CropController>(); };
        parts.makeFaceCamViewController = [] { return std::make_unique<FaceCamViewController>(); };
        parts.makeUploadController = [](QPointer<TROverlayWindow>, std::shared_ptr<TRSettingStore>) {
            return std::make_unique<PendingUploadController>();
        };
        return std::make_shared<MasterControllerImpl>(std::move(parts));
    };
    TRAppDelegate delegate(*queue, makeMasterController, confirmation);

    // The service announces command-line URLs and those of a service-mode
    // start's first request before the launch-time defaults, so the session
    // is the one that was asked for.
    QObject::connect(&service, &plat::ApplicationService::openRequested,
                     [&delegate](const QStringList& urls, const plat::PeerIdentity& sender, bool) {
                         delegate.openURLs(urls, URLRequestSender::from(sender));
                     });
    QObject::connect(&service, &plat::ApplicationService::launchDefaultsDue,
                     [&delegate] { delegate.applicationDidFinishLaunching(); });

    if (!service.start(plat::LaunchArguments::parse(QCoreApplication::arguments()))) {
        // Another copy runs and got our URLs, or there is no session bus.
        return 0;
    }
    return QApplication::exec();
}
