/*
 * Keeps one frame rectangle, y up, and turns pointer drags, arrow nudges, size fields and ratio
 * choices into candidates for it. applySelection() quantizes and clamps a candidate, then
 * selectionStored() lays out the child widgets, refreshes the fields, repaints and calls the
 * delegate last. Rectangles are flipped where they meet Qt widgets, mouse events or the painter.
 * The size fields and the ratio popup call back into the view, so it has to outlive them. A field
 * counts as edited while it is its window's focus widget, so a commit comes before the focus
 * change and the refresh of the fields after it.
 */
#include "video/selection/StudioOverlayView.h"

#include "platform/ui/OverlayWindow.h"
#include "platform/ui/ScreenGeometry.h"
#include "video/selection/StudioGeometry.h"

#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <climits>
#include <cmath>

namespace tarvo::video {

namespace {

constexpr int kFieldFontPixels = 13;
constexpr int kPopupFontPixels = 11;
// How many points an Up or Down in a size field steps, with and without Shift.
constexpr int kFieldStep = 1;
constexpr int kFieldShiftStep = 10;
// How many times an arrow key's step Shift moves the frame.
constexpr qreal kNudgeShiftFactor = 10;

// The ratio popup: its list grabs the keyboard while open and lets it go when it closes, so the
// frame's window takes the keyboard back then.
class RatioPopup final : public QComboBox {
public:
    RatioPopup(StudioOverlayView& owner) : QComboBox(&owner), owner_(owner) {}
    void hidePopup() override {
        // The list closes first, so its keyboard grab is gone by the time the window asks for the
        // keyboard.
        QComboBox::hidePopup();
        owner_.takeKeyboard();
    }

private:
    StudioOverlayView& owner_;
};

QFont pixelFont(int pixels, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

}  // namespace

StudioDimensionField::StudioDimensionField(StudioOverlayView& owner, qreal minSelectionSize)
    : QLineEdit(&owner), owner_(owner), minimum_(studio::wholePoints(minSelectionSize)) {
    setFont(pixelFont(kFieldFontPixels));
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A number below the minimum can still be typed on the way to a larger one: with a minimum of
    // 80, "1" is merely intermediate, while "120" is acceptable.
    setValidator(new QIntValidator(minimum_, INT_MAX, this));
    // Accepted values only: a text the validator does not accept is never committed.
    connect(this, &QLineEdit::editingFinished, this, [this] { owner_.applyDimensionField(this); });
}

void StudioDimensionField::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Handing the keyboard back to the frame ends the editing and commits.
            if (hasAcceptableInput()) owner_.applyDimensionField(this);
            owner_.setFocus(Qt::OtherFocusReason);
            // With the focus moved, this field no longer counts as edited, so a refused text or a
            // value changed by clamping gives way to the frame's size. The explicit call matters
            // because an overlay window Qt does not count as active may deliver no focus-out
            // event.
            owner_.updateDimensionFields();
            event->accept();
            return;
        case Qt::Key_Up:
        case Qt::Key_Down: {
            const int step = (event->modifiers() & Qt::ShiftModifier) ? kFieldShiftStep : kFieldStep;
            bool ok = false;
            const qint64 current = text().toLongLong(&ok);
            // 64-bit arithmetic lets a step up from INT_MAX be clamped instead of overflowing.
            // With a minimum of 80, Shift+Down on 85 gives 75 and is raised to 80; a text that is
            // not a number steps from the minimum.
            const qint64 next = std::clamp<qint64>(
                (ok ? current : minimum_) + (event->key() == Qt::Key_Up ? step : -step), minimum_, INT_MAX);
            setText(QString::number(next));
            // The field stays the focus widget during this commit, so updateDimensionFields()
            // passes over it and the stepped text is not rewritten under the user.
            owner_.applyDimensionField(this);
            event->accept();
            return;
        }
        default:
            QLineEdit::keyPressEvent(event);
    }
}

