#pragma once

#include "platform/core/Paths.h"
#include "shared/BuildText.h"
#include "shared/ProgramContracts.h"
#include "tarvo/BuildInfo.h"

#include <QLatin1StringView>
#include <QString>

// What the product sends the still-capture application, which is not ours:
// its schemes and identifiers, the hosts and items of its URLs, and where it
// keeps the images it captured.
namespace tarvo::still_capture {

inline constexpr QLatin1StringView personalScheme{"tarvo"};
inline constexpr QLatin1StringView teamScheme{"tarvo-ploxa"};

inline QString personalBundleIdentifier() { return build::text(build::release::kStillCaptureBundleId); }
inline QString teamBundleIdentifier() { return build::text(build::release::kStillCaptureTeamBundleId); }

namespace host {
inline constexpr QLatin1StringView capture = capture_url::host;
inline constexpr QLatin1StringView captureWindow{"capture-window"};
inline constexpr QLatin1StringView upload{"upload"};
inline constexpr QLatin1StringView retryUpload{"retryupload"};
}  // namespace host

namespace item {
// "capture": the target, the main screen's position, the countdown, and from
// the MCP server a request identifier that comes back with "uploaded".
inline constexpr QLatin1StringView target = capture_url::item::target;
inline constexpr QLatin1StringView display = capture_url::item::display;
inline constexpr QLatin1StringView timer = capture_url::item::timer;
inline constexpr QLatin1StringView requestId{"requestId"};
// "capture-window": the window to capture, with "requestId".
inline constexpr QLatin1StringView windowId{"windowId"};
// "upload" and "retryupload".
inline constexpr QLatin1StringView path{"path"};
inline constexpr QLatin1StringView fileName{"fileName"};
inline constexpr QLatin1StringView metaAppName{"metaAppName"};
inline constexpr QLatin1StringView metaWindowTitle{"metaWindowTitle"};
inline constexpr QLatin1StringView metaWindowUrl{"metaWindowUrl"};
inline constexpr QLatin1StringView shouldDeleteFile{"shouldDeleteFile"};
}  // namespace item

inline constexpr QLatin1StringView trueValue = menu_url::trueValue;

}  // namespace tarvo::still_capture

namespace tarvo {

// Where the still-capture application keeps captured images: <user cache
// folder>/com.tarvo.mac[.dev]/Captures. Only the personal edition's folders
// count; they are the only ones the product reads from or deletes in.
inline QString stillCaptureCapturesDirectory(bool isDevelopmentBuild) {
    QString bundleIdentifier = still_capture::personalBundleIdentifier();
    if (isDevelopmentBuild) {
        bundleIdentifier += build::text(build::kDevelopmentSuffix);
    }
    return plat::Paths::cacheHome() + QLatin1Char('/') + bundleIdentifier + QStringLiteral("/Captures");
}

}  // namespace tarvo
