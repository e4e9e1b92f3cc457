#include "video/shell/UpdateController.h"

#include "platform/core/Logger.h"
#include "platform/dbus/WorkspaceOpener.h"
#include "video/shell/AppTasks.h"
#include "video/shell/BundleInfo.h"
#include "video/shell/UpdateDriver.h"

namespace tarvo::video {
namespace {

const plat::Logger& log() {
    static const plat::Logger logger = plat::Logger::forCategory(QStringLiteral("UpdateController"));
    return logger;
}

QString dateText(const QDateTime& date) { return date.toUTC().toString(Qt::ISODateWithMs); }

}  // namespace

UpdateController::~UpdateController() = default;

std::shared_ptr<SoftwareUpdateController> SoftwareUpdateController::forRunningProgram(
    std::shared_ptr<plat::AlertPresenter> alerts) {
    const QString bundleIdentifier = BundleInfo::bundleIdentifier();
    const QString version = BundleInfo::shortVersionString().value_or(QString());
    auto defaults = std::make_shared<plat::Defaults>(plat::Defaults::standard(bundleIdentifier));
    Dependencies dependencies;
    dependencies.defaults = defaults;
    dependencies.terminate = defaultTerminator();
    dependencies.driver = std::make_shared<UpdateDriver>(std::move(alerts), defaults, version, dependencies.terminate);
    dependencies.makeUpdater = [bundleIdentifier, version](std::shared_ptr<plat::UpdateUserDriver> driver,
                                                           std::weak_ptr<plat::UpdaterDelegate> delegate) {
        auto configuration = plat::SoftwareUpdater::configurationForRunningProgram(bundleIdentifier, version);
        configuration.openDownloadPage = [](const QUrl& page) { return plat::WorkspaceOpener::open(page); };
        return std::make_unique<plat::SoftwareUpdater>(std::move(configuration), std::move(driver),
                                                       std::move(delegate));
    };
    return std::make_shared<SoftwareUpdateController>(std::move(dependencies));
}

SoftwareUpdateController::SoftwareUpdateController(Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

void SoftwareUpdateController::checkForUpdate() {
    // A feed address in the defaults would never be read; it is removed so none lingers.
    dependencies_.defaults->remove(plat::SoftwareUpdater::kFeedURLKey);
    // One updater for the life of the process: it remembers an update it installed, which this
    // copy runs only from its next start, so that a later check does not offer it again.
    if (!updater_) {
        updater_ = dependencies_.makeUpdater(dependencies_.driver, weak_from_this());
    }

    const std::optional<QDateTime> lastCheck = updater_->lastUpdateCheckDate();
    log().notice(QStringLiteral("UPDATER LAST CHECKED: %1").arg(lastCheck ? dateText(*lastCheck) : QString()));
    if (lastCheck) {
        const QDateTime validUntil = lastCheck->addSecs(std::chrono::seconds(kCheckInterval).count());
        log().notice(QStringLiteral("UPDATER VALID UNTIL: %1").arg(dateText(validUntil)));
        // A last check later than now comes from a clock that was wrong then or is now; it would
        // hold checks off until that date, so it does not count.
        const QDateTime now = dependencies_.now();
        if (validUntil.isValid() && validUntil >= now && *lastCheck <= now) {
            log().notice(QStringLiteral("UPDATER WILL NOT CHECK FOR UPDATES"));
            dependencies_.terminate();
            return;
        }
    }
    if (const auto error = updater_->start()) {
        log().notice(QStringLiteral("UPDATER COULD NOT START: %1").arg(error->description));
    }
    updater_->checkForUpdates();
    log().notice(QStringLiteral("UPDATER CHECK FOR UPDATE"));
}

bool SoftwareUpdateController::updaterShouldRelaunchApplication() { return false; }

void SoftwareUpdateController::didFindValidUpdate(const plat::UpdateItem& item) {
    log().notice(QStringLiteral("UPDATER UPDATE FOUND: %1").arg(item.displayVersion));
}

void SoftwareUpdateController::didNotFindUpdate(const plat::UpdateError& error) {
    log().notice(QStringLiteral("UPDATER NO UPDATE FOUND: %1").arg(error.description));
}

void SoftwareUpdateController::didAbortWithError(const plat::UpdateError& error) {
    log().notice(QStringLiteral("UPDATER ABORT WITH ERROR: %1").arg(error.description));
    dependencies_.terminate();
}

}  // namespace tarvo::video
