#include "video/selection/WindowFinder.h"

#include "video/capture/ScreenCapture.h"
#include "video/selection/IntegralEvenRect.h"
#include "video/shell/TCCHelper.h"

#include <QCoreApplication>
#include <QScreen>

#include <utility>

namespace tarvo::video {

namespace {

// The title of a status window other programs' windows are not picked under.
const QString kStatusIndicatorTitle = QStringLiteral("StatusIndicator");

// Whether `rect` holds `point`, its minimum edges included and its maximum edges not.
bool holds(const QRectF& rect, const QPointF& point) {
    return point.x() >= rect.left() && point.x() < rect.left() + rect.width() && point.y() >= rect.top() &&
           point.y() < rect.top() + rect.height();
}

// The layer of ordinary application windows: managed windows that call themselves normal or a
// dialog, or say nothing. Override-redirect windows are menus, tooltips and other overlays;
// other types are docks, the desktop, notifications and the like.
bool isInNormalLayer(const plat::x11::OnScreenWindow& window) {
    using plat::x11::WindowType;
    return !window.overrideRedirect && (window.type == WindowType::unspecified || window.type == WindowType::normal ||
                                        window.type == WindowType::dialog);
}

bool hasSkippedTitle(const plat::x11::OnScreenWindow& window) {
    return window.title &&
           (*window.title == kStatusIndicatorTitle || *window.title == ScreenCapture::kCameraWindowTitle);
}

}  // namespace

WindowFinder::WindowFinder() : WindowFinder(Dependencies{}) {}

WindowFinder::WindowFinder(Dependencies dependencies) : deps_(std::move(dependencies)) {
    if (!deps_.windows) {
        deps_.windows = [] { return plat::x11::onScreenWindows(); };
    }
    if (!deps_.ownProcessId) {
        deps_.ownProcessId = QCoreApplication::applicationPid();
    }
}

void WindowFinder::prepareForUse() {
    const TCCHelper::Environment& environment = TCCHelper::environment();
    if (environment.screenCapturePreflight && !environment.screenCapturePreflight() &&
        environment.screenCaptureRequest) {
        environment.screenCaptureRequest();
    }
}

std::shared_ptr<const TRWindowSelectionResult> WindowFinder::findWindowAt(const QPointF& global) const {
    const auto hit = hitTest(global, deps_.windows(), plat::ui::ScreenSpace::current(), *deps_.ownProcessId);
    const QList<QScreen*> screens = plat::ui::orderedScreens();
    if (!hit || hit->screenIndex >= static_cast<std::size_t>(screens.size())) {
        return nullptr;
    }
    return std::make_shared<const TRWindowSelectionResult>(screens[static_cast<qsizetype>(hit->screenIndex)],
                                                           hit->screenLocalRect);
}

std::optional<WindowFinder::Hit> WindowFinder::hitTest(const QPointF& global,
                                                       const std::vector<plat::x11::OnScreenWindow>& windows,
                                                       const plat::ui::ScreenSpace& space, std::int64_t ownProcessId) {
    const std::size_t screenCount = space.screens().size();
    if (screenCount == 0) {
        return std::nullopt;
    }
    const QPointF point = space.qtFromGlobal(global);
    for (const plat::x11::OnScreenWindow& window : windows) {
        if (!isInNormalLayer(window) || window.processId == ownProcessId || hasSkippedTitle(window) ||
            window.frame.isEmpty()) {
            continue;
        }
        const QRectF frame = space.qtFromPixels(window.frame);
        if (!holds(frame, point)) {
            continue;
        }
        const QRectF globalFrame = space.globalFromQt(frame);
        std::size_t screen = 0;  // the primary when no screen holds the centre
        for (std::size_t i = 0; i < screenCount; ++i) {
            if (holds(space.globalFrame(i), globalFrame.center())) {
                screen = i;
                break;
            }
        }
        // The monitors share one framebuffer and the recording reads from it: a window that
        // straddles two monitors is recorded whole, and only what lies off the framebuffer is cut.
        const QRectF screenFrame = space.globalFrame(screen);
        const QRectF local =
            integralEvenRect(globalFrame.intersected(space.globalDesktopFrame()).translated(-screenFrame.topLeft()));
        if (local.width() < kSelectionMinSize || local.height() < kSelectionMinSize) {
            // Too small to record: the point falls through to the windows behind.
            continue;
        }
        return Hit{screen, local};
    }
    return std::nullopt;
}

}  // namespace tarvo::video
