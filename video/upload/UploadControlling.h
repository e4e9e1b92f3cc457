#pragma once

#include <QPointer>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class TROverlayWindow;

namespace tarvo::video {

class TRSettingStore;

// The upload of one finished recording, as the session coordinator starts it: the upload
// controller of Tarvo Video is the one the program uses, tests give the coordinator a double. Main
// thread only.
class UploadControlling {
public:
    virtual ~UploadControlling() = default;

    // Takes the recording to the service: the movie, the microphone and system-audio tracks when
    // the recording has them, whether the webcam was shown, and the recorded area in the global
    // space (points, y up from the primary screen's bottom-left corner; the zero rectangle when
    // the area is not known). The upload ends the session when it is done, whichever way it ends.
    virtual void uploadVideo(const QString& videoFilePath, const std::optional<QString>& micAudioFilePath,
                             const std::optional<QString>& systemAudioFilePath, bool hasWebcam,
                             const QRectF& captureRect) = 0;
};

// Makes the upload of a session with the window that frames the recorded area (held weakly; the
// upload only hides its content when the link is ready) and the store of the device identifier.
using UploadControllerFactory = std::function<std::unique_ptr<UploadControlling>(
    QPointer<TROverlayWindow> frameWindow, std::shared_ptr<TRSettingStore> settingStore)>;

}  // namespace tarvo::video
