#include "platform/dbus/DistributedNotifications.h"

#include "platform/core/Logger.h"
#include "platform/dbus/PeerIdentity.h"
#include "platform/dbus/SessionBus.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QHash>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>

namespace plat {
namespace {

// The bus daemon answers at once (milliseconds); one that does not within this
// is treated as "no owner", so a stuck daemon holds up the main thread briefly.
constexpr int kOwnerQueryTimeoutMs = 1000;

const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");

Logger logger() { return Logger::forCategory(QStringLiteral("DistributedNotificationCenter")); }

// The unique name that owns busName now, or an empty string when nobody does or the
// daemon cannot be asked.
QString currentOwner(const QDBusConnection& connection, const QString& busName) {
    QDBusMessage query =
        QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("GetNameOwner"));
    query << busName;
    const QDBusMessage reply = SessionBus::call(connection, query, kOwnerQueryTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return reply.arguments().constFirst().toString();
}

QStringList withoutDuplicates(QStringList names) {
    names.removeDuplicates();
    return names;
}

// The a{sv} argument of a notification signal, demarshalled; nothing for any other shape.
std::optional<QVariantMap> userInfoArgument(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    if (arguments.size() != 1 || !arguments.constFirst().canConvert<QDBusArgument>()) {
        return std::nullopt;
    }
    const auto argument = arguments.constFirst().value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a{sv}")) {
        return std::nullopt;
    }
    return qdbus_cast<QVariantMap>(argument);
}

}  // namespace

// ---- NotificationUserInfo

void NotificationUserInfo::setText(const QString& key, const QString& text) { values_.insert(key, text); }

void NotificationUserInfo::setNumber(const QString& key, double number) { values_.insert(key, number); }

std::optional<QString> NotificationUserInfo::textValue(const QString& key) const {
    const auto found = values_.constFind(key);
    if (found == values_.cend() || found->metaType().id() != QMetaType::QString) {
        return std::nullopt;
    }
    return found->toString();
}

std::optional<double> NotificationUserInfo::numberValue(const QString& key) const {
    const auto found = values_.constFind(key);
    if (found == values_.cend()) {
        return std::nullopt;
    }
    // The types QtDBus reads the D-Bus number types into: y n q i u x t d.
    switch (found->metaType().id()) {
        case QMetaType::UChar:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            return found->toDouble();
        default:
            return std::nullopt;
    }
}

// ---- Observers

namespace detail {

// The centre's sender check and what it answered, per unique name. Observers
// start on any thread and then run on the main thread, hence the lock.
class SenderTrust {
public:
    explicit SenderTrust(DistributedNotificationCenter::SenderCheck check) : check_(std::move(check)) {}

    bool isTrusted(const QString& uniqueName, const QDBusConnection& connection) {
        {
            const QMutexLocker lock(&mutex_);
            if (const auto known = answers_.constFind(uniqueName); known != answers_.cend()) {
                return *known;
            }
        }
        // Checked outside the lock: it asks the bus daemon and reads the owner's folder.
        const bool trusted = check_ && check_(uniqueName, connection);
        const QMutexLocker lock(&mutex_);
        answers_.insert(uniqueName, trusted);
        return trusted;
    }

    // A connection that gave a name up may be gone for good. Unique names are
    // never reused on a bus, so forgetting one only costs a new check if it
    // takes a name again.
    void forget(const QString& uniqueName) {
        const QMutexLocker lock(&mutex_);
        answers_.remove(uniqueName);
    }

private:
    const DistributedNotificationCenter::SenderCheck check_;
    QMutex mutex_;
    QHash<QString, bool> answers_;
};

// Lives on the main thread, where QtDBus delivers the signals it is connected to.
//
// Who owns each expected name is kept from NameOwnerChanged, which comes over the same
// connection to this same object as the notifications. The bus daemon announces a new
// owner before it routes anything that owner sends next, and an owner's loss before
// anything it sends after, so when a notification is handled here the owners known are
// the owners at the moment the daemon routed it, without a round trip to the daemon
// (and the main thread blocked) for every notification. A new owner enters the table
// only once it passed the sender check, made while the announcement is handled: the
// owner has just taken the name, so it is there to be checked.
class DistributedObserverReceiver : public QObject {
    Q_OBJECT
public:
    DistributedObserverReceiver(QDBusConnection connection, QString name, QStringList expectedSenders,
                                DistributedNotificationCenter::Observer observer, std::shared_ptr<SenderTrust> trust)
        : connection_(std::move(connection)),
          name_(std::move(name)),
          observer_(std::move(observer)),
          trust_(std::move(trust)),
          expectedSenders_(withoutDuplicates(std::move(expectedSenders))) {
        for (const QString& busName : expectedSenders_) {
            owners_.insert(busName, QString());
        }
    }

