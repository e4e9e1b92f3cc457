#pragma once

#include "platform/ui/StatusItem.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/PrivateDesktop.h"

namespace tarvo::test::ui {

// Waits until the tray host has embedded the item and its icon shows where the item says it is
// (the icon's blue tile, a few pixels in from its left edge). Before that, a new icon reports the
// rectangle of its own unmapped window at the root's origin.
inline bool waitForTrayIcon(PrivateDesktop& desktop, const plat::ui::StatusItem& item) {
    return waitUntil([&] {
        syncQt();
        const QRect icon = item.anchor();
        if (!item.isAvailable() || icon.isEmpty() || icon.topLeft() == QPoint(0, 0)) return false;
        const QColor tile = desktop.pixelAt({icon.left() + 3, icon.center().y()});
        return tile.blue() > 180 && tile.red() < 120;
    });
}

}  // namespace tarvo::test::ui
