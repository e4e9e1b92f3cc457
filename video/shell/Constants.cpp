/*
 * Builds the recorder's settings and folder names; videosDirectory() extends
 * cachesBaseDirectory(), and neither creates a folder.
 */
#include "video/shell/Constants.h"

#include "platform/core/Paths.h"
#include "shared/BuildText.h"
#include "shared/SharedSettings.h"
#include "tarvo/BuildInfo.h"

namespace tarvo::video {

QString Constants::suitName() { return shared_settings::suiteName(); }

const QString& Constants::cachesBaseDirectory() {
    static const QString directory = [] {
        const QString caches = plat::Paths::cacheHome();
        // An empty cache path would put the folder directly under the root, as "/" plus the bundle
        // identifier, so the program aborts instead.
        if (caches.isEmpty()) {
            qFatal("The user's cache folder cannot be found");
        }
        return caches + QLatin1Char('/') + build::text(build::kVideoBundleId);
    }();
    return directory;
}

const QString& Constants::videosDirectory() {
    static const QString directory = cachesBaseDirectory() + QStringLiteral("/Videos");
    return directory;
}

}  // namespace tarvo::video
