/*
 * Draws the control bar's image buttons and turns mouse events into clicks. ControlButton tracks
 * the press and the pointer and calls the hooks pressed, released and pointerEntered, through
 * which the derived buttons change their background or image opacity. Painting puts the background
 * first and the current image over it. CyclingImageButton adds a timer that steps through a list
 * of images.
 */
#include "video/controls/ControlButtons.h"

#include "video/controls/ControlImages.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <utility>

namespace tarvo::video {

ControlButton::ControlButton(int side, QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
    setMouseTracking(true);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_Hover);
}

void ControlButton::setImage(const QString& name) { showImage(name); }

void ControlButton::showImage(const QString& name) {
    // Setting the same name again costs no repaint, which matters for callers that repeat it, such
    // as the cycling timer with a single icon.
    if (shownImage_ != name) {
        shownImage_ = name;
        update();
    }
}

void ControlButton::setImageOpacity(qreal opacity) {
    imageOpacity_ = opacity;
    update();
}

void ControlButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawBackground(painter);
    const QPixmap pixmap = controlImage(shownImage_, size(), devicePixelRatioF());
    if (!pixmap.isNull()) {
        // Set after the background is drawn, so only the image is dimmed.
        painter.setOpacity(isEnabled() ? imageOpacity_ : disabledImageOpacity());
        painter.drawPixmap(0, 0, pixmap);
    }
}

void ControlButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // An ignored event goes on to the parent widget, so other mouse buttons still work there.
        event->ignore();
        return;
    }
    // Disabled widgets get no presses, so this one is enabled.
    pressedInside_ = true;
    pressed();
}

void ControlButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressedInside_) {
        event->ignore();
        return;
    }
    pressedInside_ = false;
    // The pressed look is undone before clicked is emitted, and also when the release lands
    // outside and no click follows.
    released();
    // While the button is held Qt keeps sending it the pointer's events even outside it, so the
    // release position (not the hover state) says where the press ended.
    if (isEnabled() && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

void ControlButton::enterEvent(QEnterEvent*) {
    mouseEnter_ = true;
    pointerEntered(true);
}

void ControlButton::leaveEvent(QEvent*) {
    mouseEnter_ = false;
    pointerEntered(false);
}

// Keeps the look in step with the enabled state. mouseEnter_ is left alone on disabling, so a
// button enabled again under the pointer lights up without a new enter event.
void ControlButton::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        // A button disabled while held or lit gets no release or leave to undo that.
        if (std::exchange(pressedInside_, false)) {
            released();
        }
        pointerEntered(false);
    } else if (event->type() == QEvent::EnabledChange && mouseEnter_) {
        pointerEntered(true);
    }
}

CircleButton::CircleButton(QWidget* parent) : ControlButton(kSide, parent) {}

void CircleButton::drawBackground(QPainter& painter) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(backgroundColor_);
    painter.drawEllipse(QRectF(rect()));
}

void CircleButton::pressed() {
    backgroundColor_ = kActiveBackgroundColor;
    update();
}

void CircleButton::released() {
    backgroundColor_ = kDefaultBackgroundColor;
    update();
}

CyclingImageButton::CyclingImageButton(int side, QWidget* parent) : ControlButton(side, parent) {
    timer_.setInterval(kCycleInterval);
    connect(&timer_, &QTimer::timeout, this, &CyclingImageButton::nextIcon);
    // Runs from construction on; with an empty list a tick does nothing, so setImages need not
    // start it.
    timer_.start();
}

void CyclingImageButton::setImage(const QString& name) {
    // Without this the next tick would replace the fixed image with one from the old list.
    icons_.clear();
    showImage(name);
}

void CyclingImageButton::setImages(const QStringList& names) {
    showImage(names.isEmpty() ? QString() : names.front());
    icons_ = names;
}

void CyclingImageButton::nextIcon() {
    if (icons_.isEmpty()) {
        return;
    }
    // Three icons go 0, 1, 2, 0. An index beyond a newly set shorter list also wraps to 0, which
    // keeps the lookup in range.
    iconIdx_ = iconIdx_ + 1 < icons_.size() ? iconIdx_ + 1 : 0;
    showImage(icons_.at(iconIdx_));
}

// Feedback here is the image's opacity; released puts it back to full, also when the button is
// disabled while held.
void CyclingImageButton::pressed() { setImageOpacity(kPressedImageOpacity); }

void CyclingImageButton::released() { setImageOpacity(1.0); }

ControllerButton::ControllerButton(QWidget* parent) : CyclingImageButton(kSide, parent) {}

void ControllerButton::drawBackground(QPainter& painter) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(backgroundColor_);
    painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
}

// changeEvent calls this too, so the colour follows enabling and disabling as well as the pointer.
void ControllerButton::pointerEntered(bool inside) {
    // Only an enabled toggle lights up; a disabled one is always unlit.
    backgroundColor_ = inside && isEnabled() ? kActiveBackgroundColor : kDefaultBackgroundColor;
    update();
}

ShowMenuButton::ShowMenuButton(QWidget* parent) : CyclingImageButton(kSide, parent) {}

}  // namespace tarvo::video
