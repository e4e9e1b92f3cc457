#include "video/controls/StudioOverlay.h"

#include <QPaintEvent>
#include <QPainter>

namespace tarvo::video {

namespace {

// Black at 45 % over the whole screen.
class DimView final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.fillRect(event->rect(), QColor::fromRgbF(0, 0, 0, 0.45f));
    }
};

}  // namespace

// No frame editor is made, so no frame is ever shown.
QRectF DimOnlyStudioViews::defaultSelectionRect(const QRectF& bounds) const { return bounds; }

StudioOverlay* DimOnlyStudioViews::makeOverlay(const QRectF&, const QRectF&, qreal) { return nullptr; }

QWidget* DimOnlyStudioViews::makeDimView(const QRectF& frame) {
    auto* view = new DimView();
    view->resize(frame.size().toSize());
    return view;
}

}  // namespace tarvo::video
