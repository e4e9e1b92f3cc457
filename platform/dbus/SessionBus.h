#pragma once

#include <QDBusConnection>
#include <QDBusMessage>

namespace plat {

// The one rule for reaching the session bus from more than one thread: a
// blocking call is made only on a connection that belongs to the calling
// thread. QtDBus (6.4) damages its heap when two threads wait for replies on
// one connection at the same time, which no caller can see coming.
//
// The main thread keeps the shared connection (QDBusConnection::sessionBus()):
// it owns the programs' bus names, receives their calls and the notifications.
// Any other thread that calls the bus gets a private connection of its own,
// opened on its first call and closed when the thread ends. A private
// connection has its own unique name; nothing a peer checks about us changes
// with it, since peers identify the process behind a connection, not the
// connection.
namespace SessionBus {

// The session bus as the calling thread may call it: the shared connection on
// the main thread (or before there is an application object), this thread's
// own connection on any other.
QDBusConnection forCallingThread();

// Whether connection is the program's shared session-bus connection.
bool isShared(const QDBusConnection& connection);

// A blocking call on connection; when that is the shared connection and the
// caller is not the main thread, on the calling thread's own connection
// instead. Every blocking call of the platform layer goes through here.
QDBusMessage call(const QDBusConnection& connection, const QDBusMessage& message, int timeoutMs);

}  // namespace SessionBus
}  // namespace plat
