#include "video/shell/RecordTask.h"

#include "platform/core/MainThread.h"
#include "video/shell/WindowOrderHelper.h"

#include <condition_variable>
#include <future>
#include <mutex>

namespace tarvo::video {

const QString RecordTask::allowTerminateMainTaskNotification = QStringLiteral("allowTerminateMainTaskNotification");

// Set once by the first post; later posts change nothing. (A counting
// semaphore would do, but releasing one past its maximum is undefined, and
// posts may come any number of times.)
struct RecordTask::SessionEnd {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;

    void signal() {
        {
            const std::lock_guard lock(mutex);
            ended = true;
        }
        changed.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return ended; });
    }
};

RecordTask::RecordTask(std::shared_ptr<MasterController> masterController)
    : masterController_(std::move(masterController)), sessionEnd_(std::make_shared<SessionEnd>()) {}

RecordTask::~RecordTask() {
    observer_.reset();
    // The coordinator owns windows: its last reference must go on the main thread.
    if (masterController_ && !plat::isMainThread()) {
        plat::runOnMain([controller = std::move(masterController_)] {});
    }
}

void RecordTask::run() {
    observer_ = plat::NotificationCenter::defaultCenter().addObserver(
        allowTerminateMainTaskNotification, [end = sessionEnd_](const std::any&) { end->signal(); });
    plat::runOnMain([controller = masterController_, start = start()] { startSession(controller, start); });
    sessionEnd_->wait();
    // Waited for, so that the post tasks run after the teardown: what the teardown hands to Tarvo
    // Menu (the selection's "close-onboarding") is queued before the post tasks' reports, whose
    // wait then covers it, and before the update check that may end the process.
    try {
        plat::runOnMainSync([controller = masterController_] {
            if (controller) {
                controller->tearDownSession();
            }
        });
    } catch (const std::future_error&) {
        // The application went before it could tear the session down: nothing is left to wait for.
    }
}

RecordTask::Start RecordTask::start() const {
    return {isStillCaptureOnly, recordsWholeDisplayImmediately, startsInWindowSelectionMode,
            startsInStudioSelectionMode, displayNumber};
}

void RecordTask::startSession() { startSession(masterController_, start()); }

void RecordTask::startSession(const std::shared_ptr<MasterController>& controller, const Start& start) {
    WindowOrderHelper& windowOrder = WindowOrderHelper::shared();
    windowOrder.setFrontmostApp();
    windowOrder.activateThisApp();
    if (!controller) {
        return;
    }
    if (start.still) {
        controller->startStillCapture();
    } else if (start.wholeDisplay) {
        controller->startWholeDisplayRecording(start.displayNumber);
    } else if (start.window) {
        controller->startVideoCapture(SelectionMode::window);
    } else if (start.studio) {
        controller->startVideoCapture(SelectionMode::studio);
    } else {
        controller->startVideoCapture(SelectionMode::crop);
    }
}

void RecordTask::allowToProceedWithNotification() { sessionEnd_->signal(); }

}  // namespace tarvo::video
