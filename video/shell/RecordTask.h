#pragma once

#include "platform/core/NotificationCenter.h"
#include "video/shell/AppTask.h"
#include "video/shell/MasterController.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace tarvo::video {

class WindowOrderHelper;

// One recording session. run() starts the coordinator on the main thread and
// blocks its queue thread until "allowTerminateMainTaskNotification" is posted
// (by anyone, with any object or none), then has the coordinator tear the
// session down on the main thread.
class RecordTask final : public AppTask {
public:
    static const QString allowTerminateMainTaskNotification;

    explicit RecordTask(std::shared_ptr<MasterController> masterController);
    ~RecordTask() override;

    bool isSingleUseOnly() const override { return true; }
    void run() override;

    // Main thread: remembers the application in front, comes forward and
    // starts the coordinator by the first flag set: still capture, whole
    // display, window selection, studio selection; none selects a free area.
    void startSession();
    // The observer of the session-end notification; any thread, any number of times.
    void allowToProceedWithNotification();

    bool isStillCaptureOnly = false;
    bool startsInWindowSelectionMode = false;
    bool startsInStudioSelectionMode = false;
    bool recordsWholeDisplayImmediately = false;
    std::optional<std::int64_t> displayNumber;

    const std::shared_ptr<MasterController>& masterController() const { return masterController_; }

private:
    struct SessionEnd;
    struct Start {
        bool still, wholeDisplay, window, studio;
        std::optional<std::int64_t> displayNumber;
    };

    Start start() const;
    // Runs on the main thread from a copy of what it needs: by then the
    // session may have ended and this task may be gone.
    static void startSession(const std::shared_ptr<MasterController>& controller, const Start& start);

    std::shared_ptr<MasterController> masterController_;
    std::shared_ptr<SessionEnd> sessionEnd_;
    plat::ObserverToken observer_;
};

}  // namespace tarvo::video
