#pragma once

#include <QIcon>
#include <QObject>
#include <QRect>
#include <QString>

namespace plat::ui {

// The program's item in the desktop's status area (the tray): an icon with a tooltip that the
// user clicks. An interface because the item lives in another program (the tray host) that tests
// replace, and because a desktop may have no tray host at all.
class StatusItem : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void setIcon(const QIcon& icon) = 0;
    virtual void setToolTip(const QString& text) = 0;

    // Whether a tray host shows the item now.
    virtual bool isAvailable() const = 0;

    // Where a popover of the item hangs from, in Qt's global coordinates: the item's rectangle
    // when the tray host tells it, else a 1×1 rectangle at the pointer as it was at the last
    // click, else an empty rectangle (nothing is known).
    virtual QRect anchor() const = 0;

signals:
    // A left press on the item (it acts on the press, not the release, like a menu); each press
    // of a double click counts.
    void clicked();
};

}  // namespace plat::ui
