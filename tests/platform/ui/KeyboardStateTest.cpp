// The Alt key's state as the X server has it, pressed and let go with XTest by "another program"
// on the suite's own desktop: none of this program's windows has the keyboard.
#include "platform/ui/KeyboardState.h"

#include "tests/support/Wait.h"
#include "tests/support/desktop/PrivateDesktop.h"

#include <X11/keysym.h>

#include <gtest/gtest.h>

namespace {

using tarvo::test::ui::PrivateDesktop;

TEST(KeyboardStateTest, TheAltKeyIsReadLiveAndNoOtherModifierCounts) {
    ASSERT_NE(PrivateDesktop::current(), nullptr);
    PrivateDesktop& desktop = *PrivateDesktop::current();
    EXPECT_FALSE(plat::ui::isAltKeyDown());
    desktop.pressKey(XK_Alt_L);
    EXPECT_TRUE(plat::ui::isAltKeyDown());
    desktop.releaseKey(XK_Alt_L);
    EXPECT_FALSE(plat::ui::isAltKeyDown());
    for (const std::uint32_t other : {XK_Shift_L, XK_Control_L, XK_Super_L}) {
        desktop.pressKey(other);
        EXPECT_FALSE(plat::ui::isAltKeyDown()) << "keysym " << other;
        desktop.releaseKey(other);
    }
}

// The watch tells of each press and release of a modifier, whichever window has the keyboard (none
// of this program's here), and of nothing else: a letter typed meanwhile is no change.
TEST(KeyboardStateTest, TheWatchTellsOfModifierChangesOnly) {
    ASSERT_NE(PrivateDesktop::current(), nullptr);
    PrivateDesktop& desktop = *PrivateDesktop::current();
    int changes = 0;
    std::vector<bool> altSeen;
    const auto watch = plat::ui::watchModifierKeys([&] {
        ++changes;
        altSeen.push_back(plat::ui::isAltKeyDown());
    });
    ASSERT_NE(watch, nullptr);

    desktop.pressKey(XK_Alt_L);
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return !altSeen.empty() && altSeen.back(); }));
    desktop.releaseKey(XK_Alt_L);
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return !altSeen.back(); }));

    // A letter, then Shift as a marker: the first change told after the letter is Shift's.
    const int beforeLetter = changes;
    desktop.pressKey(XK_a);
    desktop.releaseKey(XK_a);
    desktop.pressKey(XK_Shift_L);
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return changes > beforeLetter; }));
    desktop.releaseKey(XK_Shift_L);
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return changes >= beforeLetter + 2; }));
    EXPECT_EQ(changes, beforeLetter + 2) << "a key that is no modifier was told as a change";
    EXPECT_FALSE(altSeen.back());
}

}  // namespace
