#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace plat::x11 {

// A global key combination: the key by its place on the keyboard (its evdev code) and the
// modifiers held with it. Of the modifiers only Shift, Control, Alt and Meta (the Super key) count;
// Caps Lock and Num Lock never matter, whether on or off.
struct HotKeyCombination {
    std::uint32_t evdevCode = 0;
    Qt::KeyboardModifiers modifiers;

    friend bool operator==(const HotKeyCombination&, const HotKeyCombination&) = default;
};

enum class HotKeyState {
    active,       // grabbed: the combination's press and release come to its handlers
    paused,       // let go on purpose: its keys reach the focused window
    taken,        // another program holds the combination, so it stays inactive
    unavailable,  // nothing to grab on: no X server, a Wayland session, or a key X cannot grab
};

class GlobalHotKeys;

// One registration of a combination. Destroying it unregisters it. Main thread only.
class GlobalHotKey {
public:
    ~GlobalHotKey();
    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

    const HotKeyCombination& combination() const { return combination_; }
    HotKeyState state() const;
    bool isPaused() const { return paused_; }
    // Paused, the combination is let go (ungrabbed) so that its keys reach the focused window;
    // resumed, it is grabbed again, and may then be found taken.
    void setPaused(bool paused);

private:
    friend class GlobalHotKeys;
    GlobalHotKey(GlobalHotKeys& service, std::uint64_t id, HotKeyCombination combination);

    QPointer<GlobalHotKeys> service_;
    std::uint64_t id_;
    HotKeyCombination combination_;
    bool paused_ = false;
};

// Global hot keys on X11: each combination is grabbed on the root window, with and without Caps
// Lock and Num Lock, on a connection of this object's own. Key presses and releases come from that
// connection's events on the main thread. The connection asks XKB for detectable auto-repeat, so a
// held key sends presses only and one release when it is let go: a combination's press handler
// runs once per press and its release handler once per release, never for a repeat. A grab
// refused because another program holds the combination (BadAccess on the checked grab) leaves the
// registration taken; nothing is grabbed for it then.
//
// On a Wayland session the X server (if any) sees only the keys typed into X windows, so nothing
// is grabbed there: every registration is unavailable, and unavailableReason() says why.
class GlobalHotKeys : public QObject {
    Q_OBJECT
public:
    // Connects to `displayName` (empty: $DISPLAY, unless the session is a Wayland session).
    explicit GlobalHotKeys(const QByteArray& displayName = {}, QObject* parent = nullptr);
    ~GlobalHotKeys() override;

    // The process's one instance, made on first use; needs the application object, which then
    // owns it.
    static GlobalHotKeys& shared();

    bool isAvailable() const { return connection_ != nullptr; }
    // Why hot keys cannot work here; empty while they can.
    const QString& unavailableReason() const { return unavailableReason_; }

    // Registers a combination; either handler may be empty. Handlers run on the main thread and may
    // destroy any registration, their own included.
    std::unique_ptr<GlobalHotKey> registerHotKey(const HotKeyCombination& combination, std::function<void()> onPress,
                                                 std::function<void()> onRelease);

    // Whether another program holds the combination now (a probe grab is refused). False for a
    // combination this object holds itself and whenever hot keys are unavailable.
    bool isTakenByAnotherProgram(const HotKeyCombination& combination);

signals:
    // A registration's state changed other than by its own call: the connection was lost.
    void statesChanged();

private:
    friend class GlobalHotKey;

    // What the X server grabs: a key code and the modifier mask without the lock modifiers.
    struct GrabKey {
        std::uint8_t keycode = 0;
        std::uint16_t modifiers = 0;
        auto operator<=>(const GrabKey&) const = default;
    };
    struct Grab {
        bool grabbed = false;
        bool taken = false;
    };
    struct Registration {
        std::optional<GrabKey> key;  // none: X cannot grab this key
        std::function<void()> onPress;
        std::function<void()> onRelease;
        bool paused = false;
    };

    static std::optional<GrabKey> grabKeyFor(const HotKeyCombination& combination);

    HotKeyState stateOf(std::uint64_t id) const;
    void setPaused(std::uint64_t id, bool paused);
    void unregister(std::uint64_t id);
    // Grabs or lets go of `key` as its unpaused registrations need it.
    void updateGrab(const GrabKey& key);
    // Grabs every variant of `key`; when any is refused, lets go of all and answers false.
    bool grabAllVariants(const GrabKey& key);
    void ungrabAllVariants(const GrabKey& key);
    void scheduleEventDrain();
    void drainEvents();
    void keyPressed(std::uint8_t keycode, std::uint16_t state);
    void keyReleased(std::uint8_t keycode);
    void runHandlers(const GrabKey& key, bool press);
    void loseConnection(const QString& reason);

    struct Connection;
    std::unique_ptr<Connection> connection_;
    QString unavailableReason_;
    QSocketNotifier* notifier_ = nullptr;
    bool drainScheduled_ = false;
    // Without detectable auto-repeat, a held key sends release-press pairs with one time stamp.
    bool repeatsAreDetectable_ = false;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, Registration> registrations_;
    std::map<GrabKey, Grab> grabs_;
    // Keys whose grabbed press came and whose release has not: key code → the grab it matched.
    std::map<std::uint8_t, GrabKey> pressedKeys_;
};

}  // namespace plat::x11
