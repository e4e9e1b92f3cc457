#include "video/shell/UpdateDriver.h"

#include "platform/core/Localization.h"
#include "platform/core/Logger.h"
#include "platform/update/UpdateFeed.h"

namespace tarvo::video {
namespace {

const plat::Logger& log() {
    static const plat::Logger logger = plat::Logger::forCategory(QStringLiteral("UpdateDriver"));
    return logger;
}

}  // namespace

UpdateDriver::UpdateDriver(std::shared_ptr<plat::AlertPresenter> alerts, std::shared_ptr<plat::Defaults> defaults,
                           QString runningVersion, std::function<void()> terminate)
    : alerts_(std::move(alerts)),
      defaults_(std::move(defaults)),
      runningVersion_(std::move(runningVersion)),
      terminate_(std::move(terminate)) {}

bool UpdateDriver::isMajorUpgrade(const QString& running, const QString& update) {
    const auto runningMajor = plat::majorVersionNumber(running);
    const auto updateMajor = plat::majorVersionNumber(update);
    return !runningMajor || !updateMajor || *runningMajor < *updateMajor;
}

void UpdateDriver::showUpdatePermissionRequest(std::function<void(const plat::UpdatePermissionResponse&)> reply) {
    // Checks run by themselves; no profile of the user's system goes with them, since nobody
    // asked the user for that.
    reply(plat::UpdatePermissionResponse{true, false});
}

void UpdateDriver::showUserInitiatedUpdateCheck(std::function<void()>) {
    log().notice(QStringLiteral("UPDATE DRIVER BEGIN UPDATE"));
}

void UpdateDriver::showUpdateFound(const plat::UpdateItem& item, const plat::UpdateState& state,
                                   std::function<void(plat::UpdateUserChoice)> reply) {
    // After an install this copy still runs the old version, but the user has the installed one.
    const QString current = state.currentVersion.isEmpty() ? runningVersion_ : state.currentVersion;
    const bool major = isMajorUpgrade(current, item.version);
    if (!major && defaults_->stringValue(kSkipVersionKey) == item.version) {
        log().notice(QStringLiteral("UPDATE DRIVER SKIPPED VERSION"));
        reply(plat::UpdateUserChoice::dismiss);
        return;
    }
    plat::AlertRequest alert;
    alert.messageText = plat::L(QStringLiteral("A new version of Tarvo is Available!"));
    // Which version is offered, so the user knows what "Install Update" brings.
    const QString offered = item.displayVersion.isEmpty() ? item.version : item.displayVersion;
    alert.informativeText = plat::L(QStringLiteral("Tarvo Video %1 is out. You have %2.")).arg(offered, current);
    alert.style = plat::AlertStyle::informational;
    alert.buttons = {plat::L(QStringLiteral("Install Update")), plat::L(QStringLiteral("Remind Me Later"))};
    if (!major) {
        alert.buttons.append(plat::L(QStringLiteral("Skip This Version")));
    }
    alert.defaultButton = installUpdate;
    // Escape and closing the alert put the update off, as "Remind Me Later" does.
    alert.escapeButton = remindMeLater;
    const int answer = alerts_->present(alert);
    if (answer == installUpdate) {
        log().notice(QStringLiteral("UPDATE DRIVER USER ACCEPTED"));
        acceptedVersion_ = offered;
        reply(plat::UpdateUserChoice::install);
    } else if (answer == skipThisVersion && !major) {
        log().notice(QStringLiteral("UPDATE DRIVER USER SKIPPED"));
        defaults_->setString(kSkipVersionKey, item.version);
        reply(plat::UpdateUserChoice::dismiss);
    } else {
        log().notice(QStringLiteral("UPDATE DRIVER USER CANCELED"));
        reply(plat::UpdateUserChoice::dismiss);
    }
}

void UpdateDriver::showUpdateNotFound(const plat::UpdateError& error, std::function<void()> acknowledgement) {
    log().notice(QStringLiteral("UPDATE DRIVER NOT FOUND: %1").arg(error.description));
    acknowledgement();
}

void UpdateDriver::showUpdaterError(const plat::UpdateError& error, std::function<void()> acknowledgement) {
    log().notice(QStringLiteral("UPDATE DRIVER ERROR: %1").arg(error.description));
    acknowledgement();
}

void UpdateDriver::showReadyToInstallAndRelaunch(std::function<void(plat::UpdateUserChoice)> reply) {
    log().notice(QStringLiteral("UPDATE DRIVER READY FOR UPDATE"));
    reply(plat::UpdateUserChoice::install);
}

void UpdateDriver::showInstallingUpdate(bool, std::function<void()> retryTerminatingApplication) {
    retryTerminatingApplication();
}

void UpdateDriver::showUpdateInstalledAndRelaunched(bool, std::function<void()> acknowledgement) {
    // The program is not relaunched: the copy that goes on running is the old version, and the
    // user is told that the new one runs from the next start.
    plat::AlertRequest alert;
    alert.messageText = plat::L(QStringLiteral("Tarvo Video %1 is installed.")).arg(acceptedVersion_);
    alert.informativeText = plat::L(QStringLiteral("It takes effect the next time Tarvo Video starts."));
    alert.style = plat::AlertStyle::informational;
    alert.buttons = {plat::L(QStringLiteral("OK"))};
    alert.defaultButton = 0;
    alert.escapeButton = 0;
    alerts_->present(alert);
    acknowledgement();
}

void UpdateDriver::dismissUpdateInstallation() {
    log().notice(QStringLiteral("UPDATE DRIVER FINISHED"));
    terminate_();
}

}  // namespace tarvo::video
