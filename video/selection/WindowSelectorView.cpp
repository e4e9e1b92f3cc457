/*
 * Dims one screen and tints the window under the pointer, leaving hit tests to the finder. Pointer
 * movement, leaving and the initial call all end in updateHighlight, which stores the result and
 * marks the old and new rectangles for repaint; paintEvent then reads the stored result back. Only
 * highlights caused by pointer events on this view go to the delegate, so one handed in from
 * outside is not echoed. Rectangles stay y up until markDirty and paintEvent flip them for the
 * widget.
 */
#include "video/selection/WindowSelectorView.h"

#include "platform/ui/ScreenGeometry.h"
#include "video/controls/ControlImages.h"

#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QRegion>

#include <array>
#include <utility>

namespace tarvo::video {

namespace {

// The camera glyph, and the margin around it that holds its shadow: 1 point down, softened over
// about 2 points, black at 45 %.
constexpr QSize kCameraGlyphSize(24, 18);  // points
constexpr int kCursorMargin = 4;           // points
constexpr qreal kCursorShadowOffsetY = 1;  // points downwards
constexpr qreal kCursorShadowAlpha = 0.45;

QRectF grown(const QRectF& rect, qreal margin) { return rect.adjusted(-margin, -margin, margin, margin); }

}  // namespace

std::optional<QCursor> WindowSelectorView::cameraCursor() {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const QPixmap glyph = controlImage(QStringLiteral("camera_cursor"), kCameraGlyphSize, ratio);
    if (glyph.isNull()) {
        return std::nullopt;
    }
    const QSize size = kCameraGlyphSize + QSize(2 * kCursorMargin, 2 * kCursorMargin);
    // Sized in device pixels: at ratio 2, the 32 × 26 point cursor gets 64 × 52 pixels. The ratio
    // is set before the painter opens, so the drawing below is in points.
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The shadow: the glyph stamped around its shadow's place with weights of a small blur.
    constexpr std::array<qreal, 3> kWeights{0.25, 0.5, 0.25};
    // The nine weights add up to 1. The centre stamp gets 0.45 × 0.5 × 0.5 = 0.1125 opacity and a
    // corner about 0.028; the lowest stamp sits 2 points down, within the margin.
    for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
            painter.setOpacity(kCursorShadowAlpha * kWeights[dx + 1] * kWeights[dy + 1]);
            painter.drawPixmap(QPointF(kCursorMargin + dx, kCursorMargin + kCursorShadowOffsetY + dy), glyph);
        }
    }
    painter.setOpacity(1);
    painter.drawPixmap(QPointF(kCursorMargin, kCursorMargin), glyph);
    painter.end();
    return QCursor(pixmap, size.width() / 2, size.height() / 2);
}

WindowSelectorView::WindowSelectorView(QScreen* screen, QWidget* parent)
    : WindowSelectorView(screen, Dependencies{}, parent) {}

WindowSelectorView::WindowSelectorView(QScreen* screen, Dependencies dependencies, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)), screen_(screen) {
    // Defaults are filled in once here, so the methods below use all three without checking them.
    if (!deps_.finder) {
        deps_.finder = std::make_shared<const WindowFinder>();
    }
    if (!deps_.clock) {
        deps_.clock = &plat::HostClock::shared();
    }
    if (!deps_.mouseLocation) {
        deps_.mouseLocation = plat::ui::mouseLocation;
    }
    // Without tracking, Qt reports movement only while a button is held.
    setMouseTracking(true);
    if (const auto cursor = cameraCursor()) {
        setCursor(*cursor);
    }
}

