/*
 * Takes the finished recording's paths, writes them to the log, then posts the notification that
 * ends the session. It keeps no state and runs straight through in the caller's thread.
 */
#include "video/app/PendingUploadController.h"

#include "platform/core/Logger.h"
#include "platform/core/NotificationCenter.h"
#include "video/session/RecordTask.h"

namespace tarvo::video {

void PendingUploadController::uploadVideo(const QString& videoFilePath, const std::optional<QString>& micAudioFilePath,
                                          const std::optional<QString>& systemAudioFilePath, bool hasWebcam,
                                          const QRectF&) {
    // Shown in the log for a sound track that was not recorded.
    const QString none = QStringLiteral("none");
    plat::Logger::forCategory(QStringLiteral("UploadController"))
        .notice(QStringLiteral("Recorded %1 (microphone: %2, system audio: %3, webcam: %4); the upload is not built "
                               "into this program yet, so the files stay where they are")
                    .arg(videoFilePath, micAudioFilePath.value_or(none), systemAudioFilePath.value_or(none),
                         hasWebcam ? QStringLiteral("yes") : QStringLiteral("no")));
    // The std::any holds a PendingUploadController*, so an any_cast to a base class pointer would
    // not match.
    plat::NotificationCenter::defaultCenter().post(RecordTask::allowTerminateMainTaskNotification, std::any(this));
}

}  // namespace tarvo::video
