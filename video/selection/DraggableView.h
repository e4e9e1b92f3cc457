#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>

class QMouseEvent;

namespace tarvo::video {

// The control bar's holder during free-area selection: it carries the bar's view at its origin,
// casts a soft shadow, and is moved by dragging what of the bar takes no click itself (its
// background), never partly out of the view that holds it. Open hand over it, closed hand while
// it is moved. The creator gives it its frame. Main thread only.
class DraggableView final : public QWidget {
    Q_OBJECT
public:
    // The shadow: black at 35 %, 3 points below, softened over about 5 points.
    static constexpr qreal kShadowBlurRadius = 10;  // Qt's blur radius, about twice the softening
    static constexpr qreal kShadowOffsetY = 3;      // points downwards
    static constexpr qreal kShadowAlpha = 0.35;

    // `targetView` becomes a child at the holder's origin, at its own size.
    explicit DraggableView(QWidget* targetView, QWidget* parent = nullptr);

    QWidget* targetView() const { return targetView_; }
    bool isDragging() const { return dragging_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointer<QWidget> targetView_;
    bool dragging_ = false;
    // Where the pointer took hold, from the holder's top-left corner.
    QPointF grabOffset_;
};

}  // namespace tarvo::video
