#pragma once

#include "platform/apps/CodeVerifier.h"
#include "platform/dbus/SessionBus.h"

#include <QDBusConnection>
#include <QString>

namespace tarvo::launch_helper {

// The login item's whole job: start Tarvo Menu unless it runs already, then
// end. It opens no window, keeps no settings and writes no files.
//
// Tarvo Menu is known by one bundle identifier, the one this build's Tarvo
// Menu carries: only an owner of exactly that bus name counts as running (a
// release helper passes over "com.tarvo.menu.dev", a development helper over
// "com.tarvo.menu"), and only an installed copy signed by the maker for
// exactly that identifier is started, by the absolute path of its executable,
// with no arguments, never through a search path or D-Bus activation.
class AppDelegate {
public:
    enum class Outcome {
        menuAppRunning,       // the bus name has an owner: nothing to do
        menuAppNotInstalled,  // no installed copy at all
        noVerifiedCopy,       // copies, but none signed by the maker for the identifier
        menuAppLaunched,
        launchFailed,  // the verified copy could not be started
    };

    explicit AppDelegate(QString menuBundleIdentifier, plat::CodeVerifier verifier = plat::CodeVerifier(),
                         QDBusConnection connection = plat::SessionBus::forCallingThread());

    // Called once the event loop runs: the start rule, then the end.
    void applicationDidFinishLaunching();
    // The start rule.
    Outcome launchMenuAppIfNeeded();
    // Ends the helper through the main queue, whatever the start rule gave.
    static void terminateAfterLaunch();

private:
    // Logs when the name's owner is not a signed copy of Tarvo Menu: Tarvo Menu
    // could not take its name while that program holds it, so starting it
    // would not help, but the user's log should say why it did not come up.
    void reportForeignOwner(const QString& uniqueName) const;

    QString menuBundleIdentifier_;
    plat::CodeVerifier verifier_;
    QDBusConnection connection_;
};

}  // namespace tarvo::launch_helper
