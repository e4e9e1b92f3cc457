#pragma once

#include "video/controls/UploadControlling.h"

namespace tarvo::video {

// The upload of this build, until the upload controller is built into the program: it logs the
// recording's files, which stay where the recorder left them, and ends the session. Temporary.
// Main thread only.
class PendingUploadController final : public UploadControlling {
public:
    void uploadVideo(const QString& videoFilePath, const std::optional<QString>& micAudioFilePath,
                     const std::optional<QString>& systemAudioFilePath, bool hasWebcam,
                     const QRectF& captureRect) override;
};

}  // namespace tarvo::video
