#include "platform/dbus/PeerIdentity.h"

#include "platform/apps/AppLocation.h"
#include "platform/apps/DesktopEntry.h"
#include "platform/core/Paths.h"
#include "platform/dbus/ProcessIdentity.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QStringList>

#include <unistd.h>

#include <algorithm>

namespace plat {
namespace {

// Only root can have put it there: the user cannot name their own program
// after one of ours by dropping an entry into a folder they can write.
bool isRootControlled(const QFileInfo& info) {
    constexpr auto kWritableByOthers = QFileDevice::WriteGroup | QFileDevice::WriteOther;
    return info.exists() && info.ownerId() == 0 && !(info.permissions() & kWritableByOthers);
}

std::optional<QString> nameFromSystemEntries(const QString& executable) {
    for (const QString& dataDir : Paths::systemDataDirs()) {
        const QString applications = dataDir + QStringLiteral("/applications");
        if (!isRootControlled(QFileInfo(applications))) {
            continue;
        }
        QStringList entries;
        QDirIterator it(applications, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            entries.append(it.next());
        }
        std::sort(entries.begin(), entries.end());
        for (const QString& path : entries) {
            const QFileInfo info(path);
            if (!isRootControlled(info) || !isRootControlled(QFileInfo(info.absolutePath()))) {
                continue;
            }
            const auto entry = DesktopEntry::load(path);
            if (!entry) {
                continue;
            }
            const auto name = entry->localizedValue(QStringLiteral("Name"));
            const auto exec = entry->execArguments();
            if (!name || name->isEmpty() || !exec) {
                continue;
            }
            const QFileInfo program(exec->constFirst());
            if (program.isAbsolute() && program.canonicalFilePath() == executable) {
                return *name;
            }
        }
    }
    return std::nullopt;
}

// Signed by the maker's team, checked on the folder the executable lies in.
bool isExecutableSignedByTeam(const QString& executable, const CodeVerifier& verifier) {
    AppLocation location;
    location.executable = executable;
    location.installDir = QFileInfo(executable).absolutePath();
    return verifier.isSignedByTeam(location);
}

// A process of our own user running code signed by the maker's team. The
// signature check takes time: if the process exited meanwhile its PID may
// already belong to another process, so the answer only stands when the same
// process is still there and still holds the same connection.
bool passesTeamCheck(const ProcessIdentity::Process& process, const CodeVerifier& verifier,
                     const QDBusConnection& connection) {
    if (process.uid != ::getuid() || !isExecutableSignedByTeam(process.executable, verifier)) {
        return false;
    }
    const auto stillConnected = ProcessIdentity::credentials(process.uniqueName, connection);
    return ProcessIdentity::isStillRunning(process) && stillConnected && stillConnected->pid == process.pid &&
           ProcessIdentity::executable(process.pid) == process.executable;
}

}  // namespace

QString PeerIdentity::displayNameFor(const QString& executable) {
    if (auto name = nameFromSystemEntries(executable)) {
        return *name;
    }
    return QFileInfo(executable).fileName();
}

PeerIdentity PeerIdentity::ofSender(const QString& uniqueName, const CodeVerifier& verifier,
                                    const QDBusConnection& connection) {
    if (!uniqueName.startsWith(QLatin1Char(':'))) {
        return unknown();
    }
    const auto process = ProcessIdentity::identify(uniqueName, connection);
    if (!process) {
        return unknown();  // gone, or nothing could be read about it
    }
    PeerIdentity identity;
    identity.uniqueName = uniqueName;
    identity.pid = process->pid;
    identity.executable = process->executable;
    identity.displayName = displayNameFor(process->executable);
    identity.trusted = passesTeamCheck(*process, verifier, connection);
    return identity;
}

bool PeerIdentity::isSignedByTeam(const QString& uniqueName, const CodeVerifier& verifier,
                                  const QDBusConnection& connection) {
    if (!uniqueName.startsWith(QLatin1Char(':'))) {
        return false;
    }
    const auto process = ProcessIdentity::identify(uniqueName, connection);
    return process && passesTeamCheck(*process, verifier, connection);
}

}  // namespace plat
