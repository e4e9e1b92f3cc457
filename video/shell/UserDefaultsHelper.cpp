#include "video/shell/UserDefaultsHelper.h"

#include "platform/core/Defaults.h"
#include "platform/core/DefaultsUpdate.h"
#include "shared/SharedSettings.h"
#include "video/shell/Constants.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tarvo::video {
namespace {

namespace key = shared_settings::key;
namespace raw = shared_settings::raw;

// The longest recording Tarvo Menu's settings offer, ten minutes.
constexpr std::int64_t kLongestRecordingSeconds = 600;
// The frame rates a recording takes: at least one frame a second, at most what a fast display
// shows (120 Hz).
constexpr int kMinFramesPerSecond = 1;
constexpr int kMaxFramesPerSecond = 120;

plat::Defaults suite() { return plat::Defaults::suite(Constants::suitName()); }

bool boolOr(QLatin1StringView name, bool fallback) { return suite().boolValue(name).value_or(fallback); }

}  // namespace

bool UserDefaultsHelper::shouldCopyUrl() {
    const auto mode = suite().stringValue(key::clipboardCopyMode);
    return !mode || *mode == raw::copyNormal || *mode == raw::copyDirectLink;
}

bool UserDefaultsHelper::shouldOpenBrowser() {
    const auto action = suite().stringValue(key::postCaptureAction);
    return !action || *action == raw::openBrowser;
}

bool UserDefaultsHelper::isSoundOn() { return boolOr(key::isSoundOn, true); }

int UserDefaultsHelper::videoRecordingDurationSec() {
    const auto seconds = suite().integerValue(key::videoRecordingDurationSec);
    if (!seconds) {
        return shared_settings::kDefaultVideoRecordingDurationSec;
    }
    return int(std::clamp<std::int64_t>(*seconds, 1, kLongestRecordingSeconds));
}

int UserDefaultsHelper::maxFrameRate() {
    constexpr int seed = shared_settings::kDefaultMaxFrameRate;
    // Seeding and reading happen under the store's lock, so a value Tarvo Menu
    // writes at the same moment is never overwritten with the seed.
    const auto outcome = suite().update(key::maxFrameRate, [seed](const std::optional<plat::Json>& current) {
        return current ? current : std::optional<plat::Json>(seed);
    });
    if (!outcome.available || !outcome.value) {
        return seed;
    }
    // Any number counts, truncated to whole frames; anything else reads as 0.
    const double stored = outcome.value->is_number() ? outcome.value->get<double>() : 0.0;
    if (stored < kMinFramesPerSecond) {
        return kMinFramesPerSecond;
    }
    if (stored > kMaxFramesPerSecond) {
        return kMaxFramesPerSecond;
    }
    return int(stored);
}

bool UserDefaultsHelper::isTarvoFirstLaunch() { return boolOr(key::isTarvoVideoFirstLaunch, true); }

void UserDefaultsHelper::setIsTarvoFirstLaunch(bool value) { suite().setBool(key::isTarvoVideoFirstLaunch, value); }

bool UserDefaultsHelper::isMicOn() { return boolOr(key::isMicOn, false); }

void UserDefaultsHelper::setIsMicOn(bool value) { suite().setBool(key::isMicOn, value); }

bool UserDefaultsHelper::isSystemAudioOn() { return boolOr(key::isSystemAudioOn, false); }

void UserDefaultsHelper::setIsSystemAudioOn(bool value) { suite().setBool(key::isSystemAudioOn, value); }

}  // namespace tarvo::video
