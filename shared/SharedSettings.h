#pragma once

#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"

#include <QLatin1StringView>
#include <QString>

// The settings suite that Tarvo Menu writes and Tarvo Video reads: its name,
// the keys both programs use, and the raw values of its enumerations.
namespace tarvo::shared_settings {

inline QString suiteName() { return build::text(build::kSharedSuiteName); }

namespace key {
inline constexpr QLatin1StringView isSoundOn{"isSoundOn"};
inline constexpr QLatin1StringView shouldOpenBrowser{"shouldOpenBrowser"};
inline constexpr QLatin1StringView shouldShowUploadedPopover{"shouldShowUploadedPopover"};
inline constexpr QLatin1StringView postCaptureAction{"postCaptureAction"};
inline constexpr QLatin1StringView isFirstLaunch{"isFirstLaunch"};
inline constexpr QLatin1StringView allowHighQualityUpload{"allowHighQualityUpload"};
inline constexpr QLatin1StringView sRGBmodeEnabled{"sRGBmodeEnabled"};
inline constexpr QLatin1StringView maxFrameRate{"maxFrameRate"};
inline constexpr QLatin1StringView clipboardCopyMode{"clipboardCopyMode"};
inline constexpr QLatin1StringView migrationVersion{"migrationVersion"};
inline constexpr QLatin1StringView videoRecordingDurationSec{"videoRecordingDurationSec"};
inline constexpr QLatin1StringView defaultVideoCaptureMode{"defaultVideoCaptureMode"};
inline constexpr QLatin1StringView defaultStillCaptureMode{"defaultStillCaptureMode"};
// Tarvo Video's own keys in the same suite; Tarvo Menu never touches them.
inline constexpr QLatin1StringView isTarvoVideoFirstLaunch{"isTarvoVideoFirstLaunch"};
inline constexpr QLatin1StringView isMicOn{"isMicOn"};
inline constexpr QLatin1StringView isSystemAudioOn{"isSystemAudioOn"};
}  // namespace key

namespace raw {
inline constexpr QLatin1StringView openBrowser{"openBrowser"};
inline constexpr QLatin1StringView showPopup{"showPopup"};
inline constexpr QLatin1StringView doNothing{"doNothing"};
inline constexpr QLatin1StringView copyNone{"none"};
inline constexpr QLatin1StringView copyNormal{"normal"};
inline constexpr QLatin1StringView copyDirectLink{"directLink"};
inline constexpr QLatin1StringView captureQuick{"quick"};
inline constexpr QLatin1StringView captureStudio{"studio"};
}  // namespace raw

// What the suite holds before anyone set these keys: recordings at up to 30
// frames per second, for up to 600 seconds (ten minutes).
inline constexpr int kDefaultMaxFrameRate = 30;
inline constexpr int kDefaultVideoRecordingDurationSec = 600;

}  // namespace tarvo::shared_settings
