#pragma once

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
// sender is, at that moment, the owner of one of the expected bus names. Anything
// else (a forger, a program that has since lost the name) is dropped.
class DistributedNotificationCenter {
public:
    using Observer = std::function<void(const NotificationUserInfo& userInfo)>;

    static constexpr auto kObjectPath = "/com/tarvo/DistributedNotifications";
    static constexpr auto kInterface = "com.tarvo.DistributedNotifications";

    // The session bus, as every program uses it.
    static DistributedNotificationCenter& defaultCenter();

    // A centre on another connection (tests, a second bus).
    explicit DistributedNotificationCenter(QDBusConnection connection);
    DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
    DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

    void post(const QString& name, const NotificationUserInfo& userInfo);

    // Needs the application object (observers are its main thread's); may be called
    // from any thread. An invalid name or no application gives an inactive token.
    [[nodiscard]] DistributedObserverToken observe(const QString& name, const QStringList& expectedSenders,
                                                   Observer observer);

    // Whether name can be a notification's name (a D-Bus member name).
    static bool isValidName(const QString& name);

private:
    DistributedNotificationCenter() = default;
    QDBusConnection connection() const;

    // Empty for the default centre, which asks for the session bus each time rather than
    // keep a handle to it alive past the application object.
    std::optional<QDBusConnection> connection_;
};

}  // namespace plat
