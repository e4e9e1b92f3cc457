#pragma once

#include <QRectF>
#include <QWidget>

namespace tarvo::video {

class StudioOverlay;

// Told about every change of the studio frame.
class StudioOverlayViewDelegate {
public:
    virtual ~StudioOverlayViewDelegate() = default;
    // `rect` in the overlay's coordinates (points, y up from its bottom-left corner).
    virtual void selectionDidChange(StudioOverlay& overlay, const QRectF& rect) = 0;
};

// Studio framing on the screen under the pointer: a frame the user moves and sizes, with the
// control bar's view beside it while studio mode is shown. This is what the selection controller
// needs of it; the frame editor implements it. Rectangles are in the view's coordinates (points,
// y up from its bottom-left corner); the view fills its screen's overlay window.
class StudioOverlay : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // Not owned.
    virtual void setDelegate(StudioOverlayViewDelegate* delegate) = 0;
    // The frame to record.
    virtual QRectF selectionRect() const = 0;
    // Hosts the bar's view beside the frame (the caller has taken it out of its previous parent).
    virtual void attachControllerView(QWidget* view) = 0;
    // Gives the hosted view back (no longer a child of the overlay); none when none is hosted.
    virtual QWidget* detachControllerView() = 0;
    // Moves the frame by (dx, dy) points, ten times that while Shift is held; it stays on screen.
    virtual void nudgeSelection(qreal dx, qreal dy) = 0;
};

// Makes the studio mode's views of one selection: the frame editor for the screen under the
// pointer and a dim view for the others. Main thread only.
class StudioViewFactory {
public:
    // The smallest studio frame a new overlay allows, in points.
    static constexpr qreal kDefaultMinSelectionSize = 80;

    virtual ~StudioViewFactory() = default;
    // The frame a new overlay starts with, for a view of `bounds`.
    virtual QRectF defaultSelectionRect(const QRectF& bounds) const = 0;
    // A frame editor filling `frame`, starting at `selectionRect`; none where studio framing is not
    // available (that screen then shows the dim view, and studio mode cannot be confirmed).
    virtual StudioOverlay* makeOverlay(const QRectF& frame, const QRectF& selectionRect, qreal minSelectionSize) = 0;
    // A view filling `frame` that dims it and nothing else.
    virtual QWidget* makeDimView(const QRectF& frame) = 0;
};

}  // namespace tarvo::video
