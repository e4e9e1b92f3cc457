#include "platform/x11/GlobalHotKeys.h"

#include "platform/core/Logger.h"
#include "platform/x11/VirtualKeyCodes.h"
#include "platform/x11/XcbSupport.h"

#include <xcb/xcb.h>
// xkb.h names a struct member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <utility>
#include <vector>

namespace plat::x11 {
namespace {

Logger logger() { return Logger::forCategory(QStringLiteral("GlobalHotKeys")); }

// The lock modifiers a grab must ignore: Caps Lock and Num Lock (Mod2 on every common keymap).
// X matches a grab's modifiers exactly, so each combination is grabbed once per lock state.
constexpr std::uint16_t kNumLockMask = XCB_MOD_MASK_2;
constexpr std::array<std::uint16_t, 4> kLockVariants{0, XCB_MOD_MASK_LOCK, kNumLockMask,
                                                     XCB_MOD_MASK_LOCK | kNumLockMask};
// Shift, Control, Alt (Mod1) and Super (Mod4): the modifiers a combination is made of.
constexpr std::uint16_t kCombinationModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
// X key codes are one byte, and the server never uses 0 to 7.
constexpr std::uint32_t kMinXKeycode = 8;
constexpr std::uint32_t kMaxXKeycode = 255;
constexpr std::uint8_t kBadAccess = 10;

std::uint16_t xModifiers(Qt::KeyboardModifiers modifiers) {
    std::uint16_t mask = 0;
    if (modifiers & Qt::ShiftModifier) mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier) mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier) mask |= XCB_MOD_MASK_4;
    return mask;
}

bool isWaylandSession() {
    return qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
           qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
}

}  // namespace

struct GlobalHotKeys::Connection {
    x11::Connection connection;
    xcb_window_t root = XCB_NONE;

    xcb_connection_t* get() const { return connection.get(); }
};

// ---- GlobalHotKey ------------------------------------------------------------------------------

GlobalHotKey::GlobalHotKey(GlobalHotKeys& service, std::uint64_t id, HotKeyCombination combination)
    : service_(&service), id_(id), combination_(combination) {}

GlobalHotKey::~GlobalHotKey() {
    if (service_) service_->unregister(id_);
}

HotKeyState GlobalHotKey::state() const {
    if (!service_) return HotKeyState::unavailable;
    return service_->stateOf(id_);
}

void GlobalHotKey::setPaused(bool paused) {
    paused_ = paused;
    if (service_) service_->setPaused(id_, paused);
}

// ---- GlobalHotKeys -----------------------------------------------------------------------------

GlobalHotKeys::GlobalHotKeys(const QByteArray& displayName, QObject* parent) : QObject(parent) {
    if (displayName.isEmpty() && isWaylandSession()) {
        unavailableReason_ = QStringLiteral("Global shortcuts need an X11 session; this is a Wayland session.");
        logger().notice(unavailableReason_);
        return;
    }
    if (displayName.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY")) {
        unavailableReason_ = QStringLiteral("Global shortcuts need an X11 display, and none is set.");
        logger().notice(unavailableReason_);
        return;
    }
    DisplayConnection display = connectToDisplay(displayName);
    if (!display.isUsable()) {
        unavailableReason_ = QStringLiteral("Global shortcuts are off: the X display %1 cannot be reached.")
                                 .arg(displayText(displayName));
        logger().error(unavailableReason_);
        return;
    }
    xcb_connection_t* connection = display.connection.get();
    // Detectable auto-repeat: a held key sends presses only, and one release when let go.
    const auto xkb =
        ownedReply(xcb_xkb_use_extension_reply(connection, xcb_xkb_use_extension(connection, 1, 0), nullptr));
    if (xkb && xkb->supported) {
        const auto flags = ownedReply(xcb_xkb_per_client_flags_reply(
            connection,
            xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                     XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0),
            nullptr));
        repeatsAreDetectable_ = flags && (flags->value & XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT);
    }
    if (!repeatsAreDetectable_) {
        logger().notice(QStringLiteral("The X server has no detectable auto-repeat; held keys are told apart by time"));
    }
    connection_ = std::make_unique<Connection>(Connection{std::move(display.connection), display.screen->root});
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &GlobalHotKeys::drainEvents);
}

GlobalHotKeys::~GlobalHotKeys() = default;

