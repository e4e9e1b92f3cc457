/*
 * Paints the frame window's dim, outline and hole, flipping the y-up rectangle by the view's
 * current height on each use.
 */
#include "video/coordinator/TRFrameView.h"

#include "platform/ui/ScreenGeometry.h"

#include <QPainter>

namespace tarvo::video {

TRFrameView::TRFrameView(QWidget* parent) : QWidget(parent) {}

void TRFrameView::setFrameRect(const QRectF& frameRect) {
    frameRect_ = frameRect;
    update();
}

QRect TRFrameView::clearRect() const {
    const QRectF inner = frameRect_.adjusted(kOutlineWidth, kOutlineWidth, -kOutlineWidth, -kOutlineWidth);
    return plat::ui::toWidgetRect(plat::ui::flipped(inner, height()));
}

void TRFrameView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kDimColor);
    painter.fillRect(plat::ui::toWidgetRect(plat::ui::flipped(frameRect_, height())), Qt::white);
    // Clear mode erases the pixels' alpha; in the default mode a transparent fill would leave the
    // white standing.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillRect(clearRect(), Qt::transparent);
}

}  // namespace tarvo::video
