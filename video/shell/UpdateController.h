#pragma once

#include "platform/core/Defaults.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/update/SoftwareUpdater.h"

#include <QDateTime>

#include <functional>
#include <memory>

namespace tarvo::video {

class UpdateDriver;

// The update check that ends every process. checkForUpdate() runs on the main
// thread after the session; it ends the process at once or when the check is
// over.
class UpdateController {
public:
    virtual ~UpdateController();
    virtual void checkForUpdate() = 0;
};

// The program's update check: at most one in 12 hours, through the software updater (one for the
// life of the process), with UpdateDriver showing it to the user. It is the updater's delegate: no
// relaunch after an update, and an aborted session ends the process, as the driver's dismiss does.
class SoftwareUpdateController final : public UpdateController,
                                       public plat::UpdaterDelegate,
                                       public std::enable_shared_from_this<SoftwareUpdateController> {
public:
    // How long a check counts: no new one within 12 hours of the last.
    static constexpr std::chrono::hours kCheckInterval{12};

    using UpdaterFactory = std::function<std::unique_ptr<plat::Updater>(std::shared_ptr<plat::UpdateUserDriver>,
                                                                        std::weak_ptr<plat::UpdaterDelegate>)>;
    struct Dependencies {
        UpdaterFactory makeUpdater;
        std::shared_ptr<UpdateDriver> driver;
        // The program's standard defaults.
        std::shared_ptr<plat::Defaults> defaults;
        std::function<void()> terminate;
        std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    };

    // The running program's check: its updater, its standard defaults, alerts shown by `alerts`.
    static std::shared_ptr<SoftwareUpdateController> forRunningProgram(std::shared_ptr<plat::AlertPresenter> alerts);

    explicit SoftwareUpdateController(Dependencies dependencies);

    void checkForUpdate() override;

    const std::unique_ptr<plat::Updater>& updater() const { return updater_; }
    const std::shared_ptr<UpdateDriver>& updateDriver() const { return dependencies_.driver; }

    bool updaterShouldRelaunchApplication() override;
    void didFindValidUpdate(const plat::UpdateItem& item) override;
    void didNotFindUpdate(const plat::UpdateError& error) override;
    void didAbortWithError(const plat::UpdateError& error) override;

private:
    Dependencies dependencies_;
    std::unique_ptr<plat::Updater> updater_;
};

}  // namespace tarvo::video
