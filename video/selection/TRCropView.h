#pragma once

#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <vector>

class QMouseEvent;
class QPaintEvent;

namespace tarvo::video {

class TRCropView;

// What a crop view reports to the selection controller. Rectangles are in the view's coordinates
// (points, origin at its bottom-left corner, y up).
class TRCropViewDelegate {
public:
    virtual ~TRCropViewDelegate() = default;
    // A right press: the user gives up.
    virtual void cropViewDidCancelDragging(TRCropView& view) = 0;
    // Each step of a drag.
    virtual void cropViewDraggingRect(TRCropView& view, const QRectF& rect) = 0;
    // The left button went up after a drag began (a click without movement gives a 0 × 0 rectangle).
    virtual void cropViewDidFinishDraggingRect(TRCropView& view, const QRectF& rect) = 0;
};

// Free-area selection on one screen: the whole screen dimmed, and while the left button is held,
// the dragged rectangle clear inside a one-point white border, with its width and height (in whole
// points, rounded up) written below its right edge. On the screen under the pointer it also holds
// the control bar's holder, which stays clear of the size labels and of the windows another program
// shows above the overlay (the hint to drag): where it would cover one, it moves below it, or above
// it where there is no room below. Coordinates are the view's own, y up, like its window's; the view
// fills its overlay window, and a drag that leaves it stops at its edge. Main thread only.
class TRCropView final : public QWidget {
    Q_OBJECT
public:
    // Black at 40 % over the whole screen.
    static inline const QColor kDimColor = QColor::fromRgbF(0, 0, 0, 0.4f);
    static constexpr qreal kBorderWidth = 1;      // points, white, just outside the selection
    static constexpr qreal kLabelPixelSize = 14;  // the size labels' font, points
    // The part of the view a drag step redraws beyond the old and new rectangles: the border, and
    // the labels below and right of the rectangle.
    static constexpr qreal kDirtyMargin = 1;  // points on every side
    static constexpr qreal kLabelReach = 40;  // points downwards and to the right
    // Between the bar's holder and what it moves away from.
    static constexpr qreal kHolderClearance = 16;  // points

    // `recordingControllerView`, when given, becomes a child of the view where it stands (the
    // control bar's holder, placed by the creator).
    explicit TRCropView(const QSizeF& size, QWidget* recordingControllerView = nullptr, QWidget* parent = nullptr);

    void setDelegate(TRCropViewDelegate* delegate) { delegate_ = delegate; }
    TRCropViewDelegate* delegate() const { return delegate_; }
    QWidget* recordingControllerView() const { return recordingControllerView_; }

    bool isDragging() const { return dragging_; }
    QPointF startPoint() const { return startPoint_; }
    QPointF endPoint() const { return endPoint_; }
    // The rectangle spanned by the start and end points; kept after the release.
    QRectF selectedRect() const { return selectedRect_; }

    // The labels' texts: a size rounded up to a whole number of points.
    static QString sizeLabelText(qreal size);
    // Where the width and height labels' lower-left corners go, in view coordinates: right of the
    // rectangle and below it, pulled left so they end 3 points before the right edge of a view
    // `viewWidth` wide, and never below its bottom. `widthLabelWidth` and `heightLabelWidth` are
    // the labels' text widths.
    struct LabelOrigins {
        QPointF width;
        QPointF height;
    };
    static LabelOrigins labelOrigins(const QRectF& selection, qreal viewWidth, qreal widthLabelWidth,
                                     qreal heightLabelWidth);
    // What a drag step from `oldRect` to `newRect` redraws, in view coordinates, within `bounds`.
    static QRectF dirtyRect(const QRectF& oldRect, const QRectF& newRect, const QRectF& bounds);
    // Where the size labels of `selection` show, their shadows included, in view coordinates.
    QRectF labelsArea(const QRectF& selection) const;

    // Where windows of other programs stand above the overlay, in view coordinates: the holder
    // moves off them now and whenever it would cover one.
    void setAreasAbove(std::vector<QRectF> areas);
    const std::vector<QRectF>& areasAbove() const { return areasAbove_; }
    // `holder` (view coordinates) as it stands when it covers none of `keepClear`; otherwise moved
    // kHolderClearance below the first area it covers, else as far above it, at the first of
    // these places (area by area) that lies in `bounds` and covers none of them; where none does,
    // it stays.
    static QRectF clearPlace(const QRectF& holder, const QRectF& bounds, const std::vector<QRectF>& keepClear);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointF viewPoint(const QMouseEvent* event) const;
    QRectF spannedRect() const;
    void updateView();
    // Moves the holder off the areas above and, during a drag, off the labels.
    void keepHolderClear();

    TRCropViewDelegate* delegate_ = nullptr;
    QPointer<QWidget> recordingControllerView_;
    bool dragging_ = false;
    QPointF startPoint_;
    QPointF endPoint_;
    QRectF selectedRect_;
    std::vector<QRectF> areasAbove_;
};

}  // namespace tarvo::video
