/*
 * Turns each request for a capture or recording into a log entry, followed by the notification
 * that allows the main task to terminate. The start methods differ only in the phrase they hand to
 * endSession, which does both steps.
 */
#include "video/app/PendingMasterController.h"

#include "platform/core/Logger.h"
#include "platform/core/NotificationCenter.h"
#include "video/session/RecordTask.h"

namespace tarvo::video {

void PendingMasterController::startStillCapture() { endSession(QStringLiteral("a still capture")); }

void PendingMasterController::startVideoCapture(SelectionMode mode) {
    endSession(QStringLiteral("a recording in selection mode %1").arg(int(mode)));
}

// Display number 0 still counts as a given number; only an empty optional means the main display.
void PendingMasterController::startWholeDisplayRecording(std::optional<std::int64_t> displayNumber) {
    endSession(displayNumber ? QStringLiteral("a recording of display %1").arg(*displayNumber)
                             : QStringLiteral("a recording of the main display"));
}

// Has nothing to undo, since the start methods keep no session state.
void PendingMasterController::tearDownSession() {}

void PendingMasterController::endSession(const QString& what) {
    plat::Logger::forCategory(QStringLiteral("MasterController"))
        .notice(QStringLiteral("Asked for %1; recording is not built into this program yet").arg(what));
    plat::NotificationCenter::defaultCenter().post(RecordTask::allowTerminateMainTaskNotification, std::any(this));
}

}  // namespace tarvo::video
