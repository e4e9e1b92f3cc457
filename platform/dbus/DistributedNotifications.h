#pragma once

#include "platform/apps/CodeVerifier.h"

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace plat {

// The user information of a distributed notification: texts and numbers by key.
// On the bus texts travel as "s" and numbers as "d". A reader takes any D-Bus
// number type as a number, since other programs may send integers.
class NotificationUserInfo {
public:
    NotificationUserInfo() = default;
    // Values as they were read from the bus, of whatever types they came as.
    explicit NotificationUserInfo(QVariantMap values) : values_(std::move(values)) {}

    void setText(const QString& key, const QString& text);
    void setNumber(const QString& key, double number);

    // The text under key; nothing when the key is missing or holds anything but a text.
    std::optional<QString> textValue(const QString& key) const;
    // The number under key as a double, from any D-Bus integer type or a double;
    // nothing when the key is missing or holds anything else (a Boolean is not a number).
    std::optional<double> numberValue(const QString& key) const;

    const QVariantMap& values() const { return values_; }
    bool operator==(const NotificationUserInfo& other) const = default;

private:
    QVariantMap values_;
};

namespace detail {
class DistributedObserverReceiver;
class SenderTrust;
struct DistributedObserverDisposer {
    void operator()(DistributedObserverReceiver* receiver) const;
};
}  // namespace detail

// Keeps a distributed-notification observer connected for as long as it lives.
// Destroying or resetting it on the main thread means the callback is not called
// again; from another thread, a call already under way on the main thread may
// still finish.
class DistributedObserverToken {
public:
    DistributedObserverToken() = default;
    DistributedObserverToken(DistributedObserverToken&&) noexcept = default;
    DistributedObserverToken& operator=(DistributedObserverToken&&) noexcept = default;

    void reset() { receiver_.reset(); }
    bool isActive() const { return receiver_ != nullptr; }

private:
    friend class DistributedNotificationCenter;
    using Receiver = std::unique_ptr<detail::DistributedObserverReceiver, detail::DistributedObserverDisposer>;
    explicit DistributedObserverToken(Receiver receiver) : receiver_(std::move(receiver)) {}

    Receiver receiver_;
};

// Notifications between the product's programs, as signals on the session bus:
// object path /com/tarvo/DistributedNotifications, interface
// com.tarvo.DistributedNotifications, member = the notification's name (so a
// name must be a valid D-Bus member name), one argument a{sv} = the user info.
//
// Posting: every post is one signal, none are merged. post() may be called from
// any thread and does not wait for the main thread; the signals leave in the order
// of the post() calls, across threads. They go out on the connection that owns the
// program's bus name, because that is the sender receivers check.
//
// Observing: a callback is called on the main thread, and only for a signal whose
// sender is, at that moment, the owner of one of the expected bus names and passed
// the centre's sender check when it took the name. Anything else (a forger, a
// program that has since lost the name, an owner that is not ours) is dropped.
// An owner is checked once per unique name, as it takes the name, so a program
// posts before it exits without its notifications being lost.
class DistributedNotificationCenter {
public:
    using Observer = std::function<void(const NotificationUserInfo& userInfo)>;
    // Whether the process behind a unique bus name may be heard. Called on
    // each new owner of an expected name; any failure must answer false.
    using SenderCheck = std::function<bool(const QString& uniqueName, const QDBusConnection& connection)>;

    static constexpr auto kObjectPath = "/com/tarvo/DistributedNotifications";
    static constexpr auto kInterface = "com.tarvo.DistributedNotifications";

    // The session bus, as every program uses it.
    static DistributedNotificationCenter& defaultCenter();

    // The check of every program: the owner is a live process of our user whose
    // executable's folder is signed by the maker's team (PeerIdentity's check).
    static SenderCheck signedByTeam(CodeVerifier verifier = CodeVerifier());

    // A centre on another connection (tests, a second bus), hearing senders
    // that pass the check given.
    explicit DistributedNotificationCenter(QDBusConnection connection, SenderCheck senderCheck = signedByTeam());
    DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
    DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

    void post(const QString& name, const NotificationUserInfo& userInfo);

    // Needs the application object (observers are its main thread's); may be called
    // from any thread. Called on another, the current owners are asked for on the main
    // thread once it gets to it, and a notification it handles before then is dropped.
    // An invalid name or no application gives an inactive token.
    [[nodiscard]] DistributedObserverToken observe(const QString& name, const QStringList& expectedSenders,
                                                   Observer observer);

    // Whether name can be a notification's name (a D-Bus member name).
    static bool isValidName(const QString& name);

private:
    DistributedNotificationCenter();
    QDBusConnection connection() const;

    // Empty for the default centre, which asks for the session bus each time rather than
    // keep a handle to it alive past the application object.
    std::optional<QDBusConnection> connection_;
    // Shared with every observer of this centre: the check and its answers
    // per unique name.
    std::shared_ptr<detail::SenderTrust> senderTrust_;
};

}  // namespace plat
