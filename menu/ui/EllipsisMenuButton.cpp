/*
 * Draws a small button entirely by hand and opens its menu as soon as it is pressed. Entering and
 * leaving only ask for a repaint, and the paint step then picks the fill from where the pointer is
 * at that moment, so no hover flag is stored.
 */
#include "menu/ui/EllipsisMenuButton.h"

#include "menu/ui/Artwork.h"
#include "menu/ui/MenuColors.h"

#include <QPainter>

namespace tarvo::menu {
namespace {

constexpr qreal kCornerRadius = 3;  // points
constexpr int kSymbolSide = 16;     // points

}  // namespace

EllipsisMenuButton::EllipsisMenuButton(QWidget* parent) : QToolButton(parent) {
    setFixedSize(kSide, kSide);
    setPopupMode(QToolButton::InstantPopup);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::ArrowCursor);
    setFocusPolicy(Qt::NoFocus);
}

// The base class's painting is not called, so the style adds no frame or menu arrow.
void EllipsisMenuButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(underMouse() ? colors::accent(palette()) : colors::kTextColor);
    painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    const QSize symbol(kSymbolSide, kSymbolSide);
    const QPixmap pixmap =
        renderArtwork(ArtworkKind::symbol, QStringLiteral("ellipsis"), symbol, devicePixelRatioF(), QColor(Qt::white));
    // The target rectangle is in points, so a pixmap with more pixels still covers 16 by 16: the
    // offset is (24 - 16) / 2 = 4 on each axis.
    painter.drawPixmap(QRect(QPoint((width() - symbol.width()) / 2, (height() - symbol.height()) / 2), symbol), pixmap);
}

void EllipsisMenuButton::enterEvent(QEnterEvent* event) {
    QToolButton::enterEvent(event);
    update();
}

void EllipsisMenuButton::leaveEvent(QEvent* event) {
    QToolButton::leaveEvent(event);
    update();
}

}  // namespace tarvo::menu
