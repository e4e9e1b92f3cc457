/*
 * Moves points and rectangles between coordinate spaces by shifting them or mirroring them about
 * the primary screen's rectangle, which ScreenSpace copies from the front of its list when it is
 * built. Qt's coordinates are the hub: a conversion between the global and window-server spaces
 * takes two steps through them. A ScreenSpace is a snapshot, so after a layout change a new one
 * has to come from current(). The free functions test, flip and round rectangles, and match a
 * screen to an X display.
 */
#include "platform/ui/ScreenGeometry.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace plat::ui {

namespace {

// Halves round up, also below zero, so that moving a rectangle by whole points keeps its size.
int roundedEdge(qreal edge) { return static_cast<int>(std::floor(edge + 0.5)); }

// The screen's frame in root pixels.
QRectF pixelFrame(const ScreenInfo& screen) {
    // Only the size is scaled: a screen of 1920×1080 points at (1920, 0) with ratio 2 covers
    // 3840×2160 pixels from (1920, 0).
    return {QPointF(screen.geometry.topLeft()), QSizeF(screen.geometry.size()) * screen.devicePixelRatio};
}

}  // namespace

QList<QScreen*> orderedScreens() {
    QList<QScreen*> screens = QGuiApplication::screens();
    // removeOne() takes the primary out before it is prepended, so it is not listed twice; without
    // a primary, Qt's order stands.
    if (QScreen* primary = QGuiApplication::primaryScreen(); primary && screens.removeOne(primary)) {
        screens.prepend(primary);
    }
    return screens;
}

// primary_ reads the member screens_, which is initialised first; the parameter is already moved
// from. QRectF matters here: its bottom() is top plus height (1080), where QRect's is one less
// (1079).
ScreenSpace::ScreenSpace(std::vector<ScreenInfo> screens)
    : screens_(std::move(screens)), primary_(screens_.empty() ? QRectF() : QRectF(screens_.front().geometry)) {}

ScreenSpace ScreenSpace::current() {
    std::vector<ScreenInfo> screens;
    for (const QScreen* screen : orderedScreens()) {
        screens.push_back({screen->name(), screen->geometry(), screen->devicePixelRatio()});
    }
    return ScreenSpace(std::move(screens));
}

// The primary screen's bottom edge in Qt's coordinates is y = 0 of the global space.
QPointF ScreenSpace::globalFromQt(const QPointF& qt) const {
    return {qt.x() - primary_.left(), primary_.bottom() - qt.y()};
}

QPointF ScreenSpace::qtFromGlobal(const QPointF& global) const {
    return {global.x() + primary_.left(), primary_.bottom() - global.y()};
}

// A rectangle keeps its size; its y-up origin is its bottom-left corner, its Qt origin its top-left.
QRectF ScreenSpace::globalFromQt(const QRectF& qt) const {
    // With a primary 1080 high at Qt's origin, y 100 and height 200 give 1080 - 100 - 200 = 780.
    return {qt.x() - primary_.left(), primary_.bottom() - qt.y() - qt.height(), qt.width(), qt.height()};
}

QRectF ScreenSpace::qtFromGlobal(const QRectF& global) const {
    return {global.x() + primary_.left(), primary_.bottom() - global.y() - global.height(), global.width(),
            global.height()};
}

QPointF ScreenSpace::windowServerFromQt(const QPointF& qt) const { return qt - primary_.topLeft(); }

QPointF ScreenSpace::qtFromWindowServer(const QPointF& windowServer) const { return windowServer + primary_.topLeft(); }

QRectF ScreenSpace::windowServerFromQt(const QRectF& qt) const { return qt.translated(-primary_.topLeft()); }

QRectF ScreenSpace::qtFromWindowServer(const QRectF& windowServer) const {
    return windowServer.translated(primary_.topLeft());
}

