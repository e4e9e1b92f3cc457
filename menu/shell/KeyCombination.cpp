/*
 * Translates a key combination between its stored JSON form, Qt modifier flags and the evdev codes
 * used for X11 grabs. A key event goes from X key code to evdev code to virtual key code, and
 * hotKeyCombination() takes the reverse path for a grab. A key without a counterpart yields no
 * combination, while damaged stored data throws JsonRecordError.
 */
#include "menu/shell/KeyCombination.h"

#include "menu/apps/JsonRecord.h"
#include "platform/x11/VirtualKeyCodes.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tarvo::menu {
namespace {

constexpr std::uint32_t kMaxStoredValue = 0xFFFFFFFF;

std::uint32_t storedValue(const nlohmann::json& value, const std::string& name) {
    // Fractions, strings and negative numbers fail here; 8.0 is refused too, because JSON holds it
    // as a float.
    const bool inRange = value.is_number_unsigned() ? value.get<std::uint64_t>() <= kMaxStoredValue
                                                    : value.is_number_integer() && value.get<std::int64_t>() >= 0;
    if (!inRange) {
        throw JsonRecordError("KeyCombination: member \"" + name + "\" is not an unsigned 32-bit integer");
    }
    return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

}  // namespace

// Ctrl with Shift gives 0x100 | 0x200 = 0x300; modifierFlags() maps the bits back by the same
// pairs.
std::uint32_t KeyCombination::modifiersFromFlags(Qt::KeyboardModifiers flags) {
    std::uint32_t mask = 0;
    if (flags & Qt::ControlModifier) mask |= kCommand;
    if (flags & Qt::ShiftModifier) mask |= kShift;
    if (flags & Qt::AltModifier) mask |= kOption;
    if (flags & Qt::MetaModifier) mask |= kControl;
    return mask;
}

Qt::KeyboardModifiers KeyCombination::modifierFlags() const {
    Qt::KeyboardModifiers flags;
    if (modifiers & kCommand) flags |= Qt::ControlModifier;
    if (modifiers & kShift) flags |= Qt::ShiftModifier;
    if (modifiers & kOption) flags |= Qt::AltModifier;
    if (modifiers & kControl) flags |= Qt::MetaModifier;
    return flags;
}

std::optional<plat::x11::HotKeyCombination> KeyCombination::hotKeyCombination() const {
    const auto evdevCode = plat::x11::evdevCodeForVirtualKey(keyCode);
    if (!evdevCode) return std::nullopt;
    return plat::x11::HotKeyCombination{*evdevCode, modifierFlags()};
}

std::optional<KeyCombination> KeyCombination::fromKeyEvent(std::uint32_t xKeycode, Qt::KeyboardModifiers flags) {
    // The codes are unsigned, so a smaller one would wrap to a huge value in the subtraction
    // below.
    if (xKeycode < plat::x11::kEvdevToXKeycodeOffset) return std::nullopt;
    const auto keyCode = plat::x11::virtualKeyForEvdevCode(xKeycode - plat::x11::kEvdevToXKeycodeOffset);
    if (!keyCode) return std::nullopt;
    return KeyCombination{*keyCode, modifiersFromFlags(flags)};
}

nlohmann::json KeyCombination::dictionary() const { return {{"keyCode", keyCode}, {"modifiers", modifiers}}; }

std::optional<KeyCombination> KeyCombination::fromDictionary(const nlohmann::json& json) {
    if (!json.is_object()) throw JsonRecordError("KeyCombination: not a JSON object");
    // Every member must be an integer, also one this reader does not use.
    for (const auto& [name, value] : json.items()) storedValue(value, name);
    const auto keyCode = json.find("keyCode");
    const auto modifiers = json.find("modifiers");
    // An empty object, the stored form of an unassigned action, ends here as no combination rather
    // than as an error.
    if (keyCode == json.end() || modifiers == json.end()) return std::nullopt;
    KeyCombination combination{storedValue(*keyCode, "keyCode"), storedValue(*modifiers, "modifiers")};
    if (combination.keyCode > kMaxKeyCode) throw JsonRecordError("KeyCombination: key code above 0xFFFF");
    // The allowed bits add up to 0x1B00: 0x300 passes, while 0x500 leaves 0x400 and throws.
    if ((combination.modifiers & ~kAllModifiers) != 0) {
        throw JsonRecordError("KeyCombination: modifier bits other than the four modifiers");
    }
    return combination;
}

}  // namespace tarvo::menu
