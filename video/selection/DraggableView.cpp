/*
 * Follows the left button from press to release: a press records where the pointer took hold, each
 * move places the view under the pointer within its parent, and release ends the drag.
 */
#include "video/selection/DraggableView.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>

namespace tarvo::video {

DraggableView::DraggableView(QWidget* targetView, QWidget* parent) : QWidget(parent), targetView_(targetView) {
    if (targetView) {
        targetView->setParent(this);
        targetView->move(0, 0);
        targetView->show();
    }
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(kShadowBlurRadius);
    shadow->setOffset(0, kShadowOffsetY);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, kShadowAlpha));
    setGraphicsEffect(shadow);
    setCursor(Qt::OpenHandCursor);
}

void DraggableView::mousePressEvent(QMouseEvent* event) {
    // Taken, so that the crop view below starts no selection.
    event->accept();
    // Without the dragging_ test, a further left press would replace the grab offset in mid-drag
    // and make the view jump.
    if (event->button() != Qt::LeftButton || dragging_) {
        return;
    }
    grabOffset_ = event->position();
    dragging_ = true;
    setCursor(Qt::ClosedHandCursor);
}

void DraggableView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    QWidget* holder = parentWidget();
    if (!dragging_ || !holder) {
        return;
    }
    // The view moves under the pointer, so positions are taken in the parent, which stays put.
    // Held at (10, 5) with the pointer at (110, 45) there, its corner goes to (100, 40).
    const QPointF inHolder = holder->mapFromGlobal(event->globalPosition());
    const QRect candidate((inHolder - grabOffset_).toPoint(), size());
    // A step that would leave the holder is dropped: the view stops at its last place inside.
    if (holder->rect().contains(candidate)) {
        move(candidate.topLeft());
    }
}

void DraggableView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton || !dragging_) {
        return;
    }
    dragging_ = false;
    grabOffset_ = {};
    setCursor(Qt::OpenHandCursor);
}

}  // namespace tarvo::video
