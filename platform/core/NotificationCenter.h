#pragma once

#include <QString>

#include <any>
#include <functional>
#include <memory>

namespace plat {

namespace detail {
struct NotificationRegistry;
struct NotificationObserver;
}  // namespace detail

// Keeps an observer registered for as long as it lives. Destroying or resetting it removes
// the observer; once that has returned the observer is not called again, and a call already
// running on another thread has finished. A call running on the removing thread itself (an
// observer removing itself or an observer further up its own stack) is not waited for.
// Hence an observer must not wait for the thread that removes it.
class ObserverToken {
public:
    ObserverToken() = default;
    ~ObserverToken();
    ObserverToken(ObserverToken&& other) noexcept;
    ObserverToken& operator=(ObserverToken&& other) noexcept;
    ObserverToken(const ObserverToken&) = delete;
    ObserverToken& operator=(const ObserverToken&) = delete;

    void reset();
    bool isActive() const { return observer_ != nullptr; }

private:
    friend class NotificationCenter;
    ObserverToken(std::weak_ptr<detail::NotificationRegistry> registry,
                  std::shared_ptr<detail::NotificationObserver> observer);

    std::weak_ptr<detail::NotificationRegistry> registry_;
    std::shared_ptr<detail::NotificationObserver> observer_;
};

// In-process notifications by name. A post is delivered synchronously on the posting thread
// to the observers of its name, in the order they were added. The registry's lock is not
// held while observers run, so an observer may add or remove observers and post again.
// Observers added during a post are called from the next post on; observers removed during
// a post are not called if they have not been yet. An observer that throws is logged and the
// next one is called.
class NotificationCenter {
public:
    using Observer = std::function<void(const std::any& object)>;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    [[nodiscard]] ObserverToken addObserver(const QString& name, Observer observer);
    void post(const QString& name, const std::any& object = {}) const;

private:
    std::shared_ptr<detail::NotificationRegistry> registry_;
};

}  // namespace plat
