#include "platform/ui/TrayStatusItem.h"

#include "platform/ui/OverlayWindow.h"
#include "platform/x11/SystemTray.h"

#include <QCursor>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace plat::ui {
namespace {

// The name Qt gives the window of its XEmbed tray icon, the only way to tell it among the
// application's windows.
constexpr QLatin1StringView kQtTrayIconWindowName{"QSystemTrayIconSys"};

// Makes Qt's icon window a square as thick as the slot the host gave it: the height of a
// horizontal panel, the width of a vertical one.
void fitIconToSlot(QWidget& icon) {
    xcb_connection_t* connection = qtX11Connection();
    const auto orientation = connection ? x11::systemTrayOrientation(connection) : std::nullopt;
    if (!orientation) return;
    const qreal ratio = icon.devicePixelRatioF();
    // The host sizes the window in pixels; a widget's size is in whole points.
    const int thicknessPixels = *orientation == x11::TrayOrientation::horizontal
                                    ? static_cast<int>(std::lround(icon.height() * ratio))
                                    : static_cast<int>(std::lround(icon.width() * ratio));
    const int side = std::max(1, static_cast<int>(std::floor(thicknessPixels / ratio)));
    if (icon.minimumSize() == QSize(side, side) && icon.size() == QSize(side, side)) return;
    // The minimum size is what the host reads (WM_NORMAL_HINTS) to size the slot.
    icon.setMinimumSize(side, side);
    icon.resize(side, side);
}

}  // namespace

TrayStatusItem::TrayStatusItem(const QIcon& icon, QObject* parent) : StatusItem(parent) {
    tray_.setIcon(icon);
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // An XEmbed icon reports a left press as Trigger and the second press of a double click
        // as DoubleClick; a StatusNotifierItem host reports a click as Trigger.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
            pointerAtLastClick_ = QCursor::pos();
            emit clicked();
        }
    });
    // Qt makes its icon window when a host is there, now or whenever one comes.
    QCoreApplication::instance()->installEventFilter(this);
    tray_.show();
}

bool TrayStatusItem::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched->isWidgetType() && watched->objectName() == kQtTrayIconWindowName) {
        if (auto* icon = static_cast<QWidget*>(watched); icon->isWindow() && icon->isVisible()) {
            fitIconToSlot(*icon);
        }
    }
    return false;
}

void TrayStatusItem::setIcon(const QIcon& icon) { tray_.setIcon(icon); }

void TrayStatusItem::setToolTip(const QString& text) { tray_.setToolTip(text); }

bool TrayStatusItem::isAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

QRect TrayStatusItem::anchor() const {
    if (const QRect geometry = tray_.geometry(); geometry.isValid() && !geometry.isEmpty()) {
        return geometry;
    }
    if (pointerAtLastClick_) {
        return QRect(*pointerAtLastClick_, QSize(1, 1));
    }
    return {};
}

}  // namespace plat::ui
