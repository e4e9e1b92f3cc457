#include "platform/dbus/AppMessenger.h"

#include "platform/core/Logger.h"
#include "platform/dbus/ApplicationService.h"
#include "platform/dbus/ProcessIdentity.h"
#include "platform/dbus/SessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <unistd.h>

namespace plat {
namespace {

const QString kLogCategory = QStringLiteral("TarvoAppDestination");

// How long a program started with --service has to take its bus name: our
// programs take it a fraction of a second after exec; five seconds allows a
// loaded machine without leaving the caller waiting on one that never will.
constexpr std::chrono::milliseconds kStartTimeout{5000};
// How often the name is looked up meanwhile: short against a start-up, and at
// most 250 round trips to the bus daemon in all.
constexpr std::chrono::milliseconds kOwnerPollInterval{20};

// Why a URL could not be handed over, logged as a number.
enum class DeliveryFailure : int {
    launchFailed = 1,    // the executable could not be started
    nameNeverTaken = 2,  // started, but it never took its bus name
    callFailed = 3,      // Open was refused, failed or timed out
};

Logger destinationLog() { return Logger::forCategory(kLogCategory); }

// URLs may carry tokens; scheme and host say enough about where one went.
QString describe(const QUrl& url) { return url.scheme() + QStringLiteral("://") + url.host(); }

void logFailure(DeliveryFailure failure) {
    destinationLog().error(QStringLiteral("LSOpenFromURLSpec failed: %1").arg(static_cast<int>(failure)));
}

// Whether the name has an owner now, and the owning process when it runs as
// our user and can be identified.
struct OwnerLookup {
    bool hasOwner = false;
    std::optional<ProcessIdentity::Process> process;
};

OwnerLookup lookUpOwner(const QString& busName, const QDBusConnection& connection) {
    const auto uniqueName = ProcessIdentity::nameOwner(busName, connection);
    if (!uniqueName) {
        return {};
    }
    auto process = ProcessIdentity::identify(*uniqueName, connection);
    if (process && process->uid != ::getuid()) {
        process.reset();
    }
    return {true, std::move(process)};
}

// Polled without an event loop: handing a URL over must not run other work
// of the caller (timers, inbound requests) in the middle of it.
OwnerLookup waitForOwner(const QString& busName, const QDBusConnection& connection) {
    const QDeadlineTimer deadline(kStartTimeout);
    for (;;) {
        OwnerLookup lookup = lookUpOwner(busName, connection);
        if (lookup.hasOwner || deadline.hasExpired()) {
            return lookup;
        }
        QThread::msleep(static_cast<unsigned long>(kOwnerPollInterval.count()));
    }
}

bool isVerifiedCopy(const OwnerLookup& owner, const AppLocation& app, const QUrl& url) {
    const QString expected = QFileInfo(app.executable).canonicalFilePath();
    if (owner.process && !expected.isEmpty() && owner.process->executable == expected) {
        return true;
    }
    destinationLog().error(QStringLiteral("Refusing to open %1 in %2: its bus name is owned by another program")
                               .arg(describe(url), app.bundleIdentifier));
    destinationLog().debug(
        QStringLiteral("%1 is owned by %2, expected %3")
            .arg(app.bundleIdentifier,
                 owner.process ? owner.process->executable : QStringLiteral("an unidentified process"),
                 expected.isEmpty() ? app.executable : expected));
    return false;
}

bool startInServiceMode(const AppLocation& app) {
    // Started directly, never through D-Bus activation: service files live in
    // folders the user (and so any program of theirs) can write.
    if (!QProcess::startDetached(app.executable, {QStringLiteral("--service")})) {
        logFailure(DeliveryFailure::launchFailed);
        return false;
    }
    return true;
}

bool callOpen(const QUrl& url, const QString& uniqueName, const AppLocation& app, bool activate,
              const QDBusConnection& connection) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(uniqueName, ApplicationService::objectPath(app.bundleIdentifier),
                                       QString::fromLatin1(ApplicationService::kInterface), QStringLiteral("Open"));
    call << QStringList{url.toString(QUrl::FullyEncoded)} << QVariantMap{{QStringLiteral("activate"), activate}};
    call.setAutoStartService(false);
    const QDBusMessage reply =
        SessionBus::call(connection, call, static_cast<int>(ProcessIdentity::kCallTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        destinationLog().info(
            QStringLiteral("Open of %1 in %2 failed: %3").arg(describe(url), app.bundleIdentifier, reply.errorName()));
        logFailure(DeliveryFailure::callFailed);
        return false;
    }
    return true;
}

}  // namespace

bool openWithApp(const QUrl& url, const AppLocation& app, bool activate) {
    const QDBusConnection connection = SessionBus::forCallingThread();
    if (!connection.isConnected() || app.bundleIdentifier.isEmpty() || app.executable.isEmpty()) {
        logFailure(DeliveryFailure::launchFailed);
        return false;
    }
    OwnerLookup owner = lookUpOwner(app.bundleIdentifier, connection);
    if (!owner.hasOwner) {
        if (!startInServiceMode(app)) {
            return false;
        }
        owner = waitForOwner(app.bundleIdentifier, connection);
        if (!owner.hasOwner) {
            destinationLog().error(QStringLiteral("%1 did not take its bus name within %2 ms")
                                       .arg(app.bundleIdentifier)
                                       .arg(kStartTimeout.count()));
            logFailure(DeliveryFailure::nameNeverTaken);
            return false;
        }
    }
    if (!isVerifiedCopy(owner, app, url)) {
        return false;
    }
    // Sent to the unique name that was just checked: if another process takes
    // the well-known name in between, it does not receive the URL.
    return callOpen(url, owner.process->uniqueName, app, activate, connection);
}

}  // namespace plat