void StudioDimensionField::mousePressEvent(QMouseEvent* event) {
    // Commits the other size field if it still counts as edited. This one is excepted, so a click
    // inside a half-typed number does not commit it.
    owner_.commitEditing(this);
    owner_.takeKeyboard();
    QLineEdit::mousePressEvent(event);
}

void StudioDimensionField::focusOutEvent(QFocusEvent* event) {
    // The base class goes first because it emits editingFinished, which commits an accepted text.
    // If just the window is deactivated, the field remains its focus widget and keeps its text.
    QLineEdit::focusOutEvent(event);
    // A text the validator refused gives way to the frame's size again.
    owner_.updateDimensionFields();
}

// The starting frame is quantized but not clamped, so the caller has to pass one that fits the
// view and the minimum. Members are initialized in declaration order: selectionRect_ must stay
// declared before quantizeSelection_, or it would be built with a quantizer that was already moved
// from.
StudioOverlayView::StudioOverlayView(const QRectF& frame, const QRectF& selectionRect, qreal minSelectionSize,
                                     Quantizer quantizeSelection, QWidget* parent)
    : StudioOverlay(parent),
      selectionRect_(quantizeSelection ? quantizeSelection(selectionRect) : selectionRect),
      minSelectionSize_(minSelectionSize),
      quantizeSelection_(std::move(quantizeSelection)) {
    // The size has to be set before the controls are laid out, since bounds() and the flipping
    // read it.
    resize(frame.size().toSize());
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves with no button held would not arrive and the cursor could not follow
    // the handles.
    setMouseTracking(true);

    widthField_ = new StudioDimensionField(*this, minSelectionSize_);
    dimensionSeparator_ = new QLabel(QStringLiteral("\u00D7"), this);
    dimensionSeparator_->setFont(pixelFont(kFieldFontPixels, QFont::Medium));
    dimensionSeparator_->setAlignment(Qt::AlignCenter);
    dimensionSeparator_->setStyleSheet(QStringLiteral("QLabel { color: white; background: transparent; }"));
    heightField_ = new StudioDimensionField(*this, minSelectionSize_);

    aspectRatioPopup_ = new RatioPopup(*this);
    aspectRatioPopup_->setFont(pixelFont(kPopupFontPixels));
    // Rows are added in table order because aspectRatioSelected() uses the popup's index as an
    // index into the same table.
    for (const StudioAspectRatio& row : studioAspectRatios()) {
        aspectRatioPopup_->addItem(row.label());
    }
    // The first row has to be the free ratio to agree with aspectRatio_, which starts as free().
    aspectRatioPopup_->setCurrentIndex(0);
    // White with round corners, the up-and-down arrows at its right end; the text fits the 17-point
    // height.
    aspectRatioPopup_->setStyleSheet(QStringLiteral(
        "QComboBox { background: white; color: black; border: none; border-radius: 5px; padding: 0 2px 0 6px; }"
        "QComboBox::drop-down { border: none; width: 14px; }"
        "QComboBox::down-arrow { image: url(:/tarvo/images/popup_arrows.svg); width: 8px; height: 12px; }"));
    // activated is emitted for a user's choice and not by setCurrentIndex(), so setting the row in
    // aspectRatioSelected() does not call it again.
    connect(aspectRatioPopup_, &QComboBox::activated, this, &StudioOverlayView::aspectRatioSelected);

    setTabOrder(widthField_, heightField_);
    setTabOrder(heightField_, aspectRatioPopup_);

    updateDimensionFields();
    layoutDimensionControls();
}

StudioOverlayView::~StudioOverlayView() {
    // The fields and the ratio list go first: a field holding the focus would otherwise be told it
    // lost it, and ask this view for its size, and the list hidden with its window would hand the
    // keyboard back to this view, while the view is being taken apart.
    delete widthField_;
    delete heightField_;
    delete aspectRatioPopup_;
}

QRectF StudioOverlayView::defaultSelectionRect(const QRectF& bounds) { return studio::defaultSelectionRect(bounds); }

