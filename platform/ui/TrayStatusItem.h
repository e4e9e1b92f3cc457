#pragma once

#include "platform/ui/StatusItem.h"

#include <QPoint>
#include <QSystemTrayIcon>

#include <optional>

namespace plat::ui {

// The status item on QSystemTrayIcon: a StatusNotifierItem when the session bus has a watcher
// (KDE, GNOME with its AppIndicator extension), an XEmbed icon in an X tray host otherwise
// (trayer, stalonetray, XFCE's and LXDE's panels). Shown from construction on.
//
// An XEmbed icon is as large as the slot the host gives it: square, as thick as the panel. Qt's own
// icon window asks the host for 22 × 22 points, which at a scale factor of 2 is 44 × 44 pixels, and
// a host whose panel is thinner gives it a slot 44 pixels long and as thick as the panel, with the
// icon drawn small in part of it; at 1× it asks for 22 pixels whatever the panel's thickness. So
// once the host has sized the window, the item asks again for a square as thick as the panel.
class TrayStatusItem : public StatusItem {
    Q_OBJECT
public:
    explicit TrayStatusItem(const QIcon& icon, QObject* parent = nullptr);

    void setIcon(const QIcon& icon) override;
    void setToolTip(const QString& text) override;
    bool isAvailable() const override;
    QRect anchor() const override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSystemTrayIcon tray_;
    // StatusNotifierItem hosts keep the icon's place to themselves; the pointer at the click
    // stands in for it.
    std::optional<QPoint> pointerAtLastClick_;
};

}  // namespace plat::ui
