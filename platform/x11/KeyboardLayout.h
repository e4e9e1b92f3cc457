#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace plat::x11 {

// What the keys of a keyboard layout type, through xkbcommon. The layout of an X server is read
// from the server and read again after the user changes it (setxkbmap, the desktop's layout
// switcher); a named layout is compiled from the system's XKB data. Main thread only.
class KeyboardLayout {
public:
    ~KeyboardLayout();
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;

    // The layout of the display's keyboard (empty name: $DISPLAY), followed as it changes. Without
    // a display, or when it cannot be read, the layout the environment names (XKB_DEFAULT_LAYOUT)
    // else "us"; without the system's XKB data, a layout in which no key has a text.
    static std::unique_ptr<KeyboardLayout> forDisplay(const QByteArray& displayName = {});
    // A layout by its XKB names, e.g. "de"; none when the system has no such layout.
    static std::unique_ptr<KeyboardLayout> fromNames(const QString& layout, const QString& variant = {});

    // The process's layout: the current display's, made on first use.
    static KeyboardLayout& current();

    // Whether the layout comes from an X server (and follows its changes).
    bool followsDisplay() const;

    // What the key at `evdevCode` types with no modifier held (Num Lock on, so keypad keys give
    // their digits): its character; for a dead key, the accent it puts on the next letter; for a
    // key that types no character (Enter, the arrows), its key name, such as "KP_Enter". Empty
    // for a key this layout does not have.
    QString keyText(std::uint32_t evdevCode);

private:
    struct State;
    explicit KeyboardLayout(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace plat::x11
