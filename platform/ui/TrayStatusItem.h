#pragma once

#include "platform/ui/StatusItem.h"

#include <QPoint>
#include <QSystemTrayIcon>

#include <optional>

namespace plat::ui {

// The status item on QSystemTrayIcon: a StatusNotifierItem when the session bus has a watcher
// (KDE, GNOME with its AppIndicator extension), an XEmbed icon in an X tray host otherwise
// (trayer, stalonetray, XFCE's and LXDE's panels). Shown from construction on.
class TrayStatusItem : public StatusItem {
    Q_OBJECT
public:
    explicit TrayStatusItem(const QIcon& icon, QObject* parent = nullptr);

    void setIcon(const QIcon& icon) override;
    void setToolTip(const QString& text) override;
    bool isAvailable() const override;
    QRect anchor() const override;

private:
    QSystemTrayIcon tray_;
    // StatusNotifierItem hosts keep the icon's place to themselves; the pointer at the click
    // stands in for it.
    std::optional<QPoint> pointerAtLastClick_;
};

}  // namespace plat::ui
