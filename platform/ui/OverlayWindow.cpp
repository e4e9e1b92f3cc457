/*
 * Keeps a frameless top-level window in step with its content, its level and whether the screen is
 * composited. The window's geometry is the content's frame plus margins_, and the shadow, shape
 * and input region are worked out from those two, so a resize or a change of margins computes them
 * again. Showing goes through setVisible(), which settles the backdrop before the window is mapped
 * and then reports to OverlayDesktop, which keeps the stacking and the key window. paintEvent()
 * lays down the backdrop or the shadow, and the content view, a child widget, paints over it.
 */
#include "platform/ui/OverlayWindow.h"

#include "platform/ui/Blur.h"
#include "platform/ui/OverlayDesktop.h"
#include "platform/x11/OverlaySupport.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace plat::ui {

namespace {

// The shadow: a soft dark edge a little below the content, as a light from above casts it.
constexpr int kShadowBlurRadius = 14;  // points the shadow reaches out from the content's edge
constexpr int kShadowOffsetY = 4;      // points the shadow lies below the content
constexpr int kShadowAlpha = 140;      // of 255, at the shadow's darkest

QPainterPath outline(const QRectF& rect, qreal cornerRadius) {
    QPainterPath path;
    path.addRoundedRect(rect, cornerRadius, cornerRadius);
    return path;
}

// Rounds outwards, so a fractional scale loses no edge pixel: at ratio 1.5 the points (1, 1, 3, 3)
// become (1.5, 1.5, 4.5, 4.5) and then the pixels (1, 1, 5, 5).
QRect toPixels(const QRect& points, qreal ratio) {
    return QRectF(points.x() * ratio, points.y() * ratio, points.width() * ratio, points.height() * ratio)
        .toAlignedRect();
}

}  // namespace

OverlayWindow::OverlayWindow(const QRect& frame, bool hasShadow)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint), hasShadow_(hasShadow) {
    // An ARGB visual is chosen only when the native window is made with this set.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_QuitOnClose, false);
    connect(&OverlayDesktop::instance(), &OverlayDesktop::compositingChanged, this, &OverlayWindow::adaptToCompositing);
    // Set before the geometry, because frame() later takes off the same margins that are added
    // here.
    margins_ = shadowMargins();
    setGeometry(frame.marginsAdded(margins_));
}

OverlayWindow::~OverlayWindow() {
    // Asks existing() and not instance(), so a window destroyed as the application ends does not
    // make a new desktop.
    if (OverlayDesktop* desktop = OverlayDesktop::existing()) desktop->windowDestroyed(this);
}

QRect OverlayWindow::frame() const { return geometry().marginsRemoved(margins_); }

void OverlayWindow::setFrame(const QRect& frame) { setGeometry(frame.marginsAdded(margins_)); }

void OverlayWindow::setContentView(QWidget* view) {
    if (view == contentView_) return;
    if (contentView_) contentView_->hide();
    contentView_ = view;
    if (!view) return;
    // setParent() hides the widget it moves, hence the show() below.
    view->setParent(this);
    view->setGeometry(contentRectInWindow());
    view->show();
}

void OverlayWindow::setLevel(int level) {
    // The new level is stored first, so the window already answers with it while levelChanged()
    // runs.
    const int oldLevel = std::exchange(level_, level);
    if (oldLevel != level) OverlayDesktop::instance().levelChanged(this, oldLevel);
}

void OverlayWindow::setAcceptsMouseEvents(bool accepts) {
    acceptsMouseEvents_ = accepts;
    applyInputRegion();
}

void OverlayWindow::setMovableByBackground(bool movable) {
    movableByBackground_ = movable;
    if (!movable) dragOffset_.reset();
}

void OverlayWindow::setHasShadow(bool hasShadow) {
    hasShadow_ = hasShadow;
    adaptToCompositing();
}

void OverlayWindow::setShadowCornerRadius(qreal radius) {
    shadowCornerRadius_ = radius;
    renderShadow();
    update();
}

void OverlayWindow::setClearRegion(const QRegion& region) {
    clearRegion_ = region;
    applyShape();
    applyInputRegion();
    update();
}

