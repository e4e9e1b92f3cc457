#pragma once

#include "platform/dbus/SessionBus.h"

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <optional>

namespace plat {

// What the bus daemon and /proc say about the process behind a bus
// connection. Nothing here is taken from a message: a sender can put anything
// in a message, but not in the daemon's record of its socket.
namespace ProcessIdentity {

// Every call to the bus daemon or to a peer waits at most this long; a peer
// that does not answer in time counts as absent. Both answer in milliseconds;
// five seconds covers a busy peer without leaving the caller hanging on one
// that is stuck.
inline constexpr std::chrono::milliseconds kCallTimeout{5000};

struct Credentials {
    uint uid = 0;
    uint pid = 0;
};

// The process behind one connection, as seen at one moment.
struct Process {
    QString uniqueName;
    uint uid = 0;
    uint pid = 0;
    // Canonical path of the running executable.
    QString executable;
    // Clock ticks since boot when the process started; with the PID it names
    // one process for good, so a later read that differs means the PID now
    // belongs to another process.
    quint64 startTime = 0;
};

// The unique name (":1.42") that owns a well-known name; none when the name
// has no owner or the daemon cannot be asked.
std::optional<QString> nameOwner(const QString& busName,
                                 const QDBusConnection& connection = SessionBus::forCallingThread());

// The peer's user and process id, from the bus daemon (GetConnectionCredentials).
std::optional<Credentials> credentials(const QString& uniqueName,
                                       const QDBusConnection& connection = SessionBus::forCallingThread());

// The canonical path of the executable the process runs; none when it cannot
// be read or the file was deleted or replaced since the process started.
std::optional<QString> executable(uint pid);

// Field 22 of /proc/PID/stat; none when the process is gone.
std::optional<quint64> startTime(uint pid);

// Credentials, executable and start time of the process behind a unique
// name; none when any of them cannot be read.
std::optional<Process> identify(const QString& uniqueName,
                                const QDBusConnection& connection = SessionBus::forCallingThread());

// The process that owns a well-known name, when it runs as our own user; a
// process of another user is treated as absent.
std::optional<Process> owner(const QString& busName,
                             const QDBusConnection& connection = SessionBus::forCallingThread());

// Whether the PID still names the process that was identified: the process
// exists and started at the same moment.
bool isStillRunning(const Process& process);

}  // namespace ProcessIdentity
}  // namespace plat
