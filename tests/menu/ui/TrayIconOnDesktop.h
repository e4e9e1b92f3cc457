#pragma once

#include "platform/ui/StatusItem.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/PrivateDesktop.h"

#include <QGuiApplication>
#include <QImage>
#include <QWidget>
#include <QWindow>

namespace tarvo::test::ui {

// Waits until the tray host has embedded the item and its icon shows where the item says it is
// (the icon's blue tile, a few pixels in from its left edge). Before that, a new icon reports the
// rectangle of its own unmapped window at the root's origin.
inline bool waitForTrayIcon(PrivateDesktop& desktop, const plat::ui::StatusItem& item) {
    return waitUntil([&] {
        syncQt();
        const QRect icon = item.anchor();
        if (!item.isAvailable() || icon.isEmpty() || icon.topLeft() == QPoint(0, 0)) return false;
        // Until trayer embeds it, the icon may be mapped as a window of its own, where the window
        // manager puts it (mid-screen): a click there would not reach the tray.
        if (icon.center().y() >= PrivateDesktop::kTrayHeight) return false;
        const QColor tile = desktop.pixelAt({icon.left() + 3, icon.center().y()});
        return tile.blue() > 180 && tile.red() < 120;
    });
}

// Whether the screen shows the widget as Qt draws it, where Qt has it, so that a click aimed at it
// lands on it (a window manager may still be placing its window). Only the part on the screen
// counts: the settings screen is taller than the private desktop.
inline bool isOnScreen(PrivateDesktop& desktop, QWidget& widget) {
    syncQt();
    const QImage screen = desktop.screenshot();
    const QPoint origin = widget.mapToGlobal(QPoint());
    const QRect area = QRect(origin, widget.size()).intersected(screen.rect());
    const QImage drawn = widget.grab().toImage().copy(area.translated(-origin));
    return !area.isEmpty() &&
           screen.copy(area).convertToFormat(QImage::Format_RGB32) == drawn.convertToFormat(QImage::Format_RGB32);
}

// Whether keys typed now reach the top-level `widget`: Qt counts it focused and the window manager
// has made it the active window with the server's input focus.
inline bool hasKeyboard(PrivateDesktop& desktop, const QWidget* widget) {
    return widget != nullptr && widget->windowHandle() != nullptr &&
           QGuiApplication::focusWindow() == widget->windowHandle() && desktop.hasKeyboard(widget->winId());
}

}  // namespace tarvo::test::ui
