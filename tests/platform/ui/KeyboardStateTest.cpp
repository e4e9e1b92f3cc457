// The Alt key's state as the X server has it, pressed and let go with XTest by "another program"
// on the suite's own desktop: none of this program's windows has the keyboard.
#include "platform/ui/KeyboardState.h"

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

}  // namespace
