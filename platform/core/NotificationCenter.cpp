/*
 * Delivers named notifications to registered callbacks, and lets a callback be withdrawn without
 * another thread still being inside it. Adding one files a shared record under its name and
 * returns a token that co-owns the record; posting copies the records of a name under the registry
 * lock, then calls them in turn without it. The registry's lock guards the lists, while each
 * record's own lock guards its permission to run and its running calls. Removal takes the record
 * out of the lists first and then shuts the record itself, which also stops posts that had already
 * copied it.
 */
#include "platform/core/NotificationCenter.h"

#include "platform/core/Logger.h"

#include <QCoreApplication>
#include <QHash>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace plat {
namespace detail {

// One registration. Its own small lock guards whether it may still be called and which
// threads are calling it now, so that removal can wait for calls on other threads without
// the registry's lock being held during any call.
struct NotificationObserver {
    NotificationObserver(QString name, NotificationCenter::Observer callback)
        : name(std::move(name)), callback(std::move(callback)) {}

    const QString name;
    NotificationCenter::Observer callback;
    std::mutex mutex;
    std::condition_variable callFinished;
    bool isRegistered = true;
    // Holds one entry per running call, not per thread: a callback that posts its own name again
    // puts its thread in here twice.
    std::vector<std::thread::id> callingThreads;
};

// Owned by the center and only weakly referenced by tokens, so a token may outlive its center. A
// name whose last observer is removed loses its entry too.
struct NotificationRegistry {
    std::mutex mutex;
    QHash<QString, std::vector<std::shared_ptr<NotificationObserver>>> observersByName;
};

}  // namespace detail

namespace {

using detail::NotificationObserver;
using detail::NotificationRegistry;

Logger logger() { return Logger::forCategory(QStringLiteral("NotificationCenter")); }

// Marks the current thread as calling an observer for as long as it lives.
class ObserverCall {
public:
    explicit ObserverCall(NotificationObserver& observer) : observer_(observer) {
        // The check and the entry into the list share one critical section. A concurrent removal
        // therefore either sees this thread and waits for it, or has already cleared the flag and
        // the call is refused.
        const std::lock_guard lock(observer_.mutex);
        isAllowed_ = observer_.isRegistered;
        if (isAllowed_) {
            observer_.callingThreads.push_back(std::this_thread::get_id());
        }
    }
    ~ObserverCall() {
        if (!isAllowed_) {
            return;
        }
        const std::lock_guard lock(observer_.mutex);
        auto& threads = observer_.callingThreads;
        // Removes a single entry, so with nested calls [A, A] becomes [A] and the outer call still
        // counts. The search cannot miss, because the constructor added the entry on this same
        // thread.
        threads.erase(std::find(threads.begin(), threads.end(), std::this_thread::get_id()));
        observer_.callFinished.notify_all();
    }
    ObserverCall(const ObserverCall&) = delete;
    ObserverCall& operator=(const ObserverCall&) = delete;

    bool isAllowed() const { return isAllowed_; }

private:
    NotificationObserver& observer_;
    bool isAllowed_ = false;
};

void deliver(NotificationObserver& observer, const std::any& object) {
    // Declared outside the try block, so the thread still counts as calling while an exception is
    // being logged.
    const ObserverCall call(observer);
    if (!call.isAllowed()) {
        return;
    }
    try {
        observer.callback(object);
    } catch (const std::exception& exception) {
        logger().error(
            QStringLiteral("an observer of %1 threw: %2").arg(observer.name, QString::fromLocal8Bit(exception.what())));
    } catch (...) {
        logger().error(QStringLiteral("an observer of %1 threw a non-standard exception").arg(observer.name));
    }
}

void unregister(NotificationRegistry& registry, const NotificationObserver& observer) {
    const std::lock_guard lock(registry.mutex);
    const auto entry = registry.observersByName.find(observer.name);
    if (entry == registry.observersByName.end()) {
        return;
    }
    // Compares addresses, since several observers can share one name.
    std::erase_if(entry.value(), [&](const auto& candidate) { return candidate.get() == &observer; });
    if (entry.value().empty()) {
        registry.observersByName.erase(entry);
    }
}

// Stops further calls and waits for the calls running on other threads. A call on this
// thread is further up this very stack and cannot be waited for.
void deactivate(NotificationObserver& observer) {
    NotificationCenter::Observer released;  // its captures die after the lock is released
    std::unique_lock lock(observer.mutex);
    observer.isRegistered = false;
    const std::thread::id self = std::this_thread::get_id();
    // With A removing, [A, B] waits until B's entry is gone, while [A, A] passes at once.
    observer.callFinished.wait(lock, [&] {
        return std::all_of(observer.callingThreads.begin(), observer.callingThreads.end(),
                           [&](std::thread::id caller) { return caller == self; });
    });
    // If this thread is still inside the callback, moving it out would destroy the function while
    // it runs. It then stays in the record and dies with the last reference to it.
    if (observer.callingThreads.empty()) {
        released = std::move(observer.callback);
    }
}

}  // namespace

ObserverToken::ObserverToken(std::weak_ptr<NotificationRegistry> registry,
                             std::shared_ptr<NotificationObserver> observer)
    : registry_(std::move(registry)), observer_(std::move(observer)) {}

ObserverToken::~ObserverToken() { reset(); }

ObserverToken::ObserverToken(ObserverToken&& other) noexcept
    : registry_(std::move(other.registry_)), observer_(std::move(other.observer_)) {}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept {
    if (this != &other) {
        // The observer held so far is removed, and its calls on other threads awaited, before the
        // new one is taken over.
        reset();
        registry_ = std::move(other.registry_);
        observer_ = std::move(other.observer_);
    }
    return *this;
}

void ObserverToken::reset() {
    // Emptying the member first makes a repeated or nested reset find nothing to do.
    const std::shared_ptr<NotificationObserver> observer = std::exchange(observer_, nullptr);
    if (!observer) {
        return;
    }
    // The lock yields null once the center is gone; there is no list to clean then, but the record
    // is still deactivated below.
    if (const std::shared_ptr<NotificationRegistry> registry = std::exchange(registry_, {}).lock()) {
        unregister(*registry, *observer);
    }
    deactivate(*observer);
}

NotificationCenter::NotificationCenter() : registry_(std::make_shared<NotificationRegistry>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

ObserverToken NotificationCenter::addObserver(const QString& name, Observer observer) {
    auto registration = std::make_shared<NotificationObserver>(name, std::move(observer));
    {
        const std::lock_guard lock(registry_->mutex);
        registry_->observersByName[name].push_back(registration);
    }
    return ObserverToken(registry_, std::move(registration));
}

void NotificationCenter::post(const QString& name, const std::any& object) const {
    std::vector<std::shared_ptr<NotificationObserver>> observers;
    {
        const std::lock_guard lock(registry_->mutex);
        const auto found = registry_->observersByName.constFind(name);
        if (found == registry_->observersByName.cend()) {
            return;
        }
        // The copied pointers fix who receives this post and keep each record alive during its
        // call, even if its token is reset meanwhile.
        observers = found.value();
    }
    for (const auto& observer : observers) {
        deliver(*observer, object);
    }
}

}  // namespace plat
