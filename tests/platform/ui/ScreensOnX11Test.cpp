#include "platform/ui/ScreenGeometry.h"
#include "platform/x11/Displays.h"

#include "tests/support/Wait.h"
#include "tests/support/desktop/PrivateDesktop.h"

#include <QScreen>

#include <gtest/gtest.h>

namespace {

using plat::ui::ScreenSpace;
using tarvo::test::waitUntil;
using tarvo::test::ui::PrivateDesktop;

// The desktop's primary monitor lies right of the other, which is lower and smaller: Qt's origin
// is the other monitor's side of the root, the product's is the primary's bottom-left corner.
TEST(ScreensOnX11Test, PrimaryFirstWithFramesDisplayIdsAndTheMouse) {
    PrivateDesktop* desktop = PrivateDesktop::current();
    ASSERT_NE(desktop, nullptr);
    const QList<QScreen*> screens = plat::ui::orderedScreens();
    ASSERT_EQ(screens.size(), 2);
    EXPECT_EQ(screens[0]->name(), QLatin1String(PrivateDesktop::kPrimaryMonitorName));
    EXPECT_EQ(screens[1]->name(), QLatin1String(PrivateDesktop::kLeftMonitorName));

    const ScreenSpace space = ScreenSpace::current();
    EXPECT_EQ(space.globalFrame(0), QRectF(0, 0, 640, 480));
    EXPECT_EQ(space.globalFrame(1), QRectF(-320, 140, 320, 240));

    // Each screen's id is its display's in the capture layer's list: the primary's by its frame
    // (the list names it after its output), the other's by its name.
    const std::vector<plat::x11::Display> displays = plat::x11::displays();
    ASSERT_EQ(displays.size(), 2u);
    const auto displayAt = [&](const QRect& frame) {
        const auto found = std::find_if(displays.begin(), displays.end(),
                                        [&](const plat::x11::Display& display) { return display.frame == frame; });
        return found == displays.end() ? 0u : found->id;
    };
    EXPECT_NE(displays[0].name, QLatin1String(PrivateDesktop::kPrimaryMonitorName));
    EXPECT_EQ(plat::ui::displayId(screens[0]), displayAt(PrivateDesktop::kPrimaryMonitor));
    EXPECT_EQ(plat::ui::displayId(screens[1]), displayAt(PrivateDesktop::kLeftMonitor));
    EXPECT_NE(plat::ui::displayId(screens[0]), plat::ui::displayId(screens[1]));

    desktop->movePointer({330, 10});
    EXPECT_TRUE(waitUntil([] { return plat::ui::mouseLocation() == QPointF(10, 470); }))
        << plat::ui::mouseLocation().x() << "," << plat::ui::mouseLocation().y();
    desktop->movePointer({10, 330});
    ASSERT_TRUE(waitUntil([] { return plat::ui::mouseLocation() == QPointF(-310, 150); }));
    EXPECT_EQ(space.screenIndexAt(plat::ui::mouseLocation()), 1u);
}

}  // namespace