GlobalHotKeys& GlobalHotKeys::shared() {
    static GlobalHotKeys* const instance = [] {
        QCoreApplication* application = QCoreApplication::instance();
        Q_ASSERT_X(application, "GlobalHotKeys::shared", "needs the application object");
        return new GlobalHotKeys(QByteArray(), application);
    }();
    return *instance;
}

std::optional<GlobalHotKeys::GrabKey> GlobalHotKeys::grabKeyFor(const HotKeyCombination& combination) {
    const std::uint32_t keycode = combination.evdevCode + kEvdevToXKeycodeOffset;
    if (keycode < kMinXKeycode || keycode > kMaxXKeycode) return std::nullopt;
    return GrabKey{static_cast<std::uint8_t>(keycode), xModifiers(combination.modifiers)};
}

std::unique_ptr<GlobalHotKey> GlobalHotKeys::registerHotKey(const HotKeyCombination& combination,
                                                            std::function<void()> onPress,
                                                            std::function<void()> onRelease) {
    const std::uint64_t id = nextId_++;
    const std::optional<GrabKey> key = grabKeyFor(combination);
    registrations_[id] = Registration{key, std::move(onPress), std::move(onRelease), false};
    if (key) updateGrab(*key);
    return std::unique_ptr<GlobalHotKey>(new GlobalHotKey(*this, id, combination));
}

HotKeyState GlobalHotKeys::stateOf(std::uint64_t id) const {
    const auto found = registrations_.find(id);
    if (found == registrations_.end() || !connection_ || !found->second.key) return HotKeyState::unavailable;
    if (found->second.paused) return HotKeyState::paused;
    const auto grab = grabs_.find(*found->second.key);
    if (grab != grabs_.end() && grab->second.grabbed) return HotKeyState::active;
    return HotKeyState::taken;
}

void GlobalHotKeys::setPaused(std::uint64_t id, bool paused) {
    const auto found = registrations_.find(id);
    if (found == registrations_.end() || found->second.paused == paused) return;
    found->second.paused = paused;
    if (found->second.key) updateGrab(*found->second.key);
}

void GlobalHotKeys::unregister(std::uint64_t id) {
    const auto found = registrations_.find(id);
    if (found == registrations_.end()) return;
    const std::optional<GrabKey> key = found->second.key;
    registrations_.erase(found);
    if (key) updateGrab(*key);
}

void GlobalHotKeys::updateGrab(const GrabKey& key) {
    if (!connection_) return;
    bool wanted = false;
    for (const auto& [id, registration] : registrations_) {
        wanted = wanted || (registration.key == key && !registration.paused);
    }
    Grab& grab = grabs_[key];
    if (wanted && !grab.grabbed) {
        grab.grabbed = grabAllVariants(key);
        grab.taken = !grab.grabbed;
        if (grab.taken) {
            logger().notice(QStringLiteral("Key code %1 with modifiers 0x%2 is held by another program")
                                .arg(key.keycode)
                                .arg(key.modifiers, 0, 16));
        }
    } else if (!wanted) {
        if (grab.grabbed) ungrabAllVariants(key);
        grabs_.erase(key);
        // A key let go while held sends its release to the focused window; forget its press.
        std::erase_if(pressedKeys_, [&](const auto& pressed) { return pressed.second == key; });
    }
}

