#include "video/selection/TRCropView.h"

#include "platform/ui/Blur.h"
#include "platform/ui/ScreenGeometry.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <algorithm>
#include <cmath>

namespace tarvo::video {

namespace {

// Label placement, in points: the gap right of the rectangle and before the view's right edge,
// and how far below the rectangle's bottom edge each label's lower edge lies.
constexpr qreal kLabelGap = 3;
constexpr qreal kWidthLabelDrop = 18;
constexpr qreal kHeightLabelDrop = 33;
// The lowest the width label goes, so that the height label fits under it at the screen's bottom.
constexpr qreal kWidthLabelFloor = 15;

// The size labels' shadow: a dark blur around the digits, so that the white text reads on a light
// screen as on a dark one. In points: how far it reaches past the text's box on every side, the
// width of the outline that is blurred, the blur's radius, and how far right of the text it lies.
constexpr qreal kLabelShadowReach = 4;
constexpr qreal kLabelShadowOutline = 3;
constexpr int kLabelShadowBlur = 2;
constexpr qreal kLabelShadowOffset = 1;

// The shadow of `text` as black through an alpha mask, the text's box grown by kLabelShadowReach.
QImage labelShadow(const QString& text, const QFont& font, const QFontMetricsF& metrics, qreal ratio) {
    const QSizeF size(metrics.horizontalAdvance(text) + 2 * kLabelShadowReach,
                      metrics.height() + 2 * kLabelShadowReach);
    QImage alpha((size * ratio).toSize(), QImage::Format_Alpha8);
    alpha.fill(0);
    alpha.setDevicePixelRatio(ratio);
    {
        QPainter painter(&alpha);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addText(QPointF(kLabelShadowReach, kLabelShadowReach + metrics.ascent()), font, text);
        painter.setPen(QPen(Qt::black, kLabelShadowOutline, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::black);
        painter.drawPath(path);
    }
    plat::ui::blurAlpha(alpha, static_cast<int>(std::lround(kLabelShadowBlur * ratio)));
    return alpha;
}

QFont labelFont() {
    QFont font;
    font.setPixelSize(static_cast<int>(TRCropView::kLabelPixelSize));
    return font;
}

}  // namespace

TRCropView::TRCropView(const QSizeF& size, QWidget* recordingControllerView, QWidget* parent)
    : QWidget(parent), recordingControllerView_(recordingControllerView) {
    resize(size.toSize());
    setCursor(Qt::CrossCursor);
    if (recordingControllerView) {
        recordingControllerView->setParent(this);
        recordingControllerView->show();
    }
}

QString TRCropView::sizeLabelText(qreal size) { return QString::number(static_cast<long long>(std::ceil(size))); }

TRCropView::LabelOrigins TRCropView::labelOrigins(const QRectF& selection, qreal viewWidth, qreal widthLabelWidth,
                                                  qreal heightLabelWidth) {
    const qreal right = selection.x() + selection.width() + kLabelGap;
    const qreal bottom = selection.y();
    return {{std::min(right, viewWidth - widthLabelWidth - kLabelGap),
             std::max(kWidthLabelFloor, bottom - kWidthLabelDrop)},
            {std::min(right, viewWidth - heightLabelWidth - kLabelGap), std::max(0.0, bottom - kHeightLabelDrop)}};
}

QRectF TRCropView::dirtyRect(const QRectF& oldRect, const QRectF& newRect, const QRectF& bounds) {
    // QRectF::united() skips empty rectangles; a 0 × 0 start still marks its point.
    const qreal left = std::min(oldRect.left(), newRect.left());
    const qreal bottom = std::min(oldRect.top(), newRect.top());
    const qreal right = std::max(oldRect.left() + oldRect.width(), newRect.left() + newRect.width());
    const qreal top = std::max(oldRect.top() + oldRect.height(), newRect.top() + newRect.height());
    const QRectF grown = QRectF(left, bottom, right - left, top - bottom)
                             .adjusted(-kDirtyMargin, -kDirtyMargin, kDirtyMargin, kDirtyMargin);
    // The labels hang below and right of the rectangle (y up: below is a smaller y).
    return grown.adjusted(0, -kLabelReach, kLabelReach, 0).intersected(bounds);
}

QRectF TRCropView::labelsArea(const QRectF& selection) const {
    const QFontMetricsF metrics(labelFont());
    const qreal widthLabel = metrics.horizontalAdvance(sizeLabelText(selection.width()));
    const qreal heightLabel = metrics.horizontalAdvance(sizeLabelText(selection.height()));
    const LabelOrigins origins = labelOrigins(selection, width(), widthLabel, heightLabel);
    const QRectF widthBox(origins.width, QSizeF(widthLabel, metrics.height()));
    const QRectF heightBox(origins.height, QSizeF(heightLabel, metrics.height()));
    const qreal reach = kLabelShadowReach + kLabelShadowOffset;
    return widthBox.united(heightBox).adjusted(-reach, -reach, reach, reach);
}

void TRCropView::setAreasAbove(std::vector<QRectF> areas) {
    areasAbove_ = std::move(areas);
    keepHolderClear();
}

QRectF TRCropView::clearPlace(const QRectF& holder, const QRectF& bounds, const std::vector<QRectF>& keepClear) {
    const auto coversNone = [&](const QRectF& frame) {
        return std::none_of(keepClear.begin(), keepClear.end(),
                            [&](const QRectF& area) { return area.intersects(frame); });
    };
    if (coversNone(holder)) {
        return holder;
    }
    for (const QRectF& area : keepClear) {
        if (!area.intersects(holder)) continue;
        // y up: below is a smaller y.
        const qreal below = area.y() - kHolderClearance - holder.height();
        const qreal above = area.y() + area.height() + kHolderClearance;
        for (const qreal y : {below, above}) {
            const QRectF moved(QPointF(holder.x(), y), holder.size());
            if (bounds.contains(moved) && coversNone(moved)) {
                return moved;
            }
        }
    }
    return holder;
}

void TRCropView::keepHolderClear() {
    auto* holder = recordingControllerView_.data();
    if (!holder || holder->parentWidget() != this) {
        return;
    }
    std::vector<QRectF> keepClear = areasAbove_;
    if (dragging_) {
        keepClear.push_back(labelsArea(spannedRect()));
    }
    const qreal h = height();
    const QRectF frame = plat::ui::flipped(QRectF(holder->geometry()), h);
    const QRectF placed = clearPlace(frame, QRectF(0, 0, width(), h), keepClear);
    if (placed != frame) {
        holder->setGeometry(plat::ui::toWidgetRect(plat::ui::flipped(placed, h)));
    }
}

QPointF TRCropView::viewPoint(const QMouseEvent* event) const {
    // A drag that leaves the screen keeps going at its edge: only this screen can be recorded.
    const QPointF point = plat::ui::flipped(event->position(), height());
    return {std::clamp(point.x(), 0.0, qreal(width())), std::clamp(point.y(), 0.0, qreal(height()))};
}

QRectF TRCropView::spannedRect() const {
    return {std::min(startPoint_.x(), endPoint_.x()), std::min(startPoint_.y(), endPoint_.y()),
            std::abs(endPoint_.x() - startPoint_.x()), std::abs(endPoint_.y() - startPoint_.y())};
}

void TRCropView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::RightButton) {
        if (delegate_) delegate_->cropViewDidCancelDragging(*this);
        return;
    }
    if (event->button() != Qt::LeftButton || dragging_) {
        return;
    }
    startPoint_ = endPoint_ = viewPoint(event);
    dragging_ = true;
    update();
}

