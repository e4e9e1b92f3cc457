/*
 * Plays the shutter through the given player or the shared one, then reports failure whatever the
 * rectangle.
 */
#include "video/coordinator/ScreenCapturer.h"

#include <cstdio>

namespace tarvo::video {

std::optional<QString> ScreenCapturer::capture(const QRectF&, const PlaySound& playSound) {
    if (playSound) {
        playSound(SoundManager::SoundFeedbacks::shutter);
    } else {
        SoundManager::shared().playWithSound(SoundManager::SoundFeedbacks::shutter);
    }
    std::fputs("Failed to capture screen.\n", stdout);
    // Flushed at once, as redirected output is buffered.
    std::fflush(stdout);
    return std::nullopt;
}

}  // namespace tarvo::video
