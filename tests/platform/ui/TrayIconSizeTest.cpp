// The status item's icon in a real tray (trayer, an XEmbed host whose panel is kTrayHeight pixels
// high whatever the scale), built into the suite at 1× and into the one at a scale factor of 2: the
// icon's window is a square as high as the panel, and the icon is drawn over all of it.
#include "platform/ui/TrayStatusItem.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/PrivateDesktop.h"

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using tarvo::test::waitUntil;
using tarvo::test::ui::PrivateDesktop;
using tarvo::test::ui::syncQt;

constexpr QColor kIconColor{0x2f, 0x6f, 0xd8};
// The slot trayer gives an icon: its panel's height less a border of one pixel above and below.
constexpr int kSlotHeight = PrivateDesktop::kTrayHeight - 2;

// Qt's own window for an XEmbed icon, the one the tray host embeds.
QWidget* qtIconWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("QSystemTrayIconSys")) return widget;
    }
    return nullptr;
}

// The window's rectangle in root pixels, as the X server has it.
QRect rootFrame(xcb_connection_t* connection, xcb_window_t window) {
    auto* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (!geometry) return {};
    auto* onRoot = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, window, geometry->root, 0, 0), nullptr);
    QRect frame;
    if (onRoot) frame = QRect(onRoot->dst_x, onRoot->dst_y, geometry->width, geometry->height);
    std::free(onRoot);
    std::free(geometry);
    return frame;
}

std::string describe(const QRect& rect) {
    return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " + std::to_string(rect.width()) + "x" +
           std::to_string(rect.height());
}

TEST(TARVO_SCALED_SUITE(TrayIconSizeTest), TheIconIsASquareAsHighAsTheTrayAndDrawnOverAllOfIt) {
    PrivateDesktop& desktop = *PrivateDesktop::current();
    ASSERT_TRUE(desktop.startTrayHost());
    QPixmap tile(64, 64);
    tile.fill(kIconColor);
    plat::ui::TrayStatusItem item{QIcon(tile)};

    xcb_connection_t* connection = desktop.client().connection();
    QRect slot;
    const bool square = waitUntil([&] {
        syncQt();
        QWidget* icon = qtIconWindow();
        if (!icon || !icon->isVisible()) return false;
        slot = rootFrame(connection, static_cast<xcb_window_t>(icon->winId()));
        return slot.width() == kSlotHeight && slot.height() == kSlotHeight;
    });
    EXPECT_TRUE(square) << "the icon's window at " << desktop.scale() << "x: " << describe(slot) << ", the tray's slot "
                        << kSlotHeight << " pixels high";

    // Every pixel of the slot is the icon's, none the tray's background. The host may still be
    // moving the slot into its place.
    int notIcon = 0;
    const bool drawn = waitUntil([&] {
        syncQt();
        if (QWidget* icon = qtIconWindow()) slot = rootFrame(connection, static_cast<xcb_window_t>(icon->winId()));
        const QImage shot = desktop.screenshot().copy(slot);
        notIcon = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                if (!tarvo::test::ui::near(shot.pixelColor(x, y), kIconColor, 8)) ++notIcon;
            }
        }
        return !slot.isEmpty() && notIcon == 0;
    });
    EXPECT_TRUE(drawn) << notIcon << " pixels of the " << describe(slot) << " slot are not the icon's";
}

}  // namespace