QRectF WindowSelectorView::rectHere(const TRWindowSelectionResult& result) const {
    QScreen* owner = result.screen();
    // Either screen pointer turns null once its screen is gone.
    if (!screen_ || !owner) {
        return {};
    }
    QRectF rect = result.screenLocalRect();
    if (owner != screen_) {
        // The window belongs to the screen that holds its centre and may reach onto this one.
        const plat::ui::ScreenSpace space = plat::ui::ScreenSpace::current();
        // Moves the rectangle by the distance between the two screens' origins: with the owner at
        // x = 1920 and this screen at 0, a local x of -100 becomes 1820.
        rect.translate(space.globalFromQt(QRectF(owner->geometry())).topLeft() -
                       space.globalFromQt(QRectF(screen_->geometry())).topLeft());
    }
    // Returned whole, even where it reaches past the view; the callers clip it.
    return rect.intersects(QRectF(0, 0, width(), height())) ? rect : QRectF();
}

void WindowSelectorView::applyInitialHighlight() {
    updateHighlight(deps_.finder->findWindowForHighlightAt(deps_.mouseLocation()));
}

void WindowSelectorView::updateHighlight(std::shared_ptr<const TRWindowSelectionResult> result) {
    QRectF dirty;
    if (highlightedResult_) {
        // Compares pointers, not rectangles: a new hit test on the same window makes a new result
        // and repaints.
        if (result == highlightedResult_) {
            return;
        }
        if (const QRectF old = rectHere(*highlightedResult_); !old.isEmpty()) {
            dirty = grown(old, kHighlightMargin);
        }
    } else if (!result) {
        return;
    }
    highlightedResult_ = std::move(result);
    if (const QRectF here = highlightedResult_ ? rectHere(*highlightedResult_) : QRectF(); !here.isEmpty()) {
        const QRectF lit = grown(here, kHighlightMargin);
        dirty = dirty.isEmpty() ? lit : dirty.united(lit);
    }
    if (!dirty.isEmpty()) {
        markDirty(dirty);
    }
}

void WindowSelectorView::highlightFromPointer(std::shared_ptr<const TRWindowSelectionResult> result) {
    updateHighlight(result);
    if (delegate_) {
        delegate_->windowSelectorViewDidHighlight(*this, result);
    }
}

void WindowSelectorView::markDirty(const QRectF& viewRect) {
    update(plat::ui::toWidgetRect(plat::ui::flipped(viewRect, height())).intersected(rect()));
}

void WindowSelectorView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // Not held back by the movement interval, so the highlight goes out at once.
    highlightFromPointer(nullptr);
}

void WindowSelectorView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    const plat::MediaTime now = deps_.clock->now();
    // A dropped movement leaves the stored time alone, so steady movement cannot put off the next
    // test: after one at 0 ms, moves at 10 and 20 ms are dropped and one at 34 ms is tested.
    if (lastMouseMovedTime_ &&
        now - *lastMouseMovedTime_ < plat::MediaTime::make(kMouseMoveInterval.count(), 1'000'000'000)) {
        return;
    }
    lastMouseMovedTime_ = now;
    highlightFromPointer(deps_.finder->findWindowForHighlightAt(deps_.mouseLocation()));
}

void WindowSelectorView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // A click where no window qualifies leaves the selection open.
    const auto result = deps_.finder->findWindowAt(deps_.mouseLocation());
    if (result && delegate_) {
        delegate_->windowSelectorViewDidSelectWindowResult(*this, *result);
    }
}

void WindowSelectorView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QRect lit;
    if (const QRectF here = highlightedResult_ ? rectHere(*highlightedResult_) : QRectF(); !here.isEmpty()) {
        const QRectF bounds(0, 0, width(), height());
        lit = plat::ui::toWidgetRect(plat::ui::flipped(bounds.intersected(here), height()));
    }
    // The window's part is left undimmed under the tint, so it shows through in blue.
    painter.setClipRegion(event->region() - lit);
    painter.fillRect(rect(), kDimColor);
    if (lit.isEmpty()) {
        return;
    }
    // The two clips do not overlap, so the translucent tint never lands on dimmed pixels.
    painter.setClipRegion(event->region() & lit);
    painter.fillRect(lit, kHighlightColor);
}

}  // namespace tarvo::video
