#pragma once

#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"

#include <QLatin1StringView>
#include <QString>
#include <QStringList>
#include <QStringView>

// The names both sides of each cross-program contract use: the distributed
// notifications about uploads, Tarvo Menu's URL scheme, the "app" values of
// the capture applications and the "capture" URL that Tarvo Menu sends.
namespace tarvo {

namespace notification {

inline constexpr QLatin1StringView uploadProgressDidUpdate{"tarvoUploadProgressDidUpdate"};
inline constexpr QLatin1StringView uploadCancelRequested{"tarvoUploadCancelRequested"};
inline constexpr QLatin1StringView menuDidDetectUploadedImage{"tarvoMenuDidDetectUploadedImage"};

// User-information keys.
namespace key {
// Progress and cancel request: the path that "upload-begin" announced.
inline constexpr QLatin1StringView path{"path"};
inline constexpr QLatin1StringView phase{"phase"};
inline constexpr QLatin1StringView fraction{"fraction"};
// Uploaded image: the validated link, the "path" item and the "requestId" item as received.
inline constexpr QLatin1StringView url{"url"};
inline constexpr QLatin1StringView file{"file"};
inline constexpr QLatin1StringView requestId{"requestId"};
}  // namespace key

namespace phase {
inline constexpr QLatin1StringView converting{"converting"};
inline constexpr QLatin1StringView uploading{"uploading"};
}  // namespace phase

// Any negative fraction means indeterminate; this is the one the sender posts.
inline constexpr double kIndeterminateFraction = -1.0;

// Tarvo Video's bus names in both editions, release and development.
inline QStringList videoBusNames() {
    const QString personal = build::text(build::release::kVideoPersonalBundleId);
    const QString team = build::text(build::release::kVideoTeamBundleId);
    const QString dev = build::text(build::kDevelopmentSuffix);
    return {personal, team, personal + dev, team + dev};
}

// Tarvo Menu's bus names, release and development.
inline QStringList menuBusNames() {
    const QString menu = build::text(build::release::kMenuBundleId);
    return {menu, menu + build::text(build::kDevelopmentSuffix)};
}

// The bus names whose owner may post this notification; none for an unknown name.
inline QStringList allowedSenderBusNames(QStringView notificationName) {
    if (notificationName == uploadProgressDidUpdate) {
        return videoBusNames();
    }
    if (notificationName == uploadCancelRequested || notificationName == menuDidDetectUploadedImage) {
        return menuBusNames();
    }
    return {};
}

}  // namespace notification

// Tarvo Menu's URL scheme: the capture applications' reports and the
// onboarding requests.
namespace menu_url {

inline constexpr QLatin1StringView scheme{"tarvo-menu"};

namespace host {
inline constexpr QLatin1StringView uploadBegin{"upload-begin"};
inline constexpr QLatin1StringView uploaded{"uploaded"};
inline constexpr QLatin1StringView uploadFailed{"upload-failed"};
inline constexpr QLatin1StringView uploadCanceled{"upload-canceled"};
inline constexpr QLatin1StringView onboarding{"onboarding"};
inline constexpr QLatin1StringView closeOnboarding{"close-onboarding"};
}  // namespace host

namespace item {
inline constexpr QLatin1StringView path{"path"};
inline constexpr QLatin1StringView app{"app"};
inline constexpr QLatin1StringView shouldDeleteFile{"shouldDeleteFile"};
inline constexpr QLatin1StringView metaAppName{"metaAppName"};
inline constexpr QLatin1StringView metaWindowTitle{"metaWindowTitle"};
inline constexpr QLatin1StringView metaWindowUrl{"metaWindowUrl"};
inline constexpr QLatin1StringView micAudioUrl{"micAudioUrl"};
inline constexpr QLatin1StringView systemAudioUrl{"systemAudioUrl"};
inline constexpr QLatin1StringView hasWebcam{"hasWebcam"};
inline constexpr QLatin1StringView sourcePath{"sourcePath"};
inline constexpr QLatin1StringView url{"url"};
inline constexpr QLatin1StringView requestId{"requestId"};
inline constexpr QLatin1StringView reason{"reason"};
inline constexpr QLatin1StringView code{"code"};
// Repeated, one a file: the names of the files a failed video leaves in the folder of its "path".
inline constexpr QLatin1StringView kept{"kept"};
inline constexpr QLatin1StringView target{"target"};
}  // namespace item

// The value senders give the flag items; the receiver counts any value as set.
inline constexpr QLatin1StringView trueValue{"true"};

// "onboarding" targets that ask for the drag-to-select hint; anything else
// asks for the first-run window.
namespace onboarding_target {
inline constexpr QLatin1StringView tarvo{"tarvo"};
inline constexpr QLatin1StringView video{"video"};
}  // namespace onboarding_target

inline constexpr QLatin1StringView defaultFailureReason{"An unspecified error has occurred."};

}  // namespace menu_url

// The capture applications as the "app" item names them.
namespace app_raw {
inline constexpr QLatin1StringView tarvo{"tarvo"};
inline constexpr QLatin1StringView tarvoVideo{"tarvoVideo"};
inline constexpr QLatin1StringView tarvoPloxa{"tarvoPloxa"};
inline constexpr QLatin1StringView tarvoVideoPloxa{"tarvoVideoPloxa"};
}  // namespace app_raw

// The "capture" URL that Tarvo Menu sends Tarvo Video and the still-capture
// application alike.
namespace capture_url {

inline constexpr QLatin1StringView host{"capture"};

namespace item {
inline constexpr QLatin1StringView target{"target"};
// The 1-based position of the main screen, in decimal.
inline constexpr QLatin1StringView display{"display"};
// A countdown in seconds, in decimal.
inline constexpr QLatin1StringView timer{"timer"};
}  // namespace item

namespace target {
inline constexpr QLatin1StringView display{"display"};
inline constexpr QLatin1StringView window{"window"};
inline constexpr QLatin1StringView crop{"crop"};
inline constexpr QLatin1StringView studio{"studio"};
inline constexpr QLatin1StringView activeWindow{"activeWindow"};
}  // namespace target

}  // namespace capture_url

}  // namespace tarvo