    // The owners are watched before they are first asked for, so that no change falls
    // between the answer and the watch. Called on the thread that observes; the owners
    // are learnt on the main thread, the only one that reads or changes them.
    bool start() {
        for (const QString& busName : expectedSenders_) {
            if (!connectOwnerChanges(busName)) {
                return false;
            }
        }
        if (QThread::currentThread() == thread()) {
            learnCurrentOwners();
        } else {
            QMetaObject::invokeMethod(this, &DistributedObserverReceiver::learnCurrentOwners, Qt::QueuedConnection);
        }
        // No sender in the match rule: one rule per expected name would deliver a signal
        // twice to a program that owns two of them. The sender is checked on arrival.
        return connection_.connect(QString(), QLatin1String(DistributedNotificationCenter::kObjectPath),
                                   QLatin1String(DistributedNotificationCenter::kInterface), name_,
                                   QStringLiteral("a{sv}"), this, SLOT(deliver(QDBusMessage)));
    }

    // Any thread. A signal already queued for this object finds it stopped.
    void stop() {
        isActive_ = false;
        connection_.disconnect(QString(), QLatin1String(DistributedNotificationCenter::kObjectPath),
                               QLatin1String(DistributedNotificationCenter::kInterface), name_, QStringLiteral("a{sv}"),
                               this, SLOT(deliver(QDBusMessage)));
        for (const QString& busName : expectedSenders_) {
            connection_.disconnect(kBusService, kBusPath, kBusService, QStringLiteral("NameOwnerChanged"), {busName},
                                   QStringLiteral("sss"), this, SLOT(updateOwner(QString, QString, QString)));
        }
    }

private slots:
    void deliver(const QDBusMessage& message) {
        if (!isActive_) {
            return;
        }
        const std::optional<QVariantMap> values = userInfoArgument(message);
        if (!values) {
            return;
        }
        if (!isExpectedSender(message.service())) {
            logger().debug(QStringLiteral("dropped %1 from %2, which owns none of the expected names")
                               .arg(name_, message.service()));
            return;
        }
        observer_(NotificationUserInfo(*values));
    }

    void updateOwner(const QString& busName, const QString& formerOwner, const QString& newOwner) {
        const auto owner = owners_.find(busName);
        if (!isActive_ || owner == owners_.end()) {
            return;
        }
        if (!formerOwner.isEmpty()) {
            trust_->forget(formerOwner);
        }
        owner.value() = checkedOwner(busName, newOwner);
        learnt_.insert(busName);
    }

private:
    // An owner that changed since the watch began is already known from its announcement.
    void learnCurrentOwners() {
        if (!isActive_) {
            return;
        }
        for (const QString& busName : expectedSenders_) {
            if (!learnt_.contains(busName)) {
                owners_[busName] = checkedOwner(busName, currentOwner(connection_, busName));
                learnt_.insert(busName);
            }
        }
    }

    // The owner when it passes the sender check, else none.
    QString checkedOwner(const QString& busName, const QString& uniqueName) {
        if (uniqueName.isEmpty() || trust_->isTrusted(uniqueName, connection_)) {
            return uniqueName;
        }
        logger().info(
            QStringLiteral("%1 is owned by a program that is not ours; %2 from it is ignored").arg(busName, name_));
        return {};
    }

