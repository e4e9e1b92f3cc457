#pragma once

#include <cstdint>
#include <optional>

// The product stores a key as a virtual key code: the key's place on the ANSI keyboard (8 is the
// key that types C on a US layout), whatever the layout makes it type. Linux names the same places
// with evdev codes (linux/input-event-codes.h); the X server's key code is the evdev code plus 8.
namespace plat::x11 {

// The offset between an evdev code and the X server's key code of the same key.
inline constexpr std::uint32_t kEvdevToXKeycodeOffset = 8;

// The evdev code of the key at a virtual key code's place; none for a code that names no key here
// (unused codes, the Fn key, codes above the table).
std::optional<std::uint32_t> evdevCodeForVirtualKey(std::uint32_t virtualKeyCode);
// The virtual key code of the key with an evdev code; none for keys the product's codes do not name.
std::optional<std::uint32_t> virtualKeyForEvdevCode(std::uint32_t evdevCode);

}  // namespace plat::x11
