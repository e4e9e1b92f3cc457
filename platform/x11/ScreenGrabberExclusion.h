#pragma once

// Leaving windows out of a picture of the screen by painting, over their rectangles, what lies
// below them, from the windows' own Composite pixmaps. The screen grabber leaves our windows out of
// a frame with it; the overlay windows picture what lies below them with it.

#include <QRect>
#include <QSize>

#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace plat::x11 {

class ExclusionRepaint {
public:
    ExclusionRepaint(xcb_connection_t* connection, xcb_window_t root, int screenNumber);
    ~ExclusionRepaint();  // undoes the redirection it made
    ExclusionRepaint(const ExclusionRepaint&) = delete;
    ExclusionRepaint& operator=(const ExclusionRepaint&) = delete;

    // BGRX pixels repeated over the root from its origin.
    struct BackgroundTile {
        QSize size;
        std::vector<std::uint8_t> pixels;
    };

    // Any window: each stands for the root child that holds it.
    void setExcludedWindows(const std::set<std::uint32_t>& windows);
    bool hasExcludedWindows() const { return !excluded_.empty(); }
    // Starts keeping every top-level window's contents off screen (automatic redirection), unless
    // a compositing manager does so already. Windows painted over by others only have whole
    // contents from then on, so this runs as soon as there is something to exclude.
    void prepare();
    // Whether every top-level window's contents are kept (by this redirection or a compositing
    // manager), after prepare(): only then does a repaint show windows that others cover.
    bool keepsContents() const { return redirected_ || compositorRuns_; }

    // In BGRX `pixels` showing the root's `area`, repaints the rectangle of every excluded window
    // with the root's background and every other window, bottom to top: what the screen would
    // show without the excluded windows. Under a compositing manager, where every excluded window
    // is wholly transparent, the grabbed pixels are what the screen shows and stay. The rectangles it painted (root
    // coordinates): what lies there owes nothing to the pixels that were there before.
    std::vector<QRect> repaint(std::uint8_t* pixels, int stride, const QRect& area);

    // Undoes the redirection; the connection must still be usable.
    void release();

private:
    struct TopLevel {
        xcb_window_t id = XCB_NONE;
        QRect frame;  // root coordinates, border included
        std::uint8_t depth = 0;
        bool visible = false;  // viewable and InputOutput
    };

    std::vector<TopLevel> stackBottomToTop();
    xcb_window_t rootChildOf(xcb_window_t window);
    std::set<xcb_window_t> excludedTopLevels(const std::vector<TopLevel>& stack);
    // The picture the desktop published for the root's background, tiled from the root's origin;
    // else the background as the server paints it; black where neither can be had.
    void paintBackground(std::uint8_t* pixels, int stride, const QRect& area, const QRect& region);
    void paintUnpublishedBackground(std::uint8_t* pixels, int stride, const QRect& area, const QRect& region);
    // For each pixel of `region`, row by row: whether every excluded window there is wholly
    // transparent (depth 32 with alpha 0).
    std::vector<bool> seeThrough(const QRect& region, const std::vector<const TopLevel*>& excluded);
    static void copyRegion(const std::uint8_t* pixels, int stride, const QRect& area, const QRect& region,
                           std::uint8_t* copy);
    static void restoreKept(std::uint8_t* pixels, int stride, const QRect& area, const QRect& region,
                            const std::uint8_t* screen, const std::vector<bool>& kept);
    void paintWindows(std::uint8_t* pixels, int stride, const QRect& area, const QRect& region,
                      const std::vector<const TopLevel*>& windows);

    xcb_connection_t* connection_;
    xcb_window_t root_;
    int screenNumber_;
    // The last background pixmap that was tiled, and a copy of its pixels.
    xcb_pixmap_t tilePixmap_ = XCB_NONE;
    QSize tileSize_;
    std::vector<std::uint8_t> tilePixels_;
    // The root's background as the server paints it, read at the first frame that needs it while
    // nothing is published; empty where it cannot be read.
    std::optional<BackgroundTile> paintedBackground_;
    bool paintedBackgroundRead_ = false;
    std::vector<xcb_atom_t> backgroundAtoms_;  // the background pixmap's properties, interned at the first repaint
    std::set<std::uint32_t> excluded_;
    std::map<std::uint32_t, xcb_window_t> rootChildren_;  // excluded window → its root child, cached
    bool prepared_ = false;
    bool redirected_ = false;
    bool compositorRuns_ = false;
};

}  // namespace plat::x11
