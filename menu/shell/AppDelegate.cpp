/*
 * Creates the models at start-up, connects the application service's signals and routes opened
 * URLs, activation and quit requests. The status menu controller is made only when launching
 * finishes, so a null statusMenuController_ means that launching is not done. Until then opened
 * files wait in filesBeforeLaunch_ and activation does nothing, while menu URLs go to their
 * handler at once. The expected order is construction, attach(), then the service's
 * launchDefaultsDue signal, which completes the launch.
 */
#include "menu/shell/AppDelegate.h"

#include "menu/shell/AnalyticsEvents.h"
#include "menu/shell/SharedSettingStore.h"
#include "menu/shell/StatusMenuController.h"
#include "menu/uploads/UploadListModel.h"
#include "platform/core/Logger.h"
#include "platform/dbus/ApplicationService.h"

#include <QCoreApplication>
#include <QUrl>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <utility>

namespace tarvo::menu {
namespace {

plat::Logger logger() { return plat::Logger::forCategory(QStringLiteral("AppDelegate")); }

// Missing, not a Boolean, or true: the onboarding is due. A damaged suite shows it once more.
bool isFirstLaunch() {
    const std::optional<plat::Json> stored = sharedSettingValue(SharedSettingKey::isFirstLaunch);
    // The type test has to come before get<bool>(), which throws on any other JSON type.
    return !stored || !stored->is_boolean() || stored->get<bool>();
}

}  // namespace

// Only the status menu factory is kept for later; the others are called here, while `dependencies`
// is still alive.
AppDelegate::AppDelegate(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      analytics_(std::move(dependencies.analytics)),
      terminate_(std::move(dependencies.terminate)),
      makeStatusMenuController_(std::move(dependencies.factories.statusMenuController)),
      onboardingWindows_(std::move(dependencies.onboardingWindows)) {
    Factories& make = dependencies.factories;
    // The order matters: each model may register, load or observe something as it is made.
    launchHelper_ = &make.launchHelper();
    // Takes the launch helper, so it cannot move above the line that makes it.
    make.settingsModel(*launchHelper_);
    hotKeyModel_ = make.hotKeyModel();
    uploadListModel_ = &make.uploadListModel();
    signUpReminderModel_ = make.signUpReminderModel();
    uploadCountModel_ = make.uploadCountModel();
    firstWeekReminderModel_ = make.firstWeekReminderModel();
    // Both handlers receive the delegate while it is still under construction and before the
    // status menu controller exists, so their factories must not rely on either being complete.
    urlHandler_ = make.urlHandler(*this);
    openedFilesHandler_ = make.openedFilesHandler(*this);
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::attach(plat::ApplicationService& service) {
    // Naming `this` as the context makes Qt drop these connections when the delegate is destroyed.
    connect(&service, &plat::ApplicationService::openRequested, this,
            [this](const QStringList& urls, const plat::PeerIdentity& sender, bool) { openURLs(urls, sender); });
    connect(&service, &plat::ApplicationService::activateRequested, this, [this] { activate(); });
    connect(&service, &plat::ApplicationService::actionRequested, this,
            [this](const QString& action, const QVariantList&, const plat::PeerIdentity&) {
                if (action == QLatin1String(kOpenMenuAction)) {
                    activate();
                } else {
                    logger().info(QStringLiteral("Unknown action \"%1\" ignored").arg(action));
                }
            });
    connect(&service, &plat::ApplicationService::launchDefaultsDue, this, &AppDelegate::applicationDidFinishLaunching);
}

void AppDelegate::applicationDidFinishLaunching() {
    // Made first, because openURLs() takes its presence as the sign that files can be opened
    // directly.
    statusMenuController_ = makeStatusMenuController_(*this);
    // The exchange empties the queue before the first file is handled, so the loop walks its own
    // list and no batch is delivered twice. Each batch keeps its own sender.
    for (const auto& [fileUrls, sender] : std::exchange(filesBeforeLaunch_, {})) {
        openedFilesHandler_->openFiles(fileUrls, sender);
    }
    // Configured before the reminder is set, since showing the reminder logs an event.
    analytics_->configure();
    showFirstRunOnboardingIfDue();
    // The QPointer becomes null when the delegate is destroyed, so a reminder that comes due later
    // does nothing.
    signUpReminderModel_->setReminder([delegate = QPointer(this)] {
        if (delegate != nullptr) delegate->showSignUpReminder();
    });
}

void AppDelegate::showFirstRunOnboardingIfDue() {
    if (!isFirstLaunch()) return;
    const QWidget* window = onboardingWindows_->showOnboarding(OnboardingHost::Closing::byUser);
    if (window == nullptr || !window->isVisible()) {
        // Not marked as done, so that it shows at the next launch.
        logger().error(QStringLiteral("The first-run onboarding window could not be shown"));
        return;
    }
    setSharedSettingValue(SharedSettingKey::isFirstLaunch, plat::Json(false));
}

void AppDelegate::applicationWillTerminate() {
    // Every model stores each change as it is made, so nothing waits to be written; what is on
    // screen goes before the models do.
    logger().info(QStringLiteral("Tarvo Menu ends"));
    // The controller is still null when the program ends before launching has finished.
    if (statusMenuController_) statusMenuController_->closePopover();
    closePlainWindows();
}

void AppDelegate::openURLs(const QStringList& urls, const plat::PeerIdentity& sender) {
    QStringList menuUrls;
    QStringList fileUrls;
    for (const QString& url : urls) {
        (QUrl(url).isLocalFile() ? fileUrls : menuUrls).append(url);
    }
    if (!menuUrls.isEmpty()) urlHandler_->openURLs(menuUrls, sender);
    if (fileUrls.isEmpty()) return;
    // Files that arrive before the controller exists are queued with their sender, and
    // applicationDidFinishLaunching() delivers them in order of arrival.
    if (!statusMenuController_) {
        filesBeforeLaunch_.emplace_back(fileUrls, sender);
        return;
    }
    openedFilesHandler_->openFiles(fileUrls, sender);
}

void AppDelegate::activate() {
    // A request that comes before launching has finished is dropped, not queued like files.
    if (statusMenuController_) statusMenuController_->activate();
}

AppDelegate::QuitAnswer AppDelegate::applicationShouldTerminate(QuitRequest request) {
    if (request != QuitRequest::quitKey) return QuitAnswer::terminateNow;
    // The quit key closes the plain windows and leaves the program in the tray.
    closePlainWindows();
    return QuitAnswer::cancel;
}

void AppDelegate::requestQuit(QuitRequest request) {
    // The question itself has an effect: for the quit key it closes the plain windows and answers
    // cancel. An empty terminate_ turns an allowed quit into no action.
    if (applicationShouldTerminate(request) == QuitAnswer::terminateNow && terminate_) terminate_();
}

void AppDelegate::showSignUpReminder() {
    if (statusMenuController_) statusMenuController_->showSignUpReminder();
    analytics_->logEvent(analytics_event::remindSignupShow);
}

}  // namespace tarvo::menu
