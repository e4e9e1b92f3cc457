#include "menu/shell/KeyComboText.h"

#include "platform/x11/KeyboardLayout.h"
#include "platform/x11/VirtualKeyCodes.h"

#include <QKeySequence>

#include <array>
#include <utility>

namespace tarvo::menu {
namespace {

// Keys shown by a symbol or a name rather than by what they type, by virtual key code. Function
// keys are their plain names.
constexpr std::array<std::pair<std::uint32_t, const char16_t*>, 48> kSpecialKeys{{
    {36, u"\u21A9\uFE0E"}, {48, u"\u21E5"},     {49, u"\u2423"},      {51, u"\u232B"},       {53, u"\u238B"},
    {54, u"rightcommand"}, {55, u"\u2318"},     {56, u"\u21E7"},      {57, u"\u21EA"},       {58, u"\u2325"},
    {59, u"\u2303"},       {60, u"rightshift"}, {61, u"rightoption"}, {62, u"rightcontrol"}, {63, u"fn"},
    {64, u"F17"},          {72, u"\U0001F50A"}, {73, u"\U0001F509"},  {74, u"\U0001F507"},   {79, u"F18"},
    {80, u"F19"},          {90, u"F20"},        {96, u"F5"},          {97, u"F6"},           {98, u"F7"},
    {99, u"F3"},           {100, u"F8"},        {101, u"F9"},         {103, u"F11"},         {105, u"F13"},
    {106, u"F16"},         {107, u"F14"},       {109, u"F10"},        {111, u"F12"},         {113, u"F15"},
    {114, u"?\u20DD"},     {115, u"\u2196"},    {116, u"\u21DE"},     {117, u"\u2326"},      {118, u"F4"},
    {119, u"\u2198"},      {120, u"F2"},        {121, u"\u21DF"},     {122, u"F1"},          {123, u"\u2190"},
    {124, u"\u2192"},      {125, u"\u2193"},    {126, u"\u2191"},
}};

QString keyText(std::uint32_t keyCode, plat::x11::KeyboardLayout& layout) {
    for (const auto& [code, text] : kSpecialKeys) {
        if (code == keyCode) return QString::fromUtf16(text);
    }
    if (keyCode > KeyCombination::kMaxKeyCode) return {};
    const auto evdevCode = plat::x11::evdevCodeForVirtualKey(keyCode);
    return evdevCode ? layout.keyText(*evdevCode) : QString();
}

// The modifiers in the desktop's own words, as Qt writes them for a shortcut: "Ctrl+Alt+".
QString modifierText(Qt::KeyboardModifiers modifiers) {
    if (modifiers == Qt::NoModifier) return {};
    // Qt names modifiers only beside a key; the key's one letter is cut off again.
    const QString withKey = QKeySequence(QKeyCombination(modifiers, Qt::Key_A)).toString(QKeySequence::NativeText);
    return withKey.left(withKey.size() - 1);
}

}  // namespace

QString keyComboDisplayText(const KeyCombination& combination) {
    return keyComboDisplayText(combination, plat::x11::KeyboardLayout::current());
}

QString keyComboDisplayText(const KeyCombination& combination, plat::x11::KeyboardLayout& layout) {
    const QString modifiers = modifierText(combination.modifierFlags());
    const QString key = keyText(combination.keyCode, layout).toUpper();
    // Without a key text the modifiers stand alone, without a "+" that leads nowhere.
    if (key.isEmpty() && modifiers.endsWith(QLatin1Char('+'))) return modifiers.chopped(1);
    return modifiers + key;
}

}  // namespace tarvo::menu
