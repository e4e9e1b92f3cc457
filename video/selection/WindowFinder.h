#pragma once

#include "platform/ui/ScreenGeometry.h"
#include "platform/x11/OnScreenWindows.h"
#include "video/selection/TRWindowSelectionResult.h"

#include <QPointF>
#include <QRectF>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo::video {

// Finds the window of another program under a point, for window selection: the frontmost
// normal window whose frame holds the point, with the screen holding its centre and its
// rectangle relative to that screen. Main thread only.
class WindowFinder {
public:
    // The smallest width and height of any selection (area, window or studio frame), in points.
    static constexpr double kSelectionMinSize = 17.0;

    struct Dependencies {
        // The windows on screen, front to back. default: plat::x11::onScreenWindows()
        std::function<std::vector<plat::x11::OnScreenWindow>()> windows;
        // This program's process id, whose windows are never picked. default: ours
        std::optional<std::int64_t> ownProcessId;
    };

    WindowFinder();
    explicit WindowFinder(Dependencies dependencies);

    // Asks for screen-capture access when the program does not have it (window titles depend on
    // it); does not wait for the answer.
    static void prepareForUse();

    // The window under `global` (points in the global space, y up), or none.
    std::shared_ptr<const TRWindowSelectionResult> findWindowAt(const QPointF& global) const;
    // The same hit test, for lighting the window up.
    std::shared_ptr<const TRWindowSelectionResult> findWindowForHighlightAt(const QPointF& global) const {
        return findWindowAt(global);
    }

    // What the hit test found: the screen (its index in `space`) and the rectangle there.
    struct Hit {
        std::size_t screenIndex = 0;
        QRectF screenLocalRect;
        bool operator==(const Hit&) const = default;
    };
    // The hit test over a window list (front to back, frames in root pixels) and screens. A window
    // is passed over when it is not in the normal layer (override-redirect, or a type other than
    // normal or dialog), is this program's own, is titled "StatusIndicator" or like the webcam
    // window ("Camera"), has an empty frame or does not hold the point. The first window left
    // belongs to the first screen holding its centre, else the primary; its frame, relative to that
    // screen, may reach onto the others: it is cut only where it leaves all screens together, then
    // made even, and a window smaller than the minimum lets the point fall through to the windows
    // behind it.
    static std::optional<Hit> hitTest(const QPointF& global, const std::vector<plat::x11::OnScreenWindow>& windows,
                                      const plat::ui::ScreenSpace& space, std::int64_t ownProcessId);

private:
    Dependencies deps_;
};

}  // namespace tarvo::video
