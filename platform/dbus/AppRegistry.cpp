/*
 * Gathers a program's copies from the bus and from InstalledApps, then removes repeats by
 * canonical path. The order of collection matters, because withoutDuplicates() keeps the first
 * entry for each key.
 */
#include "platform/dbus/AppRegistry.h"

#include "platform/apps/InstalledApps.h"
#include "platform/dbus/ProcessIdentity.h"

#include <QFileInfo>
#include <QSet>

namespace plat {
namespace {

QString canonicalExecutable(const AppLocation& app) {
    const QString canonical = QFileInfo(app.executable).canonicalFilePath();
    // canonicalFilePath() is empty for a file that does not exist; the path as given then serves
    // as the key, so such a copy is still listed.
    return canonical.isEmpty() ? app.executable : canonical;
}

std::vector<AppLocation> withoutDuplicates(const std::vector<AppLocation>& copies) {
    std::vector<AppLocation> unique;
    QSet<QString> seen;
    for (const AppLocation& copy : copies) {
        const QString key = canonicalExecutable(copy);
        // A copy with no executable path at all has an empty key and is dropped.
        if (key.isEmpty() || seen.contains(key)) {
            continue;
        }
        seen.insert(key);
        unique.push_back(copy);
    }
    return unique;
}

}  // namespace

std::vector<AppLocation> appURLs(const QString& bundleIdentifier) {
    std::vector<AppLocation> copies;
    if (const auto running = ProcessIdentity::owner(bundleIdentifier)) {
        copies.push_back(InstalledApps::forExecutable(bundleIdentifier, running->executable));
    }
    if (auto preferred = InstalledApps::preferred(bundleIdentifier)) {
        copies.push_back(std::move(*preferred));
    }
    for (AppLocation& installed : InstalledApps::all(bundleIdentifier)) {
        copies.push_back(std::move(installed));
    }
    return withoutDuplicates(copies);
}

}  // namespace plat