QRectF StudioOverlayView::bounds() const { return QRectF(0, 0, width(), height()); }

QPointF StudioOverlayView::viewPoint(const QPointF& widgetPoint) const {
    return plat::ui::flipped(widgetPoint, height());
}

// A flipped rectangle's widget y comes from its upper edge: in a view 1000 points high, a
// rectangle at y 100 with height 50 lands at 1000 - 100 - 50 = 850.
void StudioOverlayView::placeInWidget(QWidget* widget, const QRectF& viewRect) const {
    widget->setGeometry(plat::ui::toWidgetRect(plat::ui::flipped(viewRect, height())));
}

void StudioOverlayView::attachControllerView(QWidget* view) {
    if (!view) return;
    controllerView_ = view;
    // Changing the parent hides a widget, hence the show() below. From here the view is a child
    // and would be deleted with the overlay, so it has to be detached first if it is to live on.
    view->setParent(this);
    view->raise();
    view->show();
    layoutControllerView();
}

QWidget* StudioOverlayView::detachControllerView() {
    // The QPointer is null if the hosted view was deleted meanwhile, and null is then returned.
    QWidget* view = controllerView_;
    controllerView_ = nullptr;
    if (view) {
        view->hide();
        view->setParent(nullptr);
    }
    return view;
}

void StudioOverlayView::nudgeSelection(qreal dx, qreal dy) {
    // Shift is read from the application's keyboard state because the caller passes no event. A
    // step of 1 becomes 10 with Shift, and applySelection() then keeps the frame on the screen.
    const qreal factor = (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) ? kNudgeShiftFactor : 1;
    applySelection(selectionRect_.translated(dx * factor, dy * factor));
}

void StudioOverlayView::setSelectionRect(const QRectF& rect) {
    selectionRect_ = rect;
    selectionStored();
}

void StudioOverlayView::setHidesDecorations(bool hides) {
    if (hides == hidesDecorations_) return;
    hidesDecorations_ = hides;
    // Layout and field updates go on while the controls are hidden, so they reappear in the right
    // place with the current size.
    for (QWidget* control : {static_cast<QWidget*>(widthField_), static_cast<QWidget*>(heightField_),
                             static_cast<QWidget*>(dimensionSeparator_), static_cast<QWidget*>(aspectRatioPopup_)}) {
        control->setVisible(!hides);
    }
    update();
}

void StudioOverlayView::setSelectionLocked(bool locked) {
    if (locked == isSelectionLocked_) return;
    isSelectionLocked_ = locked;
    update();
    // The cursor regions depend on the lock, so the shape is redone at once for a pointer resting
    // on a handle. A drag under way keeps the mode it got at the press.
    updateCursor();
}

void StudioOverlayView::applySelection(const QRectF& rect, const QPointF& anchor) {
    // Quantizing comes before clamping, so the bounds and the minimum have the last word even if
    // that takes the frame off the quantizer's steps.
    const QRectF quantized = quantizeSelection_ ? quantizeSelection_(rect) : rect;
    selectionRect_ = studio::clampToBounds(quantized, bounds(), aspectRatio_.ratio(), minSelectionSize_, anchor);
    selectionStored();
}

void StudioOverlayView::selectionStored() {
    layoutControllerView();
    layoutDimensionControls();
    updateDimensionFields();
    update();
    updateCursor();
    // The delegate comes last, when the fields, layout and frame agree. It is called even if the
    // stored rectangle equals the old one, and a delegate that sets the frame from here re-enters
    // this method.
    if (delegate_) delegate_->selectionDidChange(*this, selectionRect_);
}

void StudioOverlayView::aspectRatioSelected(int index) {
    const auto& rows = studioAspectRatios();
    if (index < 0 || index >= static_cast<int>(rows.size())) return;
    const StudioAspectRatio& chosen = rows[static_cast<std::size_t>(index)];
    if (chosen == aspectRatio_) return;
    // Stored before applySelection(), which reads the ratio from this member when it clamps.
    aspectRatio_ = chosen;
    aspectRatioPopup_->setCurrentIndex(aspectRatioPopup_->findText(chosen.label()));
    if (const auto ratio = chosen.ratio()) {
        applySelection(studio::withRatio(selectionRect_, *ratio, minSelectionSize_, bounds()));
    }
}

