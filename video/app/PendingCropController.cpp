/*
 * Answers a selection request by logging its mode and then posting the notification that lets the
 * main task end. No selection result is produced, and the controller passes its own pointer as the
 * notification's std::any argument.
 */
#include "video/app/PendingCropController.h"

#include "platform/core/Logger.h"
#include "platform/core/NotificationCenter.h"
#include "video/session/RecordTask.h"

namespace tarvo::video {

void PendingCropController::start(SelectionMode mode) {
    plat::Logger::forCategory(QStringLiteral("CropController"))
        .notice(QStringLiteral("Asked for a selection in mode %1; the selection is not built into this program yet")
                    .arg(int(mode)));
    plat::NotificationCenter::defaultCenter().post(RecordTask::allowTerminateMainTaskNotification, std::any(this));
}

}  // namespace tarvo::video
