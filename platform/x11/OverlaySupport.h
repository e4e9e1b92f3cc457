#pragma once

// What the overlay windows (selection, frame, control bar, webcam) ask of the X server: stacking,
// where they take mouse input, key focus, a picture of what lies below them, and whether a
// compositing manager runs.
//
// Every call takes the connection that made the window: Qt's own. A keyboard grab reports keys to
// the client that took it, so it must be Qt's connection for Qt to route them to its widgets.
// Window ids are X window ids (QWidget::winId() on the xcb platform); rectangles are in pixels.

#include <QByteArray>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

struct xcb_connection_t;

namespace plat::x11 {

class ExclusionRepaint;

enum class StackPosition { top, bottom };

// Puts a top-level window above (top) or below (bottom) every other child of the root window. A
// window that is gone by then is passed over without an error.
void restackWindow(xcb_connection_t* connection, std::uint32_t window, StackPosition position);

// Sets the window's input region: the rectangles (window pixels) where it takes mouse input. An
// empty list makes it transparent to the mouse: clicks and motion reach whatever lies below.
// The SHAPE extension's input kind (SHAPE 1.1); false when the server lacks it.
bool setInputRegion(xcb_connection_t* connection, std::uint32_t window, const std::vector<QRect>& rectangles);

enum class KeyboardGrabResult { grabbed, heldByAnotherClient, notViewable, failed };

// Gives the window the input focus and grabs the keyboard for it, so that every key reaches this
// client while the grab lasts, even when the window manager moves the focus elsewhere. Keys for
// another window of this client still go to that window (owner events), so Qt keeps routing them
// to its focus widget. The window must be mapped.
KeyboardGrabResult takeKeyboard(xcb_connection_t* connection, std::uint32_t window);

// Ends this client's keyboard grab; nothing happens when it holds none.
void releaseKeyboard(xcb_connection_t* connection);

// What the screen shows in a rectangle: 32-bit pixels, blue first (BGRX, the fourth byte
// undefined), `bytesPerLine` apart.
struct ScreenPicture {
    QSize size;
    int bytesPerLine = 0;
    QByteArray pixels;
};

// Keeps the contents of every top-level window on the screen of `window` while it lives, so that
// what lies below a window can be pictured also where other windows cover it. Nothing on the screen
// changes. None when the window is gone; one that keeps nothing (a server without Composite) when
// the server cannot.
std::unique_ptr<ExclusionRepaint> keepTopLevelContents(xcb_connection_t* connection, std::uint32_t window);

// What the screen shows where the top-level `window` is, with the top-levels `hidden` left out:
// what lies below them is painted in their place, from the contents `contents` keeps. `window`
// must be among them when it is mapped (else the picture shows the window itself). Without
// `contents`, or when it keeps nothing, the screen as it is. None when the window is gone, lies off
// the screen, or the screen is not 24/32-bit true colour with 32 bits per pixel.
std::optional<ScreenPicture> pictureBelow(xcb_connection_t* connection, std::uint32_t window,
                                          const std::set<std::uint32_t>& hidden = {},
                                          ExclusionRepaint* contents = nullptr);

// Whether a compositing manager owns _NET_WM_CM_S<screenNumber>, the selection a compositing
// manager takes while it runs.
bool isCompositingManagerRunning(xcb_connection_t* connection, int screenNumber);

// The viewable top-levels above the top-level `window`, bottom to top; none when it is not viewable.
std::vector<std::uint32_t> viewableTopLevelsAbove(xcb_connection_t* connection, std::uint32_t window);

// The viewable children of `root`, bottom to top.
std::vector<std::uint32_t> viewableTopLevels(xcb_connection_t* connection, std::uint32_t root);

// Whether the viewable top-levels lie as `wanted` (bottom to top) says: the viewable windows of
// `wanted` in that order, and nothing else above the lowest viewable one of `ours` (a part of
// `wanted`). Windows of `wanted` that are not viewable are left out of the comparison.
bool isStackedAsWanted(const std::vector<std::uint32_t>& viewableBottomToTop, const std::vector<std::uint32_t>& wanted,
                       const std::vector<std::uint32_t>& ours);

// A window level published on a top-level, so that a program keeping windows above others keeps
// this one above its windows of lower levels, also when it belongs to another of our programs.
// The property _TARVO_WINDOW_LEVEL, one CARDINAL.
void publishWindowLevel(xcb_connection_t* connection, std::uint32_t window, int level);

// The levels the windows published, in the order given; nullopt where a window published none or
// is gone. One round of requests for all of them.
std::vector<std::optional<int>> publishedWindowLevels(xcb_connection_t* connection,
                                                      const std::vector<std::uint32_t>& windows);

// The frames of top-level windows (children of the root) in root pixels, border included, in the
// order given; nullopt where a window is gone. One round of requests for all of them.
std::vector<std::optional<QRect>> topLevelFrames(xcb_connection_t* connection,
                                                 const std::vector<std::uint32_t>& windows);

}  // namespace plat::x11