void StudioOverlayView::applyDimensionField(QLineEdit* field) {
    if (field != widthField_ && field != heightField_) return;
    bool ok = false;
    const qint64 typed = field->text().toLongLong(&ok);
    if (!ok) return;
    // setText() does not enforce the validator, so the floor is applied here too: with a minimum
    // of 80, "50" is committed as 80. An empty text has already returned above and leaves the
    // frame alone.
    const qreal value = std::max<qreal>(studio::wholePoints(minSelectionSize_), qreal(typed));
    if (field == widthField_) {
        applySelection(studio::withWidth(selectionRect_, value, aspectRatio_.ratio(), minSelectionSize_, bounds()));
    } else {
        applySelection(studio::withHeight(selectionRect_, value, aspectRatio_.ratio(), minSelectionSize_));
    }
}

bool StudioOverlayView::isEditing(const QLineEdit* field) const {
    // The window's focus widget rather than hasFocus(): the window manager never activates an
    // overlay window, so Qt may not count it active while it holds the keyboard.
    return window()->focusWidget() == field;
}

void StudioOverlayView::commitEditing(const QLineEdit* except) {
    for (QLineEdit* field : {widthField_, heightField_}) {
        // A window has one focus widget, so at most one field is committed. A refused text is left
        // for the next updateDimensionFields() after the focus has moved.
        if (field != except && isEditing(field) && field->hasAcceptableInput()) applyDimensionField(field);
    }
}

void StudioOverlayView::updateDimensionFields() {
    if (!isEditing(widthField_)) widthField_->setText(QString::number(studio::wholePoints(selectionRect_.width())));
    if (!isEditing(heightField_)) heightField_->setText(QString::number(studio::wholePoints(selectionRect_.height())));
}

void StudioOverlayView::layoutControllerView() {
    if (!controllerView_) return;
    // The place depends on the hosted view's current size, so a bar that resizes itself is placed
    // anew when the next frame is stored.
    placeInWidget(controllerView_, studio::controlBarFrame(controllerView_->size(), selectionRect_, bounds()));
}

void StudioOverlayView::layoutDimensionControls() {
    const auto row = studio::dimensionControls(dimensionSeparator_->sizeHint(), selectionRect_, bounds());
    placeInWidget(widthField_, row.widthField);
    placeInWidget(dimensionSeparator_, row.separator);
    placeInWidget(heightField_, row.heightField);
    placeInWidget(aspectRatioPopup_, row.popup);
}

void StudioOverlayView::updateCursor() { updateCursor(viewPoint(mapFromGlobal(QCursor::pos()))); }

void StudioOverlayView::updateCursor(const QPointF& point) {
    // The first region containing the point wins, so where regions overlap their order decides the
    // shape.
    for (const auto& region : studio::cursorRegions(selectionRect_, isSelectionLocked_)) {
        if (region.rect.contains(point)) {
            setCursor(region.shape);
            return;
        }
    }
    setCursor(Qt::ArrowCursor);
}