void OverlayWindow::orderFront() {
    if (isVisible()) {
        // setVisible() returns early for a window already up, so the desktop is told directly;
        // show() gets to windowShown() by itself.
        OverlayDesktop::instance().windowShown(this);
    } else {
        show();
    }
}

void OverlayWindow::makeKeyAndOrderFront() {
    orderFront();
    makeKey();
}

void OverlayWindow::makeKey() {
    // Remembered for a hidden window, whose request stops at the next line; setVisible() calls
    // makeKey() again once the window is up.
    wantsKey_ = true;
    if (!isVisible()) return;
    activateWindow();
    OverlayDesktop::instance().makeKey(this);
}

void OverlayWindow::resignKey() {
    wantsKey_ = false;
    OverlayDesktop::instance().resignKey(this);
}

bool OverlayWindow::isKeyWindow() const { return OverlayDesktop::instance().keyWindow() == this; }

void OverlayWindow::orderOut() { hide(); }

void OverlayWindow::setVisible(bool visible) {
    OverlayDesktop& desktop = OverlayDesktop::instance();
    if (!visible) {
        wantsKey_ = false;
        dragOffset_.reset();
        QWidget::setVisible(false);
        desktop.windowHidden(this);
        return;
    }
    if (isVisible()) return;
    if (desktop.isCompositing()) {
        backdrop_ = QImage();
    } else {
        // Taken before the window is mapped, so the first paint already has its picture.
        takeBackdrop();
    }
    QWidget::setVisible(true);
    applyShape();
    applyInputRegion();
    desktop.windowShown(this);
    if (wantsKey_) makeKey();
}

QMargins OverlayWindow::shadowMargins() const {
    if (!hasShadow_ || !OverlayDesktop::instance().isCompositing()) return {};
    // The blur reaches 14 points around a shape moved 4 down, which needs 14 points left, 10
    // above, 14 right and 18 below.
    return {kShadowBlurRadius, kShadowBlurRadius - kShadowOffsetY, kShadowBlurRadius,
            kShadowBlurRadius + kShadowOffsetY};
}

QRect OverlayWindow::contentRectInWindow() const { return rect().marginsRemoved(margins_); }

void OverlayWindow::adaptToCompositing() {
    // Read before margins_ changes, since frame() is derived from it. Content at (100, 100, 200,
    // 100) that gains a shadow stays where it is while the window grows to (86, 90, 228, 128).
    const QRect content = frame();
    const QMargins margins = shadowMargins();
    if (margins != margins_) {
        margins_ = margins;
        setGeometry(content.marginsAdded(margins_));
    }
    // Done here as well as in resizeEvent(), which does not come when the margins stay the same
    // and reaches a hidden window only when it is shown.
    layoutContent();
    renderShadow();
    applyShape();
    applyInputRegion();
    // Without a compositing manager the desktop shows the window again over a new picture.
    if (OverlayDesktop::instance().isCompositing()) backdrop_ = QImage();
    update();
}

void OverlayWindow::takeBackdrop() {
    backdrop_ = QImage();
    // The native window, made now if it does not exist, may not be mapped yet.
    auto picture = OverlayDesktop::instance().pictureBelow(this);
    if (!picture) return;
    // The fourth byte of an X pixel is undefined; QImage's RGB32 wants it opaque.
    for (qsizetype i = 3; i < picture->pixels.size(); i += 4) picture->pixels[i] = static_cast<char>(0xff);
    // This QImage only borrows the bytes of `picture`, which is gone when the method returns;
    // copy() gives backdrop_ its own.
    backdrop_ = QImage(reinterpret_cast<const uchar*>(picture->pixels.constData()), picture->size.width(),
                       picture->size.height(), picture->bytesPerLine, QImage::Format_RGB32)
                    .copy();
    // Maps pixels back to points: a picture 3000 pixels wide for a window of 1500 points gets
    // ratio 2 and so fills the window's width.
    if (width() > 0) backdrop_.setDevicePixelRatio(static_cast<qreal>(picture->size.width()) / width());
}

void OverlayWindow::refreshBackdrop() {
    // A null backdrop_ marks a window that paints no picture, such as any window shown while
    // compositing.
    if (backdrop_.isNull() || !isVisible()) return;
    takeBackdrop();
    repaint();
}

