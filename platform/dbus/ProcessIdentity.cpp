/*
 * Finds out which process stands behind a bus name, first by asking the bus daemon and then by
 * reading /proc. owner() resolves a well-known name and hands the unique name to identify(), which
 * takes the PID from credentials() and looks up start time and executable with it. A step that
 * yields nothing ends the chain with nullopt, so a Process that is returned has all its fields
 * filled. Nothing is cached between calls; isStillRunning() compares an earlier result with /proc
 * as it is now.
 */
#include "platform/dbus/ProcessIdentity.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <climits>

namespace plat::ProcessIdentity {
namespace {

const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
const QString kBusInterface = QStringLiteral("org.freedesktop.DBus");

// Returns the first argument of the daemon's reply. An error reply, a timeout and an empty reply
// all become nullopt, so callers cannot tell them apart.
std::optional<QVariant> askBus(const QDBusConnection& connection, const QString& method, const QString& argument) {
    if (!connection.isConnected()) {
        return std::nullopt;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusInterface, method);
    call << argument;
    const QDBusMessage reply = SessionBus::call(connection, call, static_cast<int>(kCallTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    return reply.arguments().constFirst();
}

QString procPath(uint pid, const char* entry) {
    return QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(entry));
}

}  // namespace

std::optional<QString> nameOwner(const QString& busName, const QDBusConnection& connection) {
    const auto owner = askBus(connection, QStringLiteral("GetNameOwner"), busName);
    if (!owner) {
        return std::nullopt;
    }
    QString uniqueName = owner->toString();
    // An answer that is not a string converts to an empty one and fails here too, as does the
    // daemon's own name, which it reports as its own owner.
    if (!uniqueName.startsWith(QLatin1Char(':'))) {
        return std::nullopt;
    }
    return uniqueName;
}

std::optional<Credentials> credentials(const QString& uniqueName, const QDBusConnection& connection) {
    const auto answer = askBus(connection, QStringLiteral("GetConnectionCredentials"), uniqueName);
    if (!answer) {
        return std::nullopt;
    }
    const QVariantMap fields = qdbus_cast<QVariantMap>(*answer);
    const QVariant uid = fields.value(QStringLiteral("UnixUserID"));
    const QVariant pid = fields.value(QStringLiteral("ProcessID"));
    // A missing key gives an invalid variant, which toUInt() would turn into 0, the user id of
    // root; checking the type first keeps absent from being read as root.
    if (uid.typeId() != QMetaType::UInt || pid.typeId() != QMetaType::UInt || pid.toUInt() == 0) {
        return std::nullopt;
    }
    return Credentials{uid.toUInt(), pid.toUInt()};
}

std::optional<QString> executable(uint pid) {
    const QByteArray link = procPath(pid, "exe").toLocal8Bit();
    // The kernel resolves no path longer than PATH_MAX bytes, so no executable
    // it runs has a longer one; a target that fills the buffer is refused below.
    QByteArray target(PATH_MAX, Qt::Uninitialized);
    const ssize_t length = ::readlink(link.constData(), target.data(), static_cast<size_t>(target.size()));
    // readlink() adds no terminating null and cuts a long target silently, so a length equal to
    // the buffer size may be a truncated path.
    if (length <= 0 || length >= target.size()) {
        return std::nullopt;
    }
    target.truncate(length);
    // The kernel marks an executable that was unlinked or replaced after the
    // process started; whatever sits at that path now is not what runs.
    if (target.endsWith(" (deleted)")) {
        return std::nullopt;
    }
    // Gives an empty string when nothing exists at that path as seen from this process.
    const QString canonical = QFileInfo(QFile::decodeName(target)).canonicalFilePath();
    if (canonical.isEmpty()) {
        return std::nullopt;
    }
    return canonical;
}

std::optional<quint64> startTime(uint pid) {
    QFile stat(procPath(pid, "stat"));
    if (!stat.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray line = stat.readAll();
    // Field 2 is the command name in parentheses and may itself hold blanks
    // and parentheses, so fields are counted from the last ')'.
    const qsizetype commandEnd = line.lastIndexOf(')');
    if (commandEnd < 0) {
        return std::nullopt;
    }
    // For "42 (a) b) S 1 ..." the text after the last ')' is " S 1 ..."; simplified() drops the
    // leading blank, so entry 0 is "S", field 3.
    const QList<QByteArray> fields = line.mid(commandEnd + 1).simplified().split(' ');
    constexpr qsizetype kStartTimeIndex = 22 - 3;  // the list begins with field 3
    // Field 22 sits at index 19, so at least 20 entries are needed.
    if (fields.size() <= kStartTimeIndex) {
        return std::nullopt;
    }
    bool ok = false;
    const quint64 ticks = fields.at(kStartTimeIndex).toULongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return ticks;
}

std::optional<Process> identify(const QString& uniqueName, const QDBusConnection& connection) {
    const auto peer = credentials(uniqueName, connection);
    if (!peer) {
        return std::nullopt;
    }
    // Read before the executable: should the PID pass to another process between the two reads,
    // the recorded start time is still the old one and isStillRunning() answers false.
    const auto started = startTime(peer->pid);
    const auto path = executable(peer->pid);
    if (!started || !path) {
        return std::nullopt;
    }
    return Process{uniqueName, peer->uid, peer->pid, *path, *started};
}

std::optional<Process> owner(const QString& busName, const QDBusConnection& connection) {
    const auto uniqueName = nameOwner(busName, connection);
    if (!uniqueName) {
        return std::nullopt;
    }
    auto process = identify(*uniqueName, connection);
    if (!process || process->uid != ::getuid()) {
        return std::nullopt;
    }
    return process;
}

bool isStillRunning(const Process& process) {
    const auto started = startTime(process.pid);
    // A process that is gone has no start time and counts as not running.
    return started && *started == process.startTime;
}

}  // namespace plat::ProcessIdentity
