/*
 * Logs a notice in place of showing a webcam window, ignoring the screen and rectangles passed in.
 */
#include "video/app/PendingFaceCamViewController.h"

#include "platform/core/Logger.h"

namespace tarvo::video {

void PendingFaceCamViewController::toggleCamera(bool on, QScreen*, const std::optional<QRectF>&,
                                                const std::optional<QRectF>&) {
    // told_ is never reset, so switching on, off and on again logs once per controller.
    if (on && !told_) {
        told_ = true;
        plat::Logger::forCategory(QStringLiteral("FaceCamViewController"))
            .notice(QStringLiteral("The webcam window is not built into this program yet."));
    }
}

}  // namespace tarvo::video
