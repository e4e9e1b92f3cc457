#include "video/capture/ScreenRecorderType.h"

#include "platform/capture/X11CaptureSystem.h"
#include "platform/core/Logger.h"
#include "video/capture/ScreenCapture.h"

#include <QByteArray>

namespace tarvo::video {

ScreenRecorderDelegate::ScreenRecorderDelegate() : self_(std::make_shared<ScreenRecorderDelegate*>(this)) {}

ScreenRecorderDelegate::~ScreenRecorderDelegate() = default;

std::unique_ptr<ScreenRecorderType> makeScreenRecorder(ScreenRecorderDelegate* delegate) {
    const auto logger = plat::Logger::forCategory(QStringLiteral("ScreenRecorder"));
    const QByteArray requested = qgetenv("TARVO_CAPTURE_ENGINE");
    if (requested == "session") {
        logger.error(QStringLiteral("The capture-session engine is not available in this build."));
        return nullptr;
    }
    if (requested != "stream" && !plat::capture::X11CaptureSystem::isSupported()) {
        logger.error(QStringLiteral(
            "The X server offers no screen streams (shared memory, XFixes, Damage and Composite are needed)."));
        return nullptr;
    }
    return std::make_unique<ScreenCapture>(delegate);
}

}  // namespace tarvo::video
