/*
 * Chooses the engine that records the screen and supplies the one used when none can run.
 * makeScreenRecorder tries the stream engine, falls back to the capture session, and ends with an
 * UnavailableRecorder that answers a start with a posted error report. Reports go through a weak
 * handle taken from the delegate, so one still queued is dropped once the delegate is gone.
 */
#include "video/capture/ScreenRecorderType.h"

#include "platform/capture/CaptureSession.h"
#include "platform/capture/X11CaptureSystem.h"
#include "platform/core/Logger.h"
#include "platform/core/MainThread.h"
#include "video/capture/ScreenCapture.h"
#include "video/capture/ScreenRecorder.h"

#include <QByteArray>

namespace tarvo::video {

// The shared cell holds only the raw this pointer; releasing it with the delegate is what expires
// the handles.
ScreenRecorderDelegate::ScreenRecorderDelegate() : self_(std::make_shared<ScreenRecorderDelegate*>(this)) {}

ScreenRecorderDelegate::~ScreenRecorderDelegate() = default;

UnavailableRecorder::UnavailableRecorder(ScreenRecorderDelegate* delegate, QString reason)
    : delegate_(delegate ? delegate->weakReference() : std::weak_ptr<ScreenRecorderDelegate*>()),
      reason_(std::move(reason)) {}

void UnavailableRecorder::startRecording(QScreen*, std::uint32_t, const QRectF&, const QString&, bool, bool) {
    // Like every engine's report, it comes later on the main thread, never inside the call.
    plat::runOnMain([delegate = delegate_, reason = reason_] {
        // lock keeps the pointer cell alive, not the delegate, so the delegate has to be destroyed
        // on this same thread.
        const auto target = delegate.lock();
        if (target && (*target)->implementsStopWithError()) {
            (*target)->didStopRecordingWithError(reason, std::nullopt, std::nullopt, std::nullopt);
        }
    });
}

std::unique_ptr<ScreenRecorderType> makeScreenRecorder(ScreenRecorderDelegate* delegate) {
    const QByteArray requested = qgetenv("TARVO_CAPTURE_ENGINE");
    const plat::Logger logger = plat::Logger::forCategory(QStringLiteral("ScreenRecorder"));
    if (requested == "stream") return std::make_unique<ScreenCapture>(delegate);
    // Any value but the two names, unset included, takes the automatic choice.
    if (requested != "session") {
        const QString streamsMissing = plat::capture::X11CaptureSystem::unsupportedReason();
        if (streamsMissing.isEmpty()) return std::make_unique<ScreenCapture>(delegate);
        logger.info(
            QStringLiteral("No screen streams here (%1); recording with the capture session").arg(streamsMissing));
    }
    // Reached with session requested too: naming that engine skips the stream check but not this
    // one.
    if (const QString reason = plat::capture::captureSessionUnsupportedReason(); !reason.isEmpty()) {
        QString unavailable = QStringLiteral("The screen cannot be recorded: %1.").arg(reason);
        logger.error(unavailable);
        return std::make_unique<UnavailableRecorder>(delegate, std::move(unavailable));
    }
    return std::make_unique<ScreenRecorder>(delegate);
}

}  // namespace tarvo::video
