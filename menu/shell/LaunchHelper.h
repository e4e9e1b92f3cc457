#pragma once

#include "menu/shell/LaunchAtLogin.h"
#include "platform/apps/AutostartEntry.h"
#include "platform/apps/CodeVerifier.h"
#include "platform/core/Defaults.h"

#include <QString>

#include <optional>

namespace tarvo::menu {

// Tarvo Menu's login item. Registering means an autostart entry that starts
// the installed Tarvo Menu Launch Helper by its absolute path, and only a copy
// of the helper signed by the maker for its identifier is ever registered.
// The state last registered is kept under "shouldLaunchAtLogin" in Tarvo
// Menu's own defaults; a missing key, or one that is not a Boolean, means
// never registered. Main thread only.
class LaunchHelper final : public LaunchAtLogin {
public:
    static inline const QString kStoredStateKey = QStringLiteral("shouldLaunchAtLogin");

    struct Dependencies {
        plat::Defaults defaults;
        // The login item's bundle identifier: the signed install that is
        // registered, and the name of its autostart entry.
        QString helperBundleIdentifier;
        QString helperDisplayName;
        plat::CodeVerifier verifier;

        // Tarvo Menu's own defaults, this build's helper and the maker's key.
        static Dependencies standard();
    };

    // The first run (nothing stored) registers the helper and stores true when
    // that works; when it does not, nothing is stored and the next start tries
    // again. Later runs take the state from the autostart entry as it is (the
    // user may have removed or switched it off in the desktop's settings) and
    // store it when it differs from what was stored.
    explicit LaunchHelper(Dependencies dependencies);

    // The one login item of the process, made on first use with the standard
    // dependencies. Tarvo Menu makes it before any other model and hands it to
    // SettingsModel::installShared.
    static LaunchHelper& shared();

    bool shouldLaunchAtLogin() const override { return shouldLaunchAtLogin_; }
    // Registers or unregisters; only a change that took effect is stored and
    // shown. A refusal is silent and changes nothing.
    void applyLaunchAtLogin(bool wanted) override;

    // The Boolean stored under kStoredStateKey; none when missing or of another type.
    std::optional<bool> storedLaunchAtLogin() const;

private:
    bool setLoginItemEnabled(bool enabled);
    // The executable of the first installed helper signed for its identifier.
    std::optional<QString> verifiedHelperExecutable() const;

    Dependencies dependencies_;
    plat::AutostartEntry loginItem_;
    bool shouldLaunchAtLogin_ = false;
};

}  // namespace tarvo::menu
