#pragma once

#include "video/shell/SoundManager.h"

#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

namespace tarvo::video {

// The still capture of Tarvo Video. This program takes no still images (the still-capture
// application does): a capture plays the shutter sound, says on standard output that it failed and
// answers nothing, so a still-capture session always ends without an image. Kept that way on
// purpose; the session coordinator reports the failure and ends the session.
class ScreenCapturer {
public:
    using PlaySound = std::function<void(SoundManager::SoundFeedbacks)>;

    ScreenCapturer() = delete;

    // The image of `screenLocalRect` (points, the screen's own coordinates) saved to a file, or none.
    // `playSound` defaults to the shared SoundManager.
    static std::optional<QString> capture(const QRectF& screenLocalRect, const PlaySound& playSound = {});
};

}  // namespace tarvo::video
