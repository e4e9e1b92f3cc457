#pragma once

#include "platform/x11/GlobalHotKeys.h"

#include <nlohmann/json_fwd.hpp>

#include <Qt>

#include <cstdint>
#include <optional>

namespace tarvo::menu {

// A key combination as the product stores it: the key's virtual key code (its place on the ANSI
// keyboard, e.g. 8 for C) and a modifier mask of the product's four modifier bits. On Linux the
// command bit is Ctrl, option is Alt, control is Super (Qt's Meta) and shift is Shift.
struct KeyCombination {
    static constexpr std::uint32_t kCommand = 0x100;
    static constexpr std::uint32_t kShift = 0x200;
    static constexpr std::uint32_t kOption = 0x800;
    static constexpr std::uint32_t kControl = 0x1000;
    static constexpr std::uint32_t kAllModifiers = kCommand | kShift | kOption | kControl;
    // Key codes name places on a keyboard; a layout knows 16-bit codes at most.
    static constexpr std::uint32_t kMaxKeyCode = 0xFFFF;

    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;

    bool hasModifiers() const { return (modifiers & kAllModifiers) != 0; }

    // The mask of the four modifiers among a key event's; the others (keypad, group switch) are
    // dropped.
    static std::uint32_t modifiersFromFlags(Qt::KeyboardModifiers flags);
    Qt::KeyboardModifiers modifierFlags() const;

    // The combination the X server grabs; none for a key code that names no key here.
    std::optional<plat::x11::HotKeyCombination> hotKeyCombination() const;
    // The combination of a key event: its X key code (QKeyEvent::nativeScanCode() on X11) and its
    // modifiers; none for a key the stored codes do not name.
    static std::optional<KeyCombination> fromKeyEvent(std::uint32_t xKeycode, Qt::KeyboardModifiers flags);

    // {"keyCode": n, "modifiers": m}
    nlohmann::json dictionary() const;
    // The combination a stored dictionary holds: none unless both "keyCode" and "modifiers" are
    // there (other members are ignored). Throws JsonRecordError when it is not an object, a
    // value is not an unsigned integer, the key code is above kMaxKeyCode or the mask holds bits
    // other than the four modifiers.
    static std::optional<KeyCombination> fromDictionary(const nlohmann::json& json);

    friend bool operator==(const KeyCombination&, const KeyCombination&) = default;
};

}  // namespace tarvo::menu