void StudioOverlayView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRectF frame = plat::ui::flipped(selectionRect_, height());
    // The frame is left unpainted rather than cleared: what the window shows below its views (the
    // live screen, or its frozen picture without a compositing manager) shows there undimmed.
    painter.setClipRegion(event->region() - QRegion(plat::ui::toWidgetRect(frame)));
    painter.fillRect(rect(), kDimColor);
    // The outline lies inside the frame, which the dimming clip left out, so the clip goes back to
    // the whole dirty region.
    painter.setClipRegion(event->region());
    if (hidesDecorations_) return;

    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, isSelectionLocked_ ? 0.5f : 1.0f), 1));
    painter.setBrush(Qt::NoBrush);
    // The half-point inset keeps the one-point line within the frame: for x from 100 to 300 it
    // runs at 100.5 and 299.5, covering 100 to 101 and 299 to 300.
    painter.drawRect(frame.adjusted(0.5, 0.5, -0.5, -0.5));
    for (const auto& handle : studio::handleRects(selectionRect_)) {
        if (isSelectionLocked_) break;
        const QRectF square = plat::ui::flipped(handle.rect, height());
        painter.fillRect(square, Qt::white);
        painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.6f), 1));
        painter.drawRect(square.adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

void StudioOverlayView::takeKeyboard() {
    // Each screen's overlay window was made key in turn, so the keyboard may lie with another
    // screen's; a click here brings it to this one, where the fields are.
    if (auto* overlay = qobject_cast<plat::ui::OverlayWindow*>(window())) overlay->makeKey();
}

void StudioOverlayView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    takeKeyboard();
    // A press on the frame takes the keyboard back from a size field, which commits it.
    commitEditing();
    // Has to follow commitEditing(), which finds the edited field through the focus widget that
    // this call replaces.
    setFocus(Qt::MouseFocusReason);
    updateDimensionFields();
    if (event->button() != Qt::LeftButton) return;
    const QPointF point = viewPoint(event->position());
    // A press the bar does not accept is passed on to its parent, this view; it must not start a
    // drag of the frame behind the bar.
    if (controllerView_ && controllerView_->isVisible() &&
        plat::ui::flipped(QRectF(controllerView_->geometry()), height()).contains(point)) {
        return;
    }
    dragMode_ = studio::dragModeAt(selectionRect_, isSelectionLocked_, point);
    // Moves are computed from the press point and the frame at that time, so quantizing and
    // clamping do not add up. For a frame at x 100, dragging 30 and on to 50 gives 150, not 180.
    dragStartPoint_ = point;
    dragStartRect_ = selectionRect_;
}

void StudioOverlayView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    const QPointF point = viewPoint(event->position());
    // The button state is checked as well, so if a release was missed, later moves update the
    // cursor instead of dragging on.
    if (dragMode_ == StudioDragMode::none || !(event->buttons() & Qt::LeftButton)) {
        updateCursor(point);
        return;
    }
    const QRectF raw = studio::draggedFrame(dragMode_, dragStartRect_, point - dragStartPoint_);
    QRectF frame;
    if (const auto ratio = aspectRatio_.ratio()) {
        frame = studio::constrainToAspectRatio(raw, dragMode_, *ratio, dragStartRect_, minSelectionSize_, bounds());
    } else {
        frame = studio::withFreeMinimum(raw, dragMode_, dragStartRect_, minSelectionSize_);
    }
    // The anchor comes from the drag mode, so when clamping scales a ratio-locked frame, the fixed
    // point suits the handle being pulled.
    applySelection(frame, studio::dragAnchor(dragMode_));
}

void StudioOverlayView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    // The last move has already stored the frame, so ending the drag commits nothing, and the
    // release of whichever button ends it.
    dragMode_ = StudioDragMode::none;
    updateCursor(viewPoint(event->position()));
}

void StudioDimOverlayView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), StudioOverlayView::kDimColor);
}

QRectF StudioOverlayViews::defaultSelectionRect(const QRectF& bounds) const {
    return StudioOverlayView::defaultSelectionRect(bounds);
}

StudioOverlay* StudioOverlayViews::makeOverlay(const QRectF& frame, const QRectF& selectionRect,
                                               qreal minSelectionSize) {
    // The view has no parent, so the caller owns it until giving it one. Just the size of `frame`
    // is used, placing it is up to the caller, and no quantizer is set.
    return new StudioOverlayView(frame, selectionRect, minSelectionSize);
}

QWidget* StudioOverlayViews::makeDimView(const QRectF& frame) {
    auto* view = new StudioDimOverlayView();
    view->resize(frame.size().toSize());
    return view;
}

}  // namespace tarvo::video
