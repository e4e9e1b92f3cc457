#pragma once

// The selection overlays' dim as the overlay tests paint it, for checks with `dimmed`
// (PrivateDesktop.h).

#include <QColor>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

namespace tarvo::test::ui {

// Black at 40 %, what `dimmed` expects over a colour.
inline const QColor kOverlayDim(0, 0, 0, 102);

// Content that dims what lies below, as the selection overlays do, and counts the presses it gets.
class DimView : public QWidget {
public:
    int presses = 0;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), kOverlayDim); }
    void mousePressEvent(QMouseEvent* event) override {
        ++presses;
        event->accept();
    }
};

}  // namespace tarvo::test::ui