void TRCropView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!dragging_) {
        return;
    }
    endPoint_ = viewPoint(event);
    updateView();
    keepHolderClear();
    if (delegate_) delegate_->cropViewDraggingRect(*this, selectedRect_);
}

void TRCropView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton || !dragging_) {
        return;
    }
    dragging_ = false;
    endPoint_ = viewPoint(event);
    updateView();
    if (delegate_) delegate_->cropViewDidFinishDraggingRect(*this, selectedRect_);
}

void TRCropView::updateView() {
    const QRectF previous = std::exchange(selectedRect_, spannedRect());
    const QRectF dirty = dirtyRect(previous, selectedRect_, QRectF(0, 0, width(), height()));
    if (!dirty.isEmpty()) update(plat::ui::toWidgetRect(plat::ui::flipped(dirty, height())));
}

void TRCropView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const qreal h = height();
    const QRectF selection = spannedRect();
    const QRect border = plat::ui::toWidgetRect(
        plat::ui::flipped(selection.adjusted(-kBorderWidth, -kBorderWidth, kBorderWidth, kBorderWidth), h));
    const QRect hole = plat::ui::toWidgetRect(plat::ui::flipped(selection, h));
    // The selection is left unpainted rather than cleared: what the window shows below its views
    // (the screen, or its picture without a compositing manager) shows through undimmed.
    painter.setClipRegion(dragging_ ? event->region() - border : event->region());
    painter.fillRect(rect(), kDimColor);
    if (!dragging_) {
        return;
    }
    painter.setClipRegion(event->region() & (QRegion(border) - hole));
    painter.fillRect(border, Qt::white);
    painter.setClipRegion(event->region());

    const QFont font = labelFont();
    const QFontMetricsF metrics(font);
    const QString widthText = sizeLabelText(selection.width());
    const QString heightText = sizeLabelText(selection.height());
    const LabelOrigins origins =
        labelOrigins(selection, width(), metrics.horizontalAdvance(widthText), metrics.horizontalAdvance(heightText));
    painter.setFont(font);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The halo stays out of the selection, which shows the screen as it will be recorded.
    painter.setClipRegion(event->region() - hole);
    const qreal ratio = devicePixelRatioF();
    const auto drawLabel = [&](const QString& text, const QPointF& lowerLeft) {
        // The lower-left corner of the text's box, y up; the baseline lies the descent above it.
        const QPointF baseline(lowerLeft.x(), h - lowerLeft.y() - metrics.descent());
        painter.drawImage(
            baseline + QPointF(kLabelShadowOffset - kLabelShadowReach, -metrics.ascent() - kLabelShadowReach),
            labelShadow(text, font, metrics, ratio));
        painter.setPen(Qt::white);
        painter.drawText(baseline, text);
    };
    drawLabel(widthText, origins.width);
    drawLabel(heightText, origins.height);
}

}  // namespace tarvo::video
