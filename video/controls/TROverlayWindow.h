#pragma once

#include "platform/ui/OverlayWindow.h"

#include <QRectF>

class QKeyEvent;

// The borderless window of the selection overlays and of a recording's frame and control windows:
// at the overlay level (above normal and screen-saver windows, on every desktop), taking the mouse
// unless told otherwise, able to become key. Frames are in the global space (points, origin at the
// primary screen's bottom-left corner, y up); inside, the window's coordinates are its own
// (origin at its bottom-left corner, y up).
class TROverlayWindow : public plat::ui::OverlayWindow {
    Q_OBJECT
public:
    // A hidden window whose content covers `frame`.
    explicit TROverlayWindow(const QRectF& frame, bool hasShadow = false);

    // The window's frame in the global space.
    QRectF frameRect() const;
    // Between the window's own coordinates and the global space.
    QRectF convertRectToScreen(const QRectF& rect) const;
    QRectF convertRectFromScreen(const QRectF& rect) const;

protected:
    // Keys no view of the window took end here and go no further. The selection's keys (Space,
    // Escape, the arrows) are announced from here once the selection exists.
    void keyPressEvent(QKeyEvent* event) override;
};
