#pragma once

#include "video/selection/StudioAspectRatio.h"
#include "video/selection/StudioDragMode.h"
#include "video/selection/StudioOverlay.h"

#include <QColor>
#include <QLineEdit>
#include <QPointer>
#include <QRectF>

#include <functional>

class QComboBox;
class QLabel;

namespace tarvo::video {

class StudioOverlayView;

// A size field of the studio frame: whole numbers from the minimum up, right-aligned. Return
// commits and hands the keyboard back to the frame; Up and Down step the value by one (ten with
// Shift) and commit at once while the field stays in editing.
class StudioDimensionField final : public QLineEdit {
    Q_OBJECT
public:
    StudioDimensionField(StudioOverlayView& owner, qreal minSelectionSize);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    StudioOverlayView& owner_;
    int minimum_;
};

// The studio frame editor on the screen under the pointer: the screen dimmed at 45 % but for the
// frame, which shows live; a one-point white outline with eight handles; the frame moved by a drag
// inside it, sized by its handles, by its width and height fields and by the arrow keys, optionally
// locked to a ratio chosen in the popup. The control bar's view sits beside the frame while studio
// mode is shown. The frame never leaves the screen and never gets smaller than the minimum; with a
// ratio locked, keeping it on the screen scales both sides alike, so the area recorded has the
// ratio shown.
//
// Coordinates are the view's own, in points, y up from its bottom-left corner; the view is as large
// as its screen. Main thread only.
class StudioOverlayView final : public StudioOverlay {
    Q_OBJECT
public:
    using Quantizer = std::function<QRectF(const QRectF&)>;

    static constexpr qreal kDefaultMinSelectionSize = StudioViewFactory::kDefaultMinSelectionSize;
    static inline const QColor kDimColor = QColor::fromRgbF(0, 0, 0, 0.45f);

    // A view of `frame`'s size starting at `selectionRect` (quantized when a quantizer is given).
    // `quantizeSelection`, when given, is applied to every frame the view stores from input.
    StudioOverlayView(const QRectF& frame, const QRectF& selectionRect,
                      qreal minSelectionSize = kDefaultMinSelectionSize, Quantizer quantizeSelection = {},
                      QWidget* parent = nullptr);
    ~StudioOverlayView() override;

    // The frame a new view of `bounds` starts with.
    static QRectF defaultSelectionRect(const QRectF& bounds);

    // StudioOverlay
    void setDelegate(StudioOverlayViewDelegate* delegate) override { delegate_ = delegate; }
    QRectF selectionRect() const override { return selectionRect_; }
    void attachControllerView(QWidget* view) override;
    QWidget* detachControllerView() override;
    void nudgeSelection(qreal dx, qreal dy) override;

    StudioOverlayViewDelegate* delegate() const { return delegate_; }
    // Stores `rect` as it is (no quantizing, no bounds), then lays out, redraws and tells the delegate.
    void setSelectionRect(const QRectF& rect);
    // Without decorations only the dim and the clear frame are drawn: no outline, handles or size row.
    bool hidesDecorations() const { return hidesDecorations_; }
    void setHidesDecorations(bool hides);
    // A locked frame has no handles (it can only be moved) and a half-opaque outline.
    bool isSelectionLocked() const { return isSelectionLocked_; }
    void setSelectionLocked(bool locked);

    qreal minSelectionSize() const { return minSelectionSize_; }
    const StudioAspectRatio& aspectRatio() const { return aspectRatio_; }
    StudioDragMode dragMode() const { return dragMode_; }
    QWidget* controllerView() const { return controllerView_; }
    QComboBox* aspectRatioPopup() const { return aspectRatioPopup_; }
    QLineEdit* widthField() const { return widthField_; }
    QLineEdit* heightField() const { return heightField_; }
    QLabel* dimensionSeparator() const { return dimensionSeparator_; }

    // Quantizes, keeps on the screen (scaling a ratio-locked frame around `anchor`, a point of the
    // frame as its fraction across and up), stores, lays out, redraws and tells the delegate.
    void applySelection(const QRectF& rect, const QPointF& anchor = {0, 1});
    // The popup's row `index` chosen: a new ratio reshapes the frame once, keeping its top-left
    // corner; "Free" changes nothing but the lock. Indexes outside the popup are ignored.
    void aspectRatioSelected(int index);
    // Commits the value of the width or height field (at least the minimum).
    void applyDimensionField(QLineEdit* field);
    // Shows the frame's size in the fields, but for a field being edited.
    void updateDimensionFields();
    // Commits the size field being edited, but for `except` (the one the user goes on editing).
    void commitEditing(const QLineEdit* except = nullptr);
    // Makes the window holding the view the key window (the one the keyboard goes to); a click on
    // the frame or its fields does it.
    void takeKeyboard();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Whether a size field is the one the keyboard goes to in this window.
    bool isEditing(const QLineEdit* field) const;
    QRectF bounds() const;
    QPointF viewPoint(const QPointF& widgetPoint) const;
    void placeInWidget(QWidget* widget, const QRectF& viewRect) const;
    void layoutControllerView();
    void layoutDimensionControls();
    // The cursor for where the pointer is now (the window's default outside every region).
    void updateCursor();
    void updateCursor(const QPointF& viewPoint);
    // Steps, finishing and the dirty part: everything after the frame was stored.
    void selectionStored();

    StudioOverlayViewDelegate* delegate_ = nullptr;
    QRectF selectionRect_;
    bool hidesDecorations_ = false;
    bool isSelectionLocked_ = false;
    StudioDragMode dragMode_ = StudioDragMode::none;
    QPointF dragStartPoint_;
    QRectF dragStartRect_;
    const qreal minSelectionSize_;
    const Quantizer quantizeSelection_;
    StudioAspectRatio aspectRatio_ = StudioAspectRatio::free();
    QPointer<QWidget> controllerView_;
    QComboBox* aspectRatioPopup_ = nullptr;
    QLineEdit* widthField_ = nullptr;
    QLineEdit* heightField_ = nullptr;
    QLabel* dimensionSeparator_ = nullptr;
};

// Studio mode's dim for the screens without the frame editor: black at 45 %, nothing else.
class StudioDimOverlayView final : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The program's studio views: the frame editor and the dim view above.
class StudioOverlayViews final : public StudioViewFactory {
public:
    QRectF defaultSelectionRect(const QRectF& bounds) const override;
    StudioOverlay* makeOverlay(const QRectF& frame, const QRectF& selectionRect, qreal minSelectionSize) override;
    QWidget* makeDimView(const QRectF& frame) override;
};

}  // namespace tarvo::video
