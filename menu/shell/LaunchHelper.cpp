/*
 * Keeps three records of one setting in step: the autostart entry, the Boolean in the defaults and
 * the member that answers shouldLaunchAtLogin(). The constructor reconciles them once, at start.
 * Later requests go through setLoginItemEnabled(), and the Boolean and the member are written only
 * after it reports success, so a refused request leaves both as they were.
 */
#include "menu/shell/LaunchHelper.h"

#include "platform/apps/InstalledApps.h"
#include "platform/core/Logger.h"
#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"

#include <algorithm>

namespace tarvo::menu {
namespace {

plat::Logger log() { return plat::Logger::forCategory(QStringLiteral("LaunchHelper")); }

}  // namespace

LaunchHelper::Dependencies LaunchHelper::Dependencies::standard() {
    return {plat::Defaults::standard(build::text(build::kMenuBundleId)), build::text(build::kLaunchHelperBundleId),
            build::text(build::kLaunchHelperBundleName), plat::CodeVerifier()};
}

// loginItem_ reads its identifier from dependencies_, not from the moved-from parameter; this
// relies on dependencies_ being declared before loginItem_ in the class.
LaunchHelper::LaunchHelper(Dependencies dependencies)
    : dependencies_(std::move(dependencies)), loginItem_(dependencies_.helperBundleIdentifier) {
    const std::optional<bool> stored = storedLaunchAtLogin();
    if (!stored) {
        if (setLoginItemEnabled(true)) {
            dependencies_.defaults.setBool(kStoredStateKey, true);
            shouldLaunchAtLogin_ = true;
        }
        return;
    }
    // The entry wins over the stored value. With true stored and the entry switched off, the
    // member becomes false and false is stored; as a value is still stored, the next start does
    // not register again.
    shouldLaunchAtLogin_ = loginItem_.isEnabled();
    if (shouldLaunchAtLogin_ != *stored) {
        dependencies_.defaults.setBool(kStoredStateKey, shouldLaunchAtLogin_);
    }
}

LaunchHelper& LaunchHelper::shared() {
    static LaunchHelper instance(Dependencies::standard());
    return instance;
}

void LaunchHelper::applyLaunchAtLogin(bool wanted) {
    if (!setLoginItemEnabled(wanted)) {
        return;
    }
    dependencies_.defaults.setBool(kStoredStateKey, wanted);
    shouldLaunchAtLogin_ = wanted;
}

std::optional<bool> LaunchHelper::storedLaunchAtLogin() const {
    return dependencies_.defaults.boolValue(kStoredStateKey);
}

bool LaunchHelper::setLoginItemEnabled(bool enabled) {
    // Unregistering looks for no helper, so it also works once the helper is uninstalled.
    if (!enabled) {
        return loginItem_.disable();
    }
    const std::optional<QString> helper = verifiedHelperExecutable();
    if (!helper) {
        log().info(QStringLiteral("No copy of %1 signed by the maker is installed; the login item is not registered")
                       .arg(dependencies_.helperBundleIdentifier));
        return false;
    }
    return loginItem_.enable(dependencies_.helperDisplayName, *helper);
}

std::optional<QString> LaunchHelper::verifiedHelperExecutable() const {
    const QString& identifier = dependencies_.helperBundleIdentifier;
    const std::vector<plat::AppLocation> copies = plat::InstalledApps::all(identifier);
    const auto verified = std::find_if(copies.begin(), copies.end(), [&](const plat::AppLocation& copy) {
        return dependencies_.verifier.isSignedByMaker(copy, identifier);
    });
    return verified == copies.end() ? std::nullopt : std::optional(verified->executable);
}

}  // namespace tarvo::menu