bool GlobalHotKeys::grabAllVariants(const GrabKey& key) {
    xcb_connection_t* connection = connection_->get();
    std::array<xcb_void_cookie_t, kLockVariants.size()> cookies{};
    for (std::size_t i = 0; i < kLockVariants.size(); ++i) {
        cookies[i] =
            xcb_grab_key_checked(connection, /*owner_events=*/0, connection_->root, key.modifiers | kLockVariants[i],
                                 key.keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    }
    bool allGrabbed = true;
    for (const xcb_void_cookie_t cookie : cookies) {
        if (const auto error = ownedReply(xcb_request_check(connection, cookie))) {
            allGrabbed = false;
            if (error->error_code != kBadAccess) {
                logger().error(QStringLiteral("Grabbing key code %1 failed with X error %2")
                                   .arg(key.keycode)
                                   .arg(error->error_code));
            }
        }
    }
    // Half a combination (say, only with Num Lock on) would work by chance: hold none of it.
    if (!allGrabbed) ungrabAllVariants(key);
    // The round trips may have read events into xcb's queue, where the socket no longer shows them.
    scheduleEventDrain();
    return allGrabbed;
}

void GlobalHotKeys::ungrabAllVariants(const GrabKey& key) {
    // Ungrabbing affects only this client's grabs, so the variants another program holds stay.
    for (const std::uint16_t variant : kLockVariants) {
        xcb_ungrab_key(connection_->get(), key.keycode, connection_->root, key.modifiers | variant);
    }
    // A round trip: once this returns the server has let the keys go, so a program that grabs them
    // next (the recorder's window, the program a probe found them free for) is not refused.
    ownedReply(xcb_get_input_focus_reply(connection_->get(), xcb_get_input_focus(connection_->get()), nullptr));
    scheduleEventDrain();
}

bool GlobalHotKeys::isTakenByAnotherProgram(const HotKeyCombination& combination) {
    const std::optional<GrabKey> key = grabKeyFor(combination);
    if (!connection_ || !key) return false;
    if (const auto grab = grabs_.find(*key); grab != grabs_.end() && grab->second.grabbed) return false;
    if (!grabAllVariants(*key)) return true;
    ungrabAllVariants(*key);
    return false;
}

void GlobalHotKeys::scheduleEventDrain() {
    if (drainScheduled_) return;
    drainScheduled_ = true;
    QMetaObject::invokeMethod(this, &GlobalHotKeys::drainEvents, Qt::QueuedConnection);
}

void GlobalHotKeys::drainEvents() {
    drainScheduled_ = false;
    if (!connection_) return;
    std::vector<XcbReply<xcb_generic_event_t>> events;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_->get())) {
        events.emplace_back(event);
    }
    const bool lost = xcb_connection_has_error(connection_->get()) != 0;
    for (std::size_t i = 0; i < events.size() && connection_; ++i) {
        const std::uint8_t type = events[i]->response_type & 0x7f;
        if (type == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(events[i].get());
            keyPressed(press->detail, press->state);
        } else if (type == XCB_KEY_RELEASE) {
            const auto* release = reinterpret_cast<const xcb_key_release_event_t*>(events[i].get());
            if (!repeatsAreDetectable_ && i + 1 < events.size() &&
                (events[i + 1]->response_type & 0x7f) == XCB_KEY_PRESS) {
                const auto* next = reinterpret_cast<const xcb_key_press_event_t*>(events[i + 1].get());
                if (next->detail == release->detail && next->time == release->time) {
                    ++i;  // an auto-repeat: the key is still held
                    continue;
                }
            }
            keyReleased(release->detail);
        }
    }
    if (lost && connection_) {
        loseConnection(QStringLiteral("Global shortcuts are off: the connection to the X server was lost."));
    }
}

void GlobalHotKeys::keyPressed(std::uint8_t keycode, std::uint16_t state) {
    // A repeat of a held key, or another key typed while a combination holds the keyboard.
    if (pressedKeys_.contains(keycode)) return;
    const GrabKey key{keycode, static_cast<std::uint16_t>(state & kCombinationModifiers)};
    const auto grab = grabs_.find(key);
    if (grab == grabs_.end() || !grab->second.grabbed) return;
    pressedKeys_[keycode] = key;
    runHandlers(key, true);
}

void GlobalHotKeys::keyReleased(std::uint8_t keycode) {
    // The release comes with the modifiers held then (some may be let go already), so it is
    // matched to its press by the key alone.
    const auto pressed = pressedKeys_.find(keycode);
    if (pressed == pressedKeys_.end()) return;
    const GrabKey key = pressed->second;
    pressedKeys_.erase(pressed);
    runHandlers(key, false);
}

void GlobalHotKeys::runHandlers(const GrabKey& key, bool press) {
    std::vector<std::uint64_t> ids;
    for (const auto& [id, registration] : registrations_) {
        if (registration.key == key && !registration.paused) ids.push_back(id);
    }
    // A handler may register or unregister anything, so each is looked up again before it runs.
    for (const std::uint64_t id : ids) {
        const auto found = registrations_.find(id);
        if (found == registrations_.end() || found->second.paused) continue;
        const std::function<void()> handler = press ? found->second.onPress : found->second.onRelease;
        if (handler) handler();
    }
}

void GlobalHotKeys::loseConnection(const QString& reason) {
    unavailableReason_ = reason;
    logger().error(reason);
    delete notifier_;
    notifier_ = nullptr;
    connection_.reset();
    grabs_.clear();
    pressedKeys_.clear();
    emit statesChanged();
}

}  // namespace plat::x11
