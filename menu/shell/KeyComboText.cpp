#include "menu/shell/KeyComboText.h"

#include "platform/x11/KeyboardLayout.h"
#include "platform/x11/VirtualKeyCodes.h"

#include <array>
#include <utility>

namespace tarvo::menu {
namespace {

// Keys shown by a symbol or a name rather than by what they type, by virtual key code, written as
// they show (they are not upper-cased). Function keys are their plain names; the keys a PC keyboard
// has where the ANSI codes name other keys (Insert at Help's place, the modifier keys, Print Screen,
// Scroll Lock and Pause) by the names on PC keycaps and in the desktop's own shortcut lists.
constexpr auto kSpecialKeys = std::to_array<std::pair<std::uint32_t, const char16_t*>>({
    {36, u"\u21A9\uFE0E"},
    {48, u"\u21E5"},
    {49, u"\u2423"},
    {51, u"\u232B"},
    {53, u"\u238B"},
    {54, u"Right Super"},
    {55, u"Super"},
    {56, u"Shift"},
    {57, u"Caps Lock"},
    {58, u"Alt"},
    {59, u"Ctrl"},
    {60, u"Right Shift"},
    {61, u"Right Alt"},
    {62, u"Right Ctrl"},
    {63, u"Fn"},
    {64, u"F17"},
    {72, u"\U0001F50A"},
    {73, u"\U0001F509"},
    {74, u"\U0001F507"},
    {79, u"F18"},
    {80, u"F19"},
    {90, u"F20"},
    {96, u"F5"},
    {97, u"F6"},
    {98, u"F7"},
    {99, u"F3"},
    {100, u"F8"},
    {101, u"F9"},
    {103, u"F11"},
    {105, u"F13"},
    {106, u"F16"},
    {107, u"F14"},
    {109, u"F10"},
    {111, u"F12"},
    {113, u"F15"},
    {114, u"Insert"},
    {115, u"\u2196"},
    {116, u"\u21DE"},
    {117, u"\u2326"},
    {118, u"F4"},
    {119, u"\u2198"},
    {120, u"F2"},
    {121, u"\u21DF"},
    {122, u"F1"},
    {123, u"\u2190"},
    {124, u"\u2192"},
    {125, u"\u2193"},
    {126, u"\u2191"},
    {0x80, u"Print Screen"},
    {0x81, u"Scroll Lock"},
    {0x82, u"Pause"},
});

QString keyText(std::uint32_t keyCode, plat::x11::KeyboardLayout& layout) {
    for (const auto& [code, text] : kSpecialKeys) {
        if (code == keyCode) return QString::fromUtf16(text);
    }
    if (keyCode > KeyCombination::kMaxKeyCode) return {};
    const auto evdevCode = plat::x11::evdevCodeForVirtualKey(keyCode);
    return evdevCode ? layout.keyText(*evdevCode).toUpper() : QString();
}

// The modifiers by the names the desktop gives their keys, in the order Qt writes them: "Ctrl+Alt+".
// Qt's own text says "Meta" where the desktop, and the recorder's prompt, say "Super".
QString modifierText(Qt::KeyboardModifiers modifiers) {
    static constexpr std::array<std::pair<Qt::KeyboardModifier, const char*>, 4> kNames{{
        {Qt::MetaModifier, "Super+"},
        {Qt::ControlModifier, "Ctrl+"},
        {Qt::AltModifier, "Alt+"},
        {Qt::ShiftModifier, "Shift+"},
    }};
    QString text;
    for (const auto& [modifier, name] : kNames) {
        if (modifiers & modifier) text += QLatin1String(name);
    }
    return text;
}

}  // namespace

QString keyComboDisplayText(const KeyCombination& combination) {
    return keyComboDisplayText(combination, plat::x11::KeyboardLayout::current());
}

QString keyComboDisplayText(const KeyCombination& combination, plat::x11::KeyboardLayout& layout) {
    const QString modifiers = modifierText(combination.modifierFlags());
    const QString key = keyText(combination.keyCode, layout);
    // Without a key text the modifiers stand alone, without a "+" that leads nowhere.
    if (key.isEmpty() && modifiers.endsWith(QLatin1Char('+'))) return modifiers.chopped(1);
    return modifiers + key;
}

}  // namespace tarvo::menu
