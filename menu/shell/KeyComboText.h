#pragma once

#include "menu/shell/KeyCombination.h"

#include <QString>

namespace plat::x11 {
class KeyboardLayout;
}

namespace tarvo::menu {

// The text that shows a combination: the modifiers by the desktop's names for their keys (Super,
// Ctrl, Alt, Shift, in that order, each followed by "+"), then the key: a symbol or name for the
// special keys (↩︎, ⇥, ␣, ⌫, ⎋, the arrows, F1 to F20, Insert, Print Screen, …), else what the key
// types in the current keyboard layout, upper-cased. A key code above 0xFFFF, or one of no key
// here, has no key text.
QString keyComboDisplayText(const KeyCombination& combination);
// The same in a given layout.
QString keyComboDisplayText(const KeyCombination& combination, plat::x11::KeyboardLayout& layout);

}  // namespace tarvo::menu
