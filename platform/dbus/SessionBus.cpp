/*
 * Chooses the connection on which a thread may block for a reply. forCallingThread() gives the
 * main thread the shared connection and any other thread its own, held in a thread-local object;
 * call() swaps the shared one for that when needed.
 */
#include "platform/dbus/SessionBus.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace plat::SessionBus {
namespace {

bool isMainThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application == nullptr || QThread::currentThread() == application->thread();
}

// The calling thread's private connection, opened on first use; closed when
// the thread ends, so a pool thread or queue that goes leaves no connection.
class ThreadConnection {
public:
    // connectToBus() returns the existing connection when a name is already in use, so each thread
    // needs a different number; the counter is atomic because threads may get here together.
    ThreadConnection() : name_(QStringLiteral("tarvo-thread-session-bus-%1").arg(++opened_)) {}
    ~ThreadConnection() {
        if (isOpen_) {
            QDBusConnection::disconnectFromBus(name_);
        }
    }
    ThreadConnection(const ThreadConnection&) = delete;
    ThreadConnection& operator=(const ThreadConnection&) = delete;

    QDBusConnection connection() {
        isOpen_ = true;
        // Later calls find the connection already registered under name_ and reuse it.
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_);
    }

private:
    static inline std::atomic<int> opened_{0};
    const QString name_;
    bool isOpen_ = false;
};

}  // namespace

QDBusConnection forCallingThread() {
    if (isMainThread()) {
        return QDBusConnection::sessionBus();
    }
    thread_local ThreadConnection own;
    return own.connection();
}

bool isShared(const QDBusConnection& connection) { return connection.name() == QDBusConnection::sessionBus().name(); }

QDBusMessage call(const QDBusConnection& connection, const QDBusMessage& message, int timeoutMs) {
    // A private connection passed in is used as it is.
    if (!isMainThread() && isShared(connection)) {
        return forCallingThread().call(message, QDBus::Block, timeoutMs);
    }
    return connection.call(message, QDBus::Block, timeoutMs);
}

}  // namespace plat::SessionBus
