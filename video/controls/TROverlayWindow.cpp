#include "video/controls/TROverlayWindow.h"

#include "platform/ui/ScreenGeometry.h"

#include <QKeyEvent>

namespace {

QRect widgetFrame(const QRectF& globalFrame) {
    return plat::ui::toWidgetRect(plat::ui::ScreenSpace::current().qtFromGlobal(globalFrame));
}

}  // namespace

TROverlayWindow::TROverlayWindow(const QRectF& frame, bool hasShadow) : OverlayWindow(widgetFrame(frame), hasShadow) {
    setAcceptsMouseEvents(true);
    setLevel(plat::ui::window_level::overlay);
}

QRectF TROverlayWindow::frameRect() const { return plat::ui::ScreenSpace::current().globalFromQt(QRectF(frame())); }

QRectF TROverlayWindow::convertRectToScreen(const QRectF& rect) const { return rect.translated(frameRect().topLeft()); }

QRectF TROverlayWindow::convertRectFromScreen(const QRectF& rect) const {
    return rect.translated(-frameRect().topLeft());
}

void TROverlayWindow::keyPressEvent(QKeyEvent* event) { event->accept(); }