QRectF ScreenSpace::qtFromPixels(const QRect& pixels) const {
    if (screens_.empty()) return QRectF(pixels);
    const QPointF centre = QRectF(pixels).center();
    const auto holder = std::find_if(screens_.begin(), screens_.end(),
                                     [&](const ScreenInfo& screen) { return pixelFrame(screen).contains(centre); });
    // One ratio applies to the whole rectangle, even if it straddles screens. On a ratio 2 screen
    // at x 1920, pixel x 2120 becomes 1920 + 200 / 2 = 2020.
    const ScreenInfo& screen = holder != screens_.end() ? *holder : screens_.front();
    const QPointF origin(screen.geometry.topLeft());
    const qreal ratio = screen.devicePixelRatio;
    return {origin.x() + (pixels.x() - origin.x()) / ratio, origin.y() + (pixels.y() - origin.y()) / ratio,
            pixels.width() / ratio, pixels.height() / ratio};
}

QRectF ScreenSpace::windowServerFromGlobal(const QRectF& global) const {
    return windowServerFromQt(qtFromGlobal(global));
}

QRectF ScreenSpace::globalFromWindowServer(const QRectF& windowServer) const {
    return globalFromQt(qtFromWindowServer(windowServer));
}

QRectF ScreenSpace::globalFrame(std::size_t index) const {
    return index < screens_.size() ? globalFromQt(QRectF(screens_[index].geometry)) : QRectF();
}

QRectF ScreenSpace::globalDesktopFrame() const {
    QRectF desktop;
    // united() ignores a null rectangle, so the empty start does not pull the origin into the
    // result.
    for (std::size_t i = 0; i < screens_.size(); ++i) desktop = desktop.united(globalFrame(i));
    return desktop;
}

std::optional<std::size_t> ScreenSpace::screenIndexAt(const QPointF& global) const {
    for (std::size_t i = 0; i < screens_.size(); ++i) {
        if (isMouseInRect(global, globalFrame(i))) return i;
    }
    return std::nullopt;
}

bool isMouseInRect(const QPointF& point, const QRectF& rect) {
    // QRectF's top() is the smaller y, here the lower edge. For y from 0 to 1080, 1080 is inside
    // and 0 is not, so screens stacked on each other do not both claim their shared edge.
    return point.x() >= rect.left() && point.x() < rect.left() + rect.width() && point.y() > rect.top() &&
           point.y() <= rect.top() + rect.height();
}

QPointF mouseLocation() { return ScreenSpace::current().globalFromQt(QPointF(QCursor::pos())); }

QPointF flipped(const QPointF& point, qreal height) { return {point.x(), height - point.y()}; }

QRectF flipped(const QRectF& rect, qreal height) {
    return {rect.x(), height - rect.y() - rect.height(), rect.width(), rect.height()};
}

QRect toWidgetRect(const QRectF& rect) {
    const int left = roundedEdge(rect.left());
    const int top = roundedEdge(rect.top());
    // The size comes from rounded edges, not a rounded width: left 10.4 and width 10.2 give edges
    // 10 and 21, so width 11, and a neighbour starting at 20.6 also starts at 21.
    return {left, top, roundedEdge(rect.left() + rect.width()) - left, roundedEdge(rect.top() + rect.height()) - top};
}

std::optional<std::uint32_t> displayId(const ScreenInfo& screen, const std::vector<x11::Display>& displays) {
    for (const x11::Display& display : displays) {
        // All names are tried before any frame; an empty name must not match a display without
        // one.
        if (!screen.name.isEmpty() && display.name == screen.name) return display.id;
    }
    // Qt scales a screen's size and keeps its top-left corner where the pixels have it.
    const QRect pixels = pixelFrame(screen).toRect();
    for (const x11::Display& display : displays) {
        if (display.frame == pixels) return display.id;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> displayId(const QScreen* screen) {
    if (!screen) return std::nullopt;
    return displayId(ScreenInfo{screen->name(), screen->geometry(), screen->devicePixelRatio()}, x11::displays());
}

}  // namespace plat::ui