    bool connectOwnerChanges(const QString& busName) {
        return connection_.connect(kBusService, kBusPath, kBusService, QStringLiteral("NameOwnerChanged"), {busName},
                                   QStringLiteral("sss"), this, SLOT(updateOwner(QString, QString, QString)));
    }

    bool isExpectedSender(const QString& sender) const {
        return !sender.isEmpty() && std::find(owners_.cbegin(), owners_.cend(), sender) != owners_.cend();
    }

    QDBusConnection connection_;
    const QString name_;
    const DistributedNotificationCenter::Observer observer_;
    const std::shared_ptr<SenderTrust> trust_;
    const QStringList expectedSenders_;
    // Main thread only. Expected bus name -> its owner's unique name, empty while it has
    // none or its owner failed the sender check.
    QHash<QString, QString> owners_;
    // The names whose owner is known, from the daemon's answer or an announcement.
    QSet<QString> learnt_;
    std::atomic<bool> isActive_ = true;
};

void DistributedObserverDisposer::operator()(DistributedObserverReceiver* receiver) const {
    receiver->stop();
    // Not deleted here: the token may be reset from inside the observer, or on another thread.
    receiver->deleteLater();
}

}  // namespace detail

// ---- DistributedNotificationCenter

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
    static DistributedNotificationCenter center;
    return center;
}

DistributedNotificationCenter::DistributedNotificationCenter()
    : senderTrust_(std::make_shared<detail::SenderTrust>(signedByTeam())) {}

DistributedNotificationCenter::DistributedNotificationCenter(QDBusConnection connection, SenderCheck senderCheck)
    : connection_(std::move(connection)), senderTrust_(std::make_shared<detail::SenderTrust>(std::move(senderCheck))) {}

DistributedNotificationCenter::SenderCheck DistributedNotificationCenter::signedByTeam(CodeVerifier verifier) {
    return [verifier = std::move(verifier)](const QString& uniqueName, const QDBusConnection& connection) {
        return PeerIdentity::isSignedByTeam(uniqueName, verifier, connection);
    };
}

QDBusConnection DistributedNotificationCenter::connection() const {
    return connection_ ? *connection_ : QDBusConnection::sessionBus();
}

bool DistributedNotificationCenter::isValidName(const QString& name) {
    // D-Bus member names: at most 255 characters, no leading digit.
    static const QRegularExpression memberName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,254}$"));
    return memberName.match(name).hasMatch();
}

void DistributedNotificationCenter::post(const QString& name, const NotificationUserInfo& userInfo) {
    if (!isValidName(name)) {
        logger().error(QStringLiteral("a notification named \"%1\" cannot be posted").arg(name));
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(kObjectPath), QLatin1String(kInterface), name);
    signal << userInfo.values();
    // The serial poster is the connection's own thread, which QtDBus keeps for it: send()
    // queues the message there before it returns, one queue for all callers, and that
    // thread writes in queue order. So a post() that returned is ahead of any later one,
    // from whichever thread, and neither waits for the main thread.
    const QDBusConnection bus = connection();
    if (!bus.send(signal)) {
        logger().error(QStringLiteral("could not post %1: %2").arg(name, bus.lastError().message()));
    }
}

DistributedObserverToken DistributedNotificationCenter::observe(const QString& name, const QStringList& expectedSenders,
                                                                Observer observer) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        logger().error(QStringLiteral("cannot observe %1 without an application object").arg(name));
        return {};
    }
    if (!isValidName(name)) {
        logger().error(QStringLiteral("cannot observe a notification named \"%1\"").arg(name));
        return {};
    }
    DistributedObserverToken::Receiver receiver(new detail::DistributedObserverReceiver(
        connection(), name, expectedSenders, std::move(observer), senderTrust_));
    // Moved before it is connected, so that nothing is ever delivered to it on this thread.
    receiver->moveToThread(application->thread());
    if (!receiver->start()) {
        logger().error(QStringLiteral("cannot observe %1: %2").arg(name, connection().lastError().message()));
        return {};
    }
    return DistributedObserverToken(std::move(receiver));
}

}  // namespace plat

#include "DistributedNotifications.moc"
