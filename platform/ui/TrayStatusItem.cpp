#include "platform/ui/TrayStatusItem.h"

#include <QCursor>

namespace plat::ui {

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
    tray_.show();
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
