#pragma once

// The one place where coordinates change space. Three spaces meet here, all in points (Qt's
// device-independent pixels):
// - Qt's global coordinates: origin at the top-left of the virtual desktop (the X root window),
//   y down. Widgets, QCursor and QScreen speak it.
// - The global space of the product's code: origin at the bottom-left corner of the primary
//   screen, y up. Screen frames, selections and window frames of the product speak it.
// - The window-server space: origin at the top-left corner of the primary screen, y down. Window
//   lists and capture rectangles speak it.
// Inside a view the product counts y up from its bottom edge, where a widget counts y down from
// its top edge; flipped() goes between the two.
//
// Screens come in the product's order, the primary first, in both programs: a screen's 1-based
// position in that order is how Tarvo Menu names a screen to Tarvo Video.

#include "platform/x11/Displays.h"

#include <QList>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class QScreen;

namespace plat::ui {

// A screen as the conversions need it.
struct ScreenInfo {
    // QScreen::name(): on X11 the RandR monitor's name, which is its first output's.
    QString name;
    // The screen's rectangle in Qt's global coordinates.
    QRect geometry;
    // Pixels per point ("backing scale factor").
    qreal devicePixelRatio = 1.0;

    bool operator==(const ScreenInfo&) const = default;
};

// Qt's screens in the product's order: the primary first, then the others in Qt's order. Qt keeps
// the primary first only as long as no other screen became primary since start.
QList<QScreen*> orderedScreens();

// Conversions against one list of screens. Pure: tests give it any layout.
class ScreenSpace {
public:
    // `screens` in the product's order, the primary first. Without screens the primary is an
    // empty rectangle at Qt's origin.
    explicit ScreenSpace(std::vector<ScreenInfo> screens);
    // The screens Qt has now, in the product's order.
    static ScreenSpace current();

    const std::vector<ScreenInfo>& screens() const { return screens_; }

    // Qt global ⇄ global space (y up from the primary screen's bottom-left corner).
    QPointF globalFromQt(const QPointF& qt) const;
    QPointF qtFromGlobal(const QPointF& global) const;
    QRectF globalFromQt(const QRectF& qt) const;
    QRectF qtFromGlobal(const QRectF& global) const;

    // Qt global ⇄ window-server space (y down from the primary screen's top-left corner).
    QPointF windowServerFromQt(const QPointF& qt) const;
    QPointF qtFromWindowServer(const QPointF& windowServer) const;
    QRectF windowServerFromQt(const QRectF& qt) const;
    QRectF qtFromWindowServer(const QRectF& windowServer) const;

    // A rectangle of root pixels, as the X server reports windows, in Qt's global coordinates. Qt
    // keeps a screen's top-left corner where its pixels are and divides the rest by the screen's
    // ratio; the rectangle goes with the screen whose pixels hold its centre, else the primary.
    QRectF qtFromPixels(const QRect& pixels) const;

    // Global space ⇄ window-server space.
    QRectF windowServerFromGlobal(const QRectF& global) const;
    QRectF globalFromWindowServer(const QRectF& windowServer) const;

    // The frame of screen `index` in the global space (the product's screen frame); an empty
    // rectangle for an index past the end.
    QRectF globalFrame(std::size_t index) const;
    // The rectangle that holds every screen, in the global space: on X11 the monitors share one
    // framebuffer (the root window), and this is what of it the screens span. Empty without screens.
    QRectF globalDesktopFrame() const;
    // The first screen whose global frame holds `global` by isMouseInRect(); none when no screen does.
    std::optional<std::size_t> screenIndexAt(const QPointF& global) const;

private:
    std::vector<ScreenInfo> screens_;
    QRectF primary_;
};

// Whether a point lies in a rectangle of a y-up space: the left and top edges belong to it, the
// right and bottom edges do not (the pointer on a screen's top edge is on that screen).
bool isMouseInRect(const QPointF& point, const QRectF& rect);

// The mouse position in the global space.
QPointF mouseLocation();

// Between y-down widget coordinates and y-up view coordinates of a view `height` points high.
// Each is the other's mirror, so the same call converts both ways.
QPointF flipped(const QPointF& point, qreal height);
QRectF flipped(const QRectF& rect, qreal height);

// The widget rectangle a rectangle of points covers, each edge rounded to the nearest whole
// point, so that rectangles that touch still touch.
QRect toWidgetRect(const QRectF& rect);

// The display id of a screen (the RandR monitor's first output XID, as plat::x11::displays() has
// it): the display of the same name, else the one with the same frame in pixels (a monitor set up
// over an output under a name of its own carries the output's name in the display list, its own in
// Qt). None when no display matches.
std::optional<std::uint32_t> displayId(const ScreenInfo& screen, const std::vector<x11::Display>& displays);
// The display id of a Qt screen, asking the X server for its displays now.
std::optional<std::uint32_t> displayId(const QScreen* screen);

}  // namespace plat::ui