void OverlayWindow::renderShadow() {
    shadow_ = QImage();
    // Null margins mean no shadow is wanted or no compositing manager runs; shadow_ then stays
    // null and paintEvent() skips it.
    if (margins_.isNull() || size().isEmpty()) return;
    QImage alpha(size(), QImage::Format_Alpha8);
    alpha.fill(0);
    const QRectF content(contentRectInWindow());
    {
        QPainter painter(&alpha);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(outline(content.translated(0, kShadowOffsetY), shadowCornerRadius_),
                         QColor(0, 0, 0, kShadowAlpha));
    }
    blurAlpha(alpha, kShadowBlurRadius);
    shadow_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    shadow_.fill(Qt::transparent);
    QPainter painter(&shadow_);
    // Black through the alpha mask, then nothing under the content, whose own edges may be soft.
    painter.drawImage(0, 0, alpha);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillPath(outline(content, shadowCornerRadius_), Qt::black);
}

void OverlayWindow::applyShape() {
    if (clearRegion_.isEmpty()) {
        clearMask();
        return;
    }
    // The clear region counts from the content's corner, the mask from the window's: with a
    // shadow, content (0, 0) is window (14, 10).
    const QRegion shown = QRegion(rect()) - clearRegion_.translated(contentRectInWindow().topLeft());
    // Qt takes an empty mask for no mask at all, which would show the whole window; a mask that
    // lies beside the window leaves nothing of it.
    setMask(shown.isEmpty() ? QRegion(-1, -1, 1, 1) : shown);
}

void OverlayWindow::applyInputRegion() {
    xcb_connection_t* connection = OverlayDesktop::instance().connection();
    // internalWinId() only looks, where winId() would make the native window. Before there is one
    // nothing is sent; setVisible() applies the region after showing.
    if (!connection || !internalWinId()) return;
    const qreal ratio = windowHandle() ? windowHandle()->devicePixelRatio() : 1.0;
    std::vector<QRect> rectangles;
    if (acceptsMouseEvents_) {
        // Starts from the content's rectangle and not the window's, so clicks on the shadow are
        // not taken.
        const QRegion input = QRegion(contentRectInWindow()) - clearRegion_.translated(contentRectInWindow().topLeft());
        for (const QRect& rect : input) rectangles.push_back(toPixels(rect, ratio));
    }
    x11::setInputRegion(connection, static_cast<std::uint32_t>(internalWinId()), rectangles);
}

void OverlayWindow::layoutContent() {
    if (contentView_) contentView_->setGeometry(contentRectInWindow());
}

void OverlayWindow::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.setClipRegion(event->region());
        if (!backdrop_.isNull()) {
            painter.drawImage(QPoint(0, 0), backdrop_);
        } else if (!shadow_.isNull()) {
            painter.drawImage(QPoint(0, 0), shadow_);
        }
    }
    if (awaitingFirstPaint_) OverlayDesktop::instance().windowPainted(this);
}

void OverlayWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutContent();
    renderShadow();
    applyShape();
    applyInputRegion();
}

void OverlayWindow::mousePressEvent(QMouseEvent* event) {
    // Reached only by presses no content view accepted: the window's background.
    if (movableByBackground_ && event->button() == Qt::LeftButton) {
        // Where in the window it was grabbed, kept for the whole drag: a press at (510, 320) on a
        // window at (500, 300) stores (10, 20), and moving the pointer to (600, 400) puts the
        // window at (590, 380).
        dragOffset_ = event->globalPosition() - QPointF(pos());
        event->accept();
        return;
    }
    event->ignore();
}

void OverlayWindow::mouseMoveEvent(QMouseEvent* event) {
    if (dragOffset_ && (event->buttons() & Qt::LeftButton)) {
        move((event->globalPosition() - *dragOffset_).toPoint());
        event->accept();
        return;
    }
    event->ignore();
}

void OverlayWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (dragOffset_ && event->button() == Qt::LeftButton) {
        dragOffset_.reset();
        event->accept();
        return;
    }
    event->ignore();
}

}  // namespace plat::ui
