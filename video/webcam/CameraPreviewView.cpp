#include "video/webcam/CameraPreviewView.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace tarvo::video {

CameraPreviewView::CameraPreviewView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

void CameraPreviewView::setFrame(const QImage& frame) {
    frame_ = frame;
    update();
}

QRectF CameraPreviewView::circleRect() const {
    const qreal side = std::min(width(), height());
    return {(width() - side) / 2, (height() - side) / 2, side, side};
}

void CameraPreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF circle = circleRect();
    painter.setPen(Qt::NoPen);
    if (frame_.isNull()) {
        painter.setBrush(kEmptyColor);
        painter.drawEllipse(circle);
        return;
    }
    // The picture as the circle's fill, so the circle's edge is antialiased like any shape: scaled
    // to cover the circle, centred on it and mirrored around its middle.
    const qreal scale = std::max(circle.width() / frame_.width(), circle.height() / frame_.height());
    QTransform placement;
    placement.translate(circle.center().x(), circle.center().y());
    placement.scale(-scale, scale);
    placement.translate(-frame_.width() / 2.0, -frame_.height() / 2.0);
    QBrush picture(frame_);
    picture.setTransform(placement);
    painter.setBrush(picture);
    painter.drawEllipse(circle);
}

}  // namespace tarvo::video
