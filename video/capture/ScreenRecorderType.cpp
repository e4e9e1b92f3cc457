#include "video/capture/ScreenRecorderType.h"

#include "platform/capture/X11CaptureSystem.h"
#include "platform/core/Logger.h"
#include "platform/core/MainThread.h"
#include "video/capture/ScreenCapture.h"

#include <QByteArray>

namespace tarvo::video {

ScreenRecorderDelegate::ScreenRecorderDelegate() : self_(std::make_shared<ScreenRecorderDelegate*>(this)) {}

ScreenRecorderDelegate::~ScreenRecorderDelegate() = default;

UnavailableRecorder::UnavailableRecorder(ScreenRecorderDelegate* delegate, QString reason)
    : delegate_(delegate ? delegate->weakReference() : std::weak_ptr<ScreenRecorderDelegate*>()),
      reason_(std::move(reason)) {}

void UnavailableRecorder::startRecording(QScreen*, std::uint32_t, const QRectF&, const QString&, bool, bool) {
    // Like every engine's report, it comes later on the main thread, never inside the call.
    plat::runOnMain([delegate = delegate_, reason = reason_] {
        const auto target = delegate.lock();
        if (target && (*target)->implementsStopWithError()) {
            (*target)->didStopRecordingWithError(reason, std::nullopt, std::nullopt, std::nullopt);
        }
    });
}

std::unique_ptr<ScreenRecorderType> makeScreenRecorder(ScreenRecorderDelegate* delegate) {
    const QByteArray requested = qgetenv("TARVO_CAPTURE_ENGINE");
    QString unavailable;
    if (requested == "session") {
        unavailable = QStringLiteral("The capture-session engine is not available in this build.");
    } else if (requested != "stream") {
        if (const QString reason = plat::capture::X11CaptureSystem::unsupportedReason(); !reason.isEmpty()) {
            unavailable = QStringLiteral("The X server offers no screen streams: %1.").arg(reason);
        }
    }
    if (unavailable.isEmpty()) return std::make_unique<ScreenCapture>(delegate);
    plat::Logger::forCategory(QStringLiteral("ScreenRecorder")).error(unavailable);
    return std::make_unique<UnavailableRecorder>(delegate, std::move(unavailable));
}

}  // namespace tarvo::video
