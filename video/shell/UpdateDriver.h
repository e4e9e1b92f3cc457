#pragma once

#include "platform/core/Defaults.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/update/SoftwareUpdater.h"

#include <functional>
#include <memory>

namespace tarvo::video {

// Shows the update session to the user: an alert when an update is found and one when it is
// installed (it takes effect at the next start), every other step answered without a window, the
// important ones logged. The session's dismiss ends the process.
class UpdateDriver final : public plat::UpdateUserDriver {
public:
    // The version the user chose to skip, in the program's standard defaults.
    static inline const QString kSkipVersionKey = QStringLiteral("skipVersion");

    // The alert's buttons, in this order.
    enum Button { installUpdate = 0, remindMeLater = 1, skipThisVersion = 2 };

    UpdateDriver(std::shared_ptr<plat::AlertPresenter> alerts, std::shared_ptr<plat::Defaults> defaults,
                 QString runningVersion, std::function<void()> terminate);

    // Whether going from `running` to `update` raises the major version. A version whose first
    // piece is no integer counts as a major upgrade, so it is never skipped silently.
    static bool isMajorUpgrade(const QString& running, const QString& update);

    void showUpdatePermissionRequest(std::function<void(const plat::UpdatePermissionResponse&)> reply) override;
    void showUserInitiatedUpdateCheck(std::function<void()> cancellation) override;
    void showUpdateFound(const plat::UpdateItem& item, const plat::UpdateState& state,
                         std::function<void(plat::UpdateUserChoice)> reply) override;
    void showUpdateNotFound(const plat::UpdateError& error, std::function<void()> acknowledgement) override;
    void showUpdaterError(const plat::UpdateError& error, std::function<void()> acknowledgement) override;
    void showReadyToInstallAndRelaunch(std::function<void(plat::UpdateUserChoice)> reply) override;
    void showInstallingUpdate(bool applicationTerminated, std::function<void()> retryTerminatingApplication) override;
    void showUpdateInstalledAndRelaunched(bool relaunched, std::function<void()> acknowledgement) override;
    void dismissUpdateInstallation() override;

private:
    std::shared_ptr<plat::AlertPresenter> alerts_;
    std::shared_ptr<plat::Defaults> defaults_;
    QString runningVersion_;
    std::function<void()> terminate_;
    // The version the user chose to install, as the alert showed it.
    QString acceptedVersion_;
};

}  // namespace tarvo::video
