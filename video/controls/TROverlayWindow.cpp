/*
 * Places a borderless window from a frame in global coordinates and turns its key presses into
 * in-process notifications. Frames pass through the current ScreenSpace, on the way in by
 * widgetFrame() and on the way out by frameRect(), which the two rectangle conversions build on. A
 * key goes through keyCode() first; one without a code is swallowed and nothing is posted.
 */
#include "video/controls/TROverlayWindow.h"

#include "platform/core/NotificationCenter.h"
#include "platform/ui/ScreenGeometry.h"

#include <QKeyEvent>

#include <any>

namespace {

QRect widgetFrame(const QRectF& globalFrame) {
    return plat::ui::toWidgetRect(plat::ui::ScreenSpace::current().qtFromGlobal(globalFrame));
}

}  // namespace

const QString TROverlayWindow::didPressSpaceNotification = QStringLiteral("TROverlayWindowDidPressSpaceNotification");
const QString TROverlayWindow::didPressEscapeNotification = QStringLiteral("TROverlayWindowDidPressEscapeNotification");
const QString TROverlayWindow::didPressArrowKeyNotification =
    QStringLiteral("TROverlayWindowDidPressArrowKeyNotification");
const QString TROverlayWindow::arrowKeyCodeKey = QStringLiteral("TROverlayWindowArrowKeyCodeKey");

std::optional<std::uint16_t> TROverlayWindow::keyCode(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Space:
            return space;
        case Qt::Key_Escape:
            return escape;
        case Qt::Key_Left:
            return leftArrow;
        case Qt::Key_Right:
            return rightArrow;
        case Qt::Key_Down:
            return downArrow;
        case Qt::Key_Up:
            return upArrow;
        default:
            return std::nullopt;
    }
}

TROverlayWindow::TROverlayWindow(const QRectF& frame, bool hasShadow) : OverlayWindow(widgetFrame(frame), hasShadow) {
    setAcceptsMouseEvents(true);
    setLevel(plat::ui::window_level::overlay);
}

QRectF TROverlayWindow::frameRect() const { return plat::ui::ScreenSpace::current().globalFromQt(QRectF(frame())); }

// topLeft() is the rectangle's x and y, which with y up is the bottom-left corner. For a window
// frame at (100, 200), a rectangle at (10, 20) moves to (110, 220); its size stays.
QRectF TROverlayWindow::convertRectToScreen(const QRectF& rect) const { return rect.translated(frameRect().topLeft()); }

QRectF TROverlayWindow::convertRectFromScreen(const QRectF& rect) const {
    return rect.translated(-frameRect().topLeft());
}

void TROverlayWindow::keyPressEvent(QKeyEvent* event) {
    // Accepted either way, so that the key goes no further.
    event->accept();
    const auto code = keyCode(event->key());
    if (!code) {
        return;
    }
    KeyNotification notification{this, {}};
    QString name;
    switch (*code) {
        case space:
            name = didPressSpaceNotification;
            break;
        case escape:
            name = didPressEscapeNotification;
            break;
        // Only the four arrows get here, since keyCode() gives no code but space, escape and
        // theirs. A key added there would be announced as an arrow unless it gets a case of its
        // own.
        default:
            name = didPressArrowKeyNotification;
            notification.userInfo.insert(arrowKeyCodeKey, QVariant::fromValue<std::uint16_t>(*code));
            break;
    }
    plat::NotificationCenter::defaultCenter().post(name, std::any(notification));
}
