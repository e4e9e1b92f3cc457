/*
 * Turns evdev key codes into the text shown for a key by asking an xkbcommon key state. The keymap
 * behind it is compiled from layout names or read from an X server's core keyboard, and useKeymap
 * then pairs it with a new key state. With a display, the connection is kept and keyText drains
 * its events before a lookup, so a layout change is noticed on the next call rather than when it
 * happens. forDisplay steps down from display to named layout to "us" to an empty state, so its
 * result is not null, and keyText copes with a missing key state.
 */
#include "platform/x11/KeyboardLayout.h"

#include "platform/core/Logger.h"
#include "platform/x11/VirtualKeyCodes.h"
#include "platform/x11/XcbSupport.h"

#include <xcb/xcb.h>
// xkb.h names a struct member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <utility>

namespace plat::x11 {
namespace {

Logger logger() { return Logger::forCategory(QStringLiteral("KeyboardLayout")); }

// xkbcommon objects are reference counted, and these deleters drop one reference. A key state
// holds its own reference to its keymap, and a keymap to its context, so the three may be released
// in any order.
struct ContextUnref {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapUnref {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct StateUnref {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using Context = std::unique_ptr<xkb_context, ContextUnref>;
using Keymap = std::unique_ptr<xkb_keymap, KeymapUnref>;
using KeyState = std::unique_ptr<xkb_state, StateUnref>;

// The character a dead key puts on the next letter, shown for the key itself.
constexpr std::array<std::pair<xkb_keysym_t, char32_t>, 12> kDeadKeyCharacters{{
    {XKB_KEY_dead_grave, U'`'},
    {XKB_KEY_dead_acute, U'\u00B4'},
    {XKB_KEY_dead_circumflex, U'^'},
    {XKB_KEY_dead_tilde, U'~'},
    {XKB_KEY_dead_macron, U'\u00AF'},
    {XKB_KEY_dead_breve, U'\u02D8'},
    {XKB_KEY_dead_abovedot, U'\u02D9'},
    {XKB_KEY_dead_diaeresis, U'\u00A8'},
    {XKB_KEY_dead_abovering, U'\u00B0'},
    {XKB_KEY_dead_doubleacute, U'\u02DD'},
    {XKB_KEY_dead_caron, U'\u02C7'},
    {XKB_KEY_dead_cedilla, U'\u00B8'},
}};

// The layout's name when there is no display: the one the environment gives xkbcommon, else "us".
QString fallbackLayoutName() {
    const QString named = qEnvironmentVariable("XKB_DEFAULT_LAYOUT");
    return named.isEmpty() ? QStringLiteral("us") : named;
}

Keymap keymapFromNames(xkb_context* context, const QString& layout, const QString& variant) {
    const QByteArray layoutName = layout.toUtf8();
    const QByteArray variantName = variant.toUtf8();
    // The fields are rules, model, layout, variant and options. Those left null are filled in by
    // xkbcommon from its environment variables or built-in defaults. The struct only points into
    // the byte arrays above, which must therefore outlive the compile call.
    const xkb_rule_names names{nullptr, nullptr, layoutName.constData(),
                               variant.isEmpty() ? nullptr : variantName.constData(), nullptr};
    return Keymap(xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

}  // namespace

struct KeyboardLayout::State {
    // Null when xkbcommon cannot make a context; both factories test it before they use it.
    Context context{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
    Keymap keymap;
    KeyState keyState;
    // Set for a display's layout: its connection, its keyboard and XKB's first event code.
    x11::Connection connection;
    // -1 is also what xkbcommon returns when it finds no core keyboard, so forDisplay tests for a
    // value of 0 or more.
    std::int32_t deviceId = -1;
    std::uint8_t xkbEventBase = 0;

    // A fresh key state with Num Lock locked and nothing else held.
    void useKeymap(Keymap made) {
        keymap = std::move(made);
        // The old key state keeps the old keymap alive through its own reference until this reset,
        // so replacing the keymap first is fine.
        keyState.reset(xkb_state_new(keymap.get()));
        const xkb_mod_index_t numLock = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_NUM);
        if (keyState && numLock != XKB_MOD_INVALID) {
            // The first three masks are the held, latched and locked modifiers. With Num Lock at
            // index 4, the locked mask is 1 << 4 = 16.
            xkb_state_update_mask(keyState.get(), 0, 0, xkb_mod_mask_t{1} << numLock, 0, 0, 0);
        }
    }

    bool readDisplayKeymap() {
        Keymap made(
            xkb_x11_keymap_new_from_device(context.get(), connection.get(), deviceId, XKB_KEYMAP_COMPILE_NO_FLAGS));
        // Leaving before useKeymap keeps the previous keymap and key state in use when a reread
        // fails.
        if (!made) return false;
        useKeymap(std::move(made));
        return true;
    }

    // Reads the display's layout again when the server announced a change since the last look.
    void followDisplay() {
        if (!connection) return;
        bool changed = false;
        // Empties the whole queue before acting, so several changes cost one reread. xcb hands
        // over each event as malloc'ed memory that the caller frees.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection.get())) {
            // The top bit marks events sent by another client. XKB's events share one code, so
            // with a base of 85 both 85 and 213 (85 + 128) match.
            changed = changed || (event->response_type & 0x7f) == xkbEventBase;
            std::free(event);
        }
        if (changed && !readDisplayKeymap()) {
            logger().error(QStringLiteral("The changed keyboard layout could not be read"));
        }
    }
};

KeyboardLayout::KeyboardLayout(std::unique_ptr<State> state) : state_(std::move(state)) {}
KeyboardLayout::~KeyboardLayout() = default;

// Leaves the connection unset, which makes followsDisplay() false and followDisplay() return at
// once. Gives null when the context or the keymap cannot be made.
std::unique_ptr<KeyboardLayout> KeyboardLayout::fromNames(const QString& layout, const QString& variant) {
    auto state = std::make_unique<State>();
    if (!state->context) return nullptr;
    Keymap keymap = keymapFromNames(state->context.get(), layout, variant);
    if (!keymap) return nullptr;
    state->useKeymap(std::move(keymap));
    return std::unique_ptr<KeyboardLayout>(new KeyboardLayout(std::move(state)));
}

std::unique_ptr<KeyboardLayout> KeyboardLayout::forDisplay(const QByteArray& displayName) {
    auto state = std::make_unique<State>();
    // With neither a name nor $DISPLAY there is nothing to try, and the fallback is taken without
    // a notice in the log.
    const bool hasDisplay = !displayName.isEmpty() || !qEnvironmentVariableIsEmpty("DISPLAY");
    if (state->context && hasDisplay) {
        DisplayConnection display = connectToDisplay(displayName);
        xcb_connection_t* connection = display.connection.get();
        std::uint8_t eventBase = 0;
        // The xkb_x11 calls below need the extension set up on this connection first; the same
        // call supplies the event code.
        if (display.isUsable() &&
            xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                        XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &eventBase,
                                        nullptr) == 1) {
            state->deviceId = xkb_x11_get_core_keyboard_device_id(connection);
            state->xkbEventBase = eventBase;
            // A new keyboard description (setxkbmap, a layout switch) or a changed key map.
            constexpr std::uint16_t kEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
            constexpr std::uint16_t kMapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                                XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_KEY_ACTIONS;
            // Selected before the keymap is read: a change made after the read then arrives as an
            // event. In the other order, a change between the two would go unnoticed.
            xcb_xkb_select_events(connection, static_cast<xcb_xkb_device_spec_t>(state->deviceId), kEvents, 0, kEvents,
                                  kMapParts, kMapParts, nullptr);
            // Moved before the read because readDisplayKeymap uses the state's own connection.
            state->connection = std::move(display.connection);
            if (state->deviceId >= 0 && state->readDisplayKeymap()) {
                return std::unique_ptr<KeyboardLayout>(new KeyboardLayout(std::move(state)));
            }
            state->connection.reset();
        }
        logger().notice(QStringLiteral("The keyboard layout of display %1 cannot be read; using \"%2\"")
                            .arg(displayText(displayName), fallbackLayoutName()));
    }
    if (auto named = fromNames(fallbackLayoutName())) return named;
    if (auto us = fromNames(QStringLiteral("us"))) return us;
    // Without the system's XKB data no layout compiles: every key then has no text.
    logger().error(QStringLiteral("No keyboard layout can be compiled; keys are shown without their names"));
    // A default State has no key state, which keyText answers with an empty text.
    return std::unique_ptr<KeyboardLayout>(new KeyboardLayout(std::make_unique<State>()));
}

KeyboardLayout& KeyboardLayout::current() {
    // Made once and kept until the process ends, so a later change of $DISPLAY has no effect on
    // it.
    static const std::unique_ptr<KeyboardLayout> layout = forDisplay();
    return *layout;
}

bool KeyboardLayout::followsDisplay() const { return state_->connection != nullptr; }

QString KeyboardLayout::keyText(std::uint32_t evdevCode) {
    state_->followDisplay();
    // Evdev codes end at 0x2FF; anything far beyond names no key (and must not wrap around).
    constexpr std::uint32_t kMaxEvdevCode = 0xFFFF;
    if (!state_->keyState || evdevCode > kMaxEvdevCode) return {};
    // X key codes are evdev codes plus a fixed offset of 8, so the A key, 30 in evdev, is 38 here.
    const xkb_keycode_t keycode = evdevCode + kEvdevToXKeycodeOffset;
    if (!xkb_keymap_key_get_name(state_->keymap.get(), keycode)) return {};

    // Zero-filled, so the text reads as empty when the key types nothing.
    std::array<char, 64> utf8{};
    xkb_state_key_get_utf8(state_->keyState.get(), keycode, utf8.data(), utf8.size());
    const QString text = QString::fromUtf8(utf8.data());
    // Control characters (Enter's carriage return, Escape) are not for showing.
    if (!text.isEmpty() && !text.front().isNull() && text.front().category() != QChar::Other_Control) {
        return text;
    }
    // Reached by keys without a printable character. Dead keys are looked up first, or they would
    // show a name such as "dead_acute" instead of the accent.
    const xkb_keysym_t keysym = xkb_state_key_get_one_sym(state_->keyState.get(), keycode);
    for (const auto& [deadKey, character] : kDeadKeyCharacters) {
        if (keysym == deadKey) return QString::fromUcs4(&character, 1);
    }
    // Tested here because xkbcommon has a name for this value too, which would otherwise be shown
    // as the key's text.
    if (keysym == XKB_KEY_NoSymbol) return {};
    std::array<char, 64> name{};
    if (xkb_keysym_get_name(keysym, name.data(), name.size()) <= 0) return {};
    return QString::fromUtf8(name.data());
}

}  // namespace plat::x11
