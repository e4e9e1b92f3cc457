/*
 * Paints the full-width body and then the share on top of it, reading the share from an atomic
 * that another thread may be setting.
 */
#include "video/controls/TRProgressBar.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tarvo::video {

TRProgressBar::TRProgressBar(QWidget* parent) : QWidget(parent) {}

void TRProgressBar::setBarStyle(unsigned style) {
    style_ = style;
    update();
}

void TRProgressBar::setProgress(double progress) {
    // NaN is tested first because std::clamp() would hand it through, both its comparisons being
    // false.
    progress_.store(std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0));
    QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

// Rounding up keeps a very small share visible: 0.001 of 200 points is 0.2 and draws 1 point,
// while 0 draws none.
int TRProgressBar::progressWidth(double progress, int width) { return int(std::ceil(progress * width)); }

QPainterPath TRProgressBar::roundedPath(const QRectF& rect, qreal cornerRadius) {
    QPainterPath path;
    path.addRoundedRect(rect, cornerRadius, cornerRadius);
    return path;
}

void TRProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawBody(painter, QRectF(0, 0, width(), height()));
    drawProgress(painter, QRectF(0, 0, progressWidth(progress(), width()), height()));
}

void TRProgressBar::drawBody(QPainter& painter, const QRectF& rect) {
    painter.save();
    painter.fillPath(roundedPath(rect, 0), kBodyColor);
    painter.restore();
}

void TRProgressBar::drawProgress(QPainter& painter, const QRectF& rect) {
    painter.save();
    painter.fillPath(roundedPath(rect, 0), style_ == 0 ? kProgressColor : kOtherStyleProgressColor);
    painter.restore();
}

}  // namespace tarvo::video
