/*
 * Decides once whether the menu application has to be started, then ends the process. A bus name
 * that already has an owner settles the matter at once; otherwise the installed copies are
 * searched for the first one that passes the signature check, and that one is started detached.
 * Each way out has its own `Outcome`, and the quit follows whichever it was.
 */
#include "launch-helper/AppDelegate.h"

#include "platform/apps/InstalledApps.h"
#include "platform/core/Logger.h"
#include "platform/dbus/ProcessIdentity.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QProcess>

#include <algorithm>

namespace tarvo::launch_helper {
namespace {

plat::Logger log() { return plat::Logger::forCategory(QStringLiteral("AppDelegate")); }

}  // namespace

AppDelegate::AppDelegate(QString menuBundleIdentifier, plat::CodeVerifier verifier, QDBusConnection connection)
    : menuBundleIdentifier_(std::move(menuBundleIdentifier)),
      verifier_(std::move(verifier)),
      connection_(std::move(connection)) {}

void AppDelegate::applicationDidFinishLaunching() {
    launchMenuAppIfNeeded();
    terminateAfterLaunch();
}

AppDelegate::Outcome AppDelegate::launchMenuAppIfNeeded() {
    // Asked before any copy is looked up, since an owned name rules out a start. A foreign owner
    // is only logged; the outcome is still `menuAppRunning`.
    if (const auto owner = plat::ProcessIdentity::nameOwner(menuBundleIdentifier_, connection_)) {
        reportForeignOwner(*owner);
        return Outcome::menuAppRunning;
    }
    const std::vector<plat::AppLocation> copies = plat::InstalledApps::all(menuBundleIdentifier_);
    if (copies.empty()) {
        log().info(QStringLiteral("%1 is not installed").arg(menuBundleIdentifier_));
        return Outcome::menuAppNotInstalled;
    }
    // Copies are tried in the order `InstalledApps` lists them, and the first that passes wins; an
    // unsigned copy earlier in the list does not block a signed one.
    const auto verified = std::find_if(copies.begin(), copies.end(), [&](const plat::AppLocation& copy) {
        return verifier_.isSignedByMaker(copy, menuBundleIdentifier_);
    });
    if (verified == copies.end()) {
        log().error(QStringLiteral("No installed copy of %1 is signed by the maker; none is started")
                        .arg(menuBundleIdentifier_));
        return Outcome::noVerifiedCopy;
    }
    // With no arguments, as a user's start: Tarvo Menu runs its launch-time work at once.
    if (!QProcess::startDetached(verified->executable, {})) {
        log().error(QStringLiteral("Cannot start %1").arg(menuBundleIdentifier_));
        return Outcome::launchFailed;
    }
    // Says only that the process was started; whether it went on to take its bus name is not
    // awaited.
    return Outcome::menuAppLaunched;
}

void AppDelegate::terminateAfterLaunch() {
    // The quit is queued because a direct call has no effect before the event loop runs; a queued
    // one waits for the loop.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void AppDelegate::reportForeignOwner(const QString& uniqueName) const {
    const auto process = plat::ProcessIdentity::identify(uniqueName, connection_);
    // An owner that cannot be identified counts as foreign and is logged as well.
    if (process &&
        verifier_.isSignedByMaker(plat::InstalledApps::forExecutable(menuBundleIdentifier_, process->executable),
                                  menuBundleIdentifier_)) {
        return;
    }
    log().error(QStringLiteral("%1 is held by a program that is not a signed copy of Tarvo Menu; Tarvo Menu is not "
                               "started, since it could not take its name")
                    .arg(menuBundleIdentifier_));
}

}  // namespace tarvo::launch_helper
