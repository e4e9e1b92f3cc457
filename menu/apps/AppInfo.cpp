/*
 * Maps each application to a TApp record and asks whether the system can open its scheme. The four
 * URL functions are the one source of the schemes here: appInfo and the installed checks both read
 * them, so a record and its check stay in step. Each URL is built on the first call and then
 * shared by reference.
 */
#include "menu/apps/AppInfo.h"

#include "shared/StillCaptureContract.h"
#include "shared/TarvoAppDestination.h"

#include <vector>

namespace tarvo::menu {

// Either edition is enough; the video scheme is asked about only when the still one cannot be
// opened.
bool isPersonalAppInstalled() { return canOpenURL(Constants::tarvoURL()) || canOpenURL(Constants::tarvoVideoURL()); }

bool isPloxaAppInstalled() {
    return canOpenURL(Constants::tarvoPloxaURL()) || canOpenURL(Constants::tarvoVideoPloxaURL());
}

namespace Constants {

TApp appInfo(Apps app) {
    static const QString takeScreenshot = QStringLiteral("take-screenshot");
    static const QString recordVideo = QStringLiteral("record-video");
    static const QString stillIcon = QStringLiteral("TarvoIcon");
    static const QString videoIcon = QStringLiteral("TarvoVideoIcon");
    // The order here is the order in which the targets are stored in each record.
    const std::vector<TAppConfigurationItem> targets{TAppConfigurationItem::display(), TAppConfigurationItem::window(),
                                                     TAppConfigurationItem::crop(), TAppConfigurationItem::studio()};
    switch (app) {
        case Apps::tarvo:
            return TApp{takeScreenshot, tarvoURL(), stillIcon, false, targets};
        case Apps::tarvoVideo:
            return TApp{recordVideo, tarvoVideoURL(), videoIcon, false, targets};
        case Apps::tarvoPloxa:
            return TApp{takeScreenshot, tarvoPloxaURL(), stillIcon, true, targets};
        case Apps::tarvoVideoPloxa:
            return TApp{recordVideo, tarvoVideoPloxaURL(), videoIcon, true, targets};
    }
    // Each enumerator returns above, so a new one needs its own case; reaching this point is
    // undefined behaviour.
    Q_UNREACHABLE();
}

const QUrl& tarvoURL() {
    static const QUrl url(still_capture::personalScheme + QStringLiteral("://"));
    return url;
}

const QUrl& tarvoPloxaURL() {
    static const QUrl url(still_capture::teamScheme + QStringLiteral("://"));
    return url;
}

const QUrl& tarvoVideoURL() {
    static const QUrl url(QStringLiteral("tarvo-video://"));
    return url;
}

const QUrl& tarvoVideoPloxaURL() {
    static const QUrl url(QStringLiteral("tarvo-video-ploxa://"));
    return url;
}

}  // namespace Constants

}  // namespace tarvo::menu
