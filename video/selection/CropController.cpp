/*
 * Runs one selection over a set of overlay windows, one for each screen, whose content view is
 * swapped as the mode changes. start builds the windows and subscribes to their keys, to screen
 * changes and to the desktop's windows; the views then report back through the delegate methods
 * here, and an accepted rectangle leaves through selectArea. Ending the session from here only
 * posts a notification and blocks further selections: the windows stay until stop or the
 * destructor closes them. The control bar is borrowed from the delegate, moves between its holder
 * and the studio editor, and is let go without a parent at closing.
 */
#include "video/selection/CropController.h"

#include "platform/core/Logger.h"
#include "platform/media/MediaTime.h"
#include "platform/ui/OverlayDesktop.h"
#include "platform/ui/OverlayWindow.h"
#include "platform/ui/ScreenGeometry.h"
#include "shared/ProgramContracts.h"
#include "shared/UrlQuery.h"
#include "video/selection/IntegralEvenRect.h"
#include "video/selection/StudioOverlayView.h"
#include "video/shell/RecordTask.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <any>
#include <utility>

namespace tarvo::video {

namespace {

plat::Logger& logger() {
    static plat::Logger logger = plat::Logger::forCategory(QStringLiteral("CropController"));
    return logger;
}

// Takes the rectangle integralEvenRect returned, not the one the user drew. Both sides must reach
// the minimum; a side exactly at it passes.
bool isLargeEnough(const QRectF& evenRect) {
    return evenRect.width() >= WindowFinder::kSelectionMinSize && evenRect.height() >= WindowFinder::kSelectionMinSize;
}

// A rectangle of a view's y-up coordinates as a widget geometry of a view `height` points high.
QRect widgetGeometry(const QRectF& viewRect, qreal height) {
    return plat::ui::toWidgetRect(plat::ui::flipped(viewRect, height));
}

}  // namespace

CropController::CropController() : CropController(Dependencies{}) {}

// Fills in each dependency left empty, so the other methods call them without a null check. clock
// is a raw pointer: a clock passed in must outlive this object and the selector views that receive
// it.
CropController::CropController(Dependencies dependencies) : deps_(std::move(dependencies)) {
    if (!deps_.studioViews) {
        deps_.studioViews = std::make_shared<StudioOverlayViews>();
    }
    if (!deps_.openURL) {
        deps_.openURL = defaultUrlSender();
    }
    if (!deps_.mouseLocation) {
        deps_.mouseLocation = plat::ui::mouseLocation;
    }
    if (!deps_.windowFinder) {
        deps_.windowFinder = std::make_shared<const WindowFinder>();
    }
    if (!deps_.clock) {
        deps_.clock = &plat::HostClock::shared();
    }
    if (!deps_.windowsAbove) {
        deps_.windowsAbove = [] {
            return plat::ui::OverlayDesktop::instance().othersWindowsAbove(plat::ui::window_level::overlay);
        };
    }
}

// Covers a controller destroyed without stop. Unlike stop, it sends no URL.
CropController::~CropController() { closeOverlays(); }

// Treats each axis alone, and touching an edge counts as crossing it. With a bar 300 long on a
// screen 1000 long, position -20 becomes 150, position 750 ends at 1050 and becomes 1000 - 300 -
// 150 = 550, and position 10 stays 10, since only bars that reach an edge are moved.
QRectF CropController::placeHolder(const QRectF& rawFrame, const QSizeF& screenSize) {
    const auto place = [](qreal position, qreal length, qreal screenLength) {
        if (position <= 0) return kBarDistance;
        if (position + length >= screenLength) return screenLength - length - kBarDistance;
        return position;
    };
    return {place(rawFrame.x(), rawFrame.width(), screenSize.width()),
            place(rawFrame.y(), rawFrame.height(), screenSize.height()), rawFrame.width(), rawFrame.height()};
}

// Builds a screen's window with its three contents: the crop view in place, the selector and the
// studio content as hidden children for switchMode to bring in. The window has no owner but the
// overlay list, and closeOverlays deletes it. Without a bar the crop view gets a null holder.
ScreenOverlay CropController::makeOverlay(QScreen* screen, const QRectF& frame, bool isMouseScreen,
                                          const QPointF& mouse) {
    ScreenOverlay overlay;
    overlay.screen = screen;
    auto* window = new TROverlayWindow(frame);
    overlay.window = window;
    const QSizeF size = frame.size();
    const QRectF bounds(QPointF(0, 0), size);

    if (QWidget* bar = isMouseScreen && delegate_ ? delegate_->recordingControllerView(screen) : nullptr) {
        const QSizeF barSize = bar->sizeHint();
        bar->setGeometry(QRect(QPoint(0, 0), barSize.toSize()));
        // Global space has y pointing up, so "below the pointer" means subtracting. For a pointer
        // at (800, 700) and a bar of 300 by 100, the origin is (650, 450) and the top edge lies at
        // 550, which is 150 under the pointer.
        const QRectF raw = window->convertRectFromScreen(QRectF(mouse.x() - barSize.width() / 2,
                                                                mouse.y() - barSize.height() - kBarDistance,
                                                                barSize.width(), barSize.height()));
        auto* holder = new DraggableView(bar);
        holder->setGeometry(widgetGeometry(placeHolder(raw, size), size.height()));
        overlay.draggableView = holder;
        overlay.recordingControllerView = bar;
    }
    auto* cropView = new TRCropView(size, overlay.draggableView, window);
    cropView->setDelegate(this);
    overlay.cropView = cropView;
    window->setContentView(cropView);

    auto* selector = new WindowSelectorView(screen, {deps_.windowFinder, deps_.clock, deps_.mouseLocation}, window);
    // Qt shows children together with their window unless they were hidden explicitly, so the
    // selector here and the studio content below are hidden before the window comes up.
    selector->hide();
    selector->setDelegate(this);
    overlay.selectorView = selector;

    QWidget* studio = nullptr;
    // The frame editor goes to the screen under the pointer, whether or not it got the bar.
    if (isMouseScreen) {
        if (StudioOverlay* editor = deps_.studioViews->makeOverlay(
                bounds, deps_.studioViews->defaultSelectionRect(bounds), StudioViewFactory::kDefaultMinSelectionSize)) {
            editor->setDelegate(this);
            studio = editor;
        }
    }
    // The dim view also stands in when the factory made no editor for the pointer's screen; studio
    // is dereferenced right after this.
    if (!studio) {
        studio = deps_.studioViews->makeDimView(bounds);
    }
    studio->setParent(window);
    studio->hide();
    overlay.studioContent = studio;

    window->makeKeyAndOrderFront();
    cropView->setFocus();
    return overlay;
}

// A start while overlays exist is dropped before anything is touched, so observers are not
// registered twice. After stop the same object can be started again, since the ended flag is
// cleared here.
void CropController::start(SelectionMode mode) {
    if (!screenOverlays_.empty()) {
        logger().notice(QStringLiteral("A selection runs already; the new start is ignored."));
        return;
    }
    sessionEnded_ = false;
    const plat::ui::ScreenSpace space = plat::ui::ScreenSpace::current();
    const QList<QScreen*> screens = plat::ui::orderedScreens();
    const QPointF mouse = deps_.mouseLocation();
    bool mouseScreenFound = false;
    std::vector<ScreenOverlay> overlays;
    // One index serves both lists, so globalFrame has to number the screens in the order
    // orderedScreens returns them.
    for (qsizetype i = 0; i < screens.size(); ++i) {
        const QRectF frame = space.globalFrame(static_cast<std::size_t>(i));
        // Screens that overlap (mirrored ones) give the bar to the first.
        const bool isMouseScreen = !mouseScreenFound && plat::ui::isMouseInRect(mouse, frame);
        mouseScreenFound = mouseScreenFound || isMouseScreen;
        overlays.push_back(makeOverlay(screens[i], frame, isMouseScreen, mouse));
    }
    screenOverlays_ = std::move(overlays);
    // Each new window shows its crop view, so crop is the true mode at this point whatever was
    // asked for. The requested mode goes through switchMode at the end, which needs the overlays
    // stored and moves the bar if the studio is wanted.
    mode_ = SelectionMode::crop;

    plat::NotificationCenter& center = plat::NotificationCenter::defaultCenter();
    // The handlers capture this, so the tokens must not outlast the controller; closeOverlays
    // drops them before it touches the windows.
    keyObservers_.push_back(center.addObserver(TROverlayWindow::didPressSpaceNotification,
                                               [this](const std::any&) { handleOverlaySpacePressed(); }));
    keyObservers_.push_back(center.addObserver(TROverlayWindow::didPressEscapeNotification,
                                               [this](const std::any&) { handleOverlayEscapePressed(); }));
    keyObservers_.push_back(
        center.addObserver(TROverlayWindow::didPressArrowKeyNotification, [this](const std::any& object) {
            // The pointer form of any_cast gives null for a payload of another type instead of
            // throwing. The empty map then carries no key code and the handler returns.
            const auto* notification = std::any_cast<TROverlayWindow::KeyNotification>(&object);
            handleOverlayArrowKeyPressed(notification ? notification->userInfo : QVariantMap());
        }));
    screenConnections_.push_back(
        connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen*) { screensChanged(); }));
    screenConnections_.push_back(
        connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this](QScreen*) { screensChanged(); }));
    // The hint to drag comes from Tarvo Menu, which may show it only after the overlays are up.
    screenConnections_.push_back(connect(&plat::ui::OverlayDesktop::instance(),
                                         &plat::ui::OverlayDesktop::topLevelsChanged, this,
                                         &CropController::updateAreasAbove));
    // The signal tells of changes from now on; windows that already stand above are taken in by
    // this first call.
    updateAreasAbove();

    if (mode != SelectionMode::crop) {
        switchMode(mode);
    }
}

// The order matters: subscriptions go first, then for each overlay the bar, the delegates and the
// window. A bar still inside the window would be deleted with it, because Qt deletes children with
// their parent. A second call finds empty lists. sessionEnded_ is left as it is.
void CropController::closeOverlays() {
    keyObservers_.clear();
    for (const QMetaObject::Connection& connection : screenConnections_) {
        disconnect(connection);
    }
    screenConnections_.clear();
    for (const ScreenOverlay& overlay : screenOverlays_) {
        // The bar's view is the bar's: unless a session window took it, it leaves with no parent.
        if (QWidget* bar = overlay.recordingControllerView) {
            StudioOverlay* studio = overlay.studioOverlay();
            // A bar inside the editor leaves through detachControllerView. Its parent is read only
            // afterwards, since that call may have changed it.
            if (studio && bar->parentWidget() == studio) {
                studio->detachControllerView();
            }
            QWidget* parent = bar->parentWidget();
            if (parent && (parent == overlay.draggableView || parent == studio)) {
                bar->hide();
                bar->setParent(nullptr);
            }
        }
        // The delegates are cleared before the window closes, so that nothing a view does while
        // going down calls back into this object.
        if (overlay.cropView) overlay.cropView->setDelegate(nullptr);
        if (overlay.selectorView) overlay.selectorView->setDelegate(nullptr);
        if (StudioOverlay* studio = overlay.studioOverlay()) studio->setDelegate(nullptr);
        if (overlay.window) {
            overlay.window->close();
            // A view of the window may be the one whose event led here.
            overlay.window->deleteLater();
        }
    }
    screenOverlays_.clear();
    mode_ = SelectionMode::crop;
}

// Closes the selection without posting the end of the session, which is endSession's part. The URL
// is sent even when no overlay is open.
void CropController::stop() {
    // Tarvo Menu closes its capture hint. Sent without waiting, since the bar must not freeze while
    // Tarvo Menu starts; whether it could be reached does not matter here.
    if (const auto url = makeUrl(menu_url::scheme, menu_url::host::closeOnboarding, {})) {
        deps_.openURL(*url);
    }
    closeOverlays();
}

// Runs on each change of the top-level windows, so the crop view gets a new list only when it
// differs from the one it has. Each rectangle is converted twice: from Qt's global coordinates to
// the product's global space, then to the window's own. Without a bar there is nothing to keep
// clear and the call returns.
void CropController::updateAreasAbove() {
    const ScreenOverlay* overlay = recordingOverlay();
    if (!overlay || !overlay->window || !overlay->cropView) {
        return;
    }
    const plat::ui::ScreenSpace space = plat::ui::ScreenSpace::current();
    std::vector<QRectF> areas;
    for (const QRect& window : deps_.windowsAbove()) {
        areas.push_back(overlay->window->convertRectFromScreen(space.globalFromQt(QRectF(window))));
    }
    if (areas != overlay->cropView->areasAbove()) {
        overlay->cropView->setAreasAbove(std::move(areas));
    }
}

// Acts on the windows open now and remembers nothing: a call before start has no effect on windows
// made later.
void CropController::setPriorityForWindows(bool high) {
    for (const ScreenOverlay& overlay : screenOverlays_) {
        if (overlay.window) {
            overlay.window->setLevel(high ? plat::ui::window_level::overlay : plat::ui::window_level::normal);
        }
    }
}

// Goes by the overlay's record of the bar, not by the bar's present parent, so it finds the same
// overlay while the bar is in the studio editor. The pointer leads into screenOverlays_ and is
// invalid once that list is cleared or replaced.
const ScreenOverlay* CropController::recordingOverlay() const {
    const auto found = std::find_if(screenOverlays_.begin(), screenOverlays_.end(),
                                    [](const ScreenOverlay& overlay) { return overlay.recordingControllerView; });
    return found != screenOverlays_.end() ? &*found : nullptr;
}

// With the list crop, window, studio, the window mode leads to studio and studio back to crop.
// With crop alone the answer is crop again, which switchMode ignores. An empty list also gives
// crop, through the not-found branch, so front() is not reached on it.
SelectionMode CropController::nextMode() {
    const std::vector<SelectionMode> allowed =
        delegate_ ? delegate_->allowedSelectionModes(*this) : std::vector<SelectionMode>{SelectionMode::crop};
    const auto current = std::find(allowed.begin(), allowed.end(), mode_);
    if (current == allowed.end()) {
        return SelectionMode::crop;
    }
    const auto next = std::next(current);
    return next == allowed.end() ? allowed.front() : *next;
}

// Moves the bar first, then swaps each window's content, and sets mode_ last; a delegate told of
// the bar's move therefore still reads the old mode from mode(). An overlay that lacks its window
// or the content for the new mode is skipped and keeps what it shows.
void CropController::switchMode(SelectionMode mode) {
    if (mode == mode_ || screenOverlays_.empty()) {
        return;
    }
    if (mode == SelectionMode::window) {
        WindowFinder::prepareForUse();
    } else if (mode == SelectionMode::studio) {
        moveControllerIntoStudio();
    }
    // mode_ still names the mode being left, so the bar comes back from the studio whichever mode
    // follows.
    if (mode_ == SelectionMode::studio) {
        moveControllerOutOfStudio();
    }
    for (const ScreenOverlay& overlay : screenOverlays_) {
        QWidget* content = mode == SelectionMode::crop     ? static_cast<QWidget*>(overlay.cropView)
                           : mode == SelectionMode::window ? static_cast<QWidget*>(overlay.selectorView)
                                                           : overlay.studioContent.data();
        if (!overlay.window || !content) {
            continue;
        }
        overlay.window->setContentView(content);
        content->setFocus();
        if (mode == SelectionMode::window) {
            overlay.selectorView->update();
            overlay.selectorView->applyInitialHighlight();
        }
    }
    mode_ = mode;
}

// Needs one overlay with both the bar and an editor; otherwise the bar stays in its holder and the
// delegate hears nothing.
void CropController::moveControllerIntoStudio() {
    const ScreenOverlay* overlay = recordingOverlay();
    StudioOverlay* studio = overlay ? overlay->studioOverlay() : nullptr;
    if (!studio || !overlay->recordingControllerView) {
        return;
    }
    QWidget* bar = overlay->recordingControllerView;
    bar->setParent(nullptr);
    studio->attachControllerView(bar);
    if (delegate_) delegate_->didEnterStudioMode(*this);
    // The frame in place counts as its first change: the coordinator places the webcam by it.
    if (delegate_ && overlay->window) {
        delegate_->studioSelectionDidChange(*this, overlay->window->convertRectToScreen(studio->selectionRect()));
    }
}

void CropController::moveControllerOutOfStudio() {
    const ScreenOverlay* overlay = recordingOverlay();
    StudioOverlay* studio = overlay ? overlay->studioOverlay() : nullptr;
    if (!studio || !overlay->draggableView) {
        return;
    }
    // No bar in the editor means nothing to bring back, and the delegate is not told of a leave.
    QWidget* bar = studio->detachControllerView();
    if (!bar) {
        return;
    }
    // The holder kept its place while the bar was away.
    bar->setParent(overlay->draggableView);
    // Qt hides a widget when its parent changes and does not restore its geometry, so both are set
    // again here.
    bar->setGeometry(QRect(QPoint(0, 0), bar->sizeHint()));
    bar->show();
    if (delegate_) delegate_->didLeaveStudioMode(*this);
}

void CropController::handleOverlaySpacePressed() { switchMode(nextMode()); }

void CropController::handleOverlayEscapePressed() { endSession(); }

void CropController::handleOverlayArrowKeyPressed(const QVariantMap& userInfo) {
    if (mode_ != SelectionMode::studio) {
        return;
    }
    const ScreenOverlay* overlay = recordingOverlay();
    StudioOverlay* studio = overlay ? overlay->studioOverlay() : nullptr;
    if (!studio) {
        return;
    }
    const QVariant code = userInfo.value(TROverlayWindow::arrowKeyCodeKey);
    // The type is checked first because toLongLong alone gives 0 for a missing value and converts
    // text or fractions, which could then pass for a key code.
    switch (code.metaType().id()) {
        case QMetaType::UShort:
        case QMetaType::Short:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            break;
        default:
            return;  // missing, or not a whole number
    }
    // Each notification moves the frame by one step in y-up coordinates, so the down arrow lowers
    // y and the up arrow raises it. Other codes do nothing.
    switch (code.toLongLong()) {
        case TROverlayWindow::leftArrow:
            studio->nudgeSelection(-1, 0);
            break;
        case TROverlayWindow::rightArrow:
            studio->nudgeSelection(1, 0);
            break;
        case TROverlayWindow::downArrow:
            studio->nudgeSelection(0, -1);
            break;
        case TROverlayWindow::upArrow:
            studio->nudgeSelection(0, 1);
            break;
        default:
            break;
    }
}

// The gate all three modes pass on the way to the delegate. An accepted selection leaves
// sessionEnded_ unset, so the session can still be ended from here afterwards.
void CropController::selectArea(QScreen* screen, const QRectF& localRect, const QRectF& globalRect) {
    if (sessionEnded_ || !delegate_) {
        return;
    }
    delegate_->didSelectArea(screen, localRect, globalRect);
}

// Only announces the end; the overlays stay open until stop is called. The flag is set before the
// post, so an observer that leads back here during it does not cause a second one.
void CropController::endSession() {
    if (sessionEnded_) {
        return;
    }
    sessionEnded_ = true;
    // std::any remembers the exact pointer type, so the cast to the interface decides what a
    // receiver must name in any_cast; a plain CropController pointer would not match
    // CropControlling*.
    plat::NotificationCenter::defaultCenter().post(RecordTask::allowTerminateMainTaskNotification,
                                                   std::any(static_cast<CropControlling*>(this)));
}

void CropController::screensChanged() {
    logger().notice(QStringLiteral("The screens changed while the selection ran; the session ends."));
    endSession();
}

void CropController::cropViewDidCancelDragging(TRCropView&) { endSession(); }

// Passes on the rectangle as drawn, without the rounding and size test that wait for the end of
// the drag.
void CropController::cropViewDraggingRect(TRCropView& view, const QRectF& rect) {
    auto* window = qobject_cast<TROverlayWindow*>(view.window());
    if (window && delegate_) {
        delegate_->didDragSelection(window->convertRectToScreen(rect));
    }
}

void CropController::cropViewDidFinishDraggingRect(TRCropView& view, const QRectF& rect) {
    const QRectF even = integralEvenRect(rect);
    if (!isLargeEnough(even)) {
        // A click without movement, or an area too small to record.
        endSession();
        return;
    }
    const auto overlay = std::find_if(screenOverlays_.begin(), screenOverlays_.end(),
                                      [&](const ScreenOverlay& o) { return o.cropView == &view; });
    if (overlay == screenOverlays_.end() || !overlay->window || !overlay->screen) {
        return;
    }
    // The local rectangle goes out as drawn and the global one rounded, so the two can differ
    // slightly; the size was judged on the rounded one.
    selectArea(overlay->screen, rect, overlay->window->convertRectToScreen(even));
}

void CropController::windowSelectorViewDidSelectWindowResult(WindowSelectorView& view,
                                                             const TRWindowSelectionResult& result) {
    QScreen* screen = result.screen();
    if (!screen) {
        return;  // the screen has gone
    }
    // Looked up by the window's screen rather than by the clicked view, because the result's
    // rectangle is in that screen's coordinates. The clicked view's overlay serves only when no
    // overlay has that screen.
    auto overlay = std::find_if(screenOverlays_.begin(), screenOverlays_.end(),
                                [&](const ScreenOverlay& o) { return o.screen == screen; });
    if (overlay == screenOverlays_.end()) {
        overlay = std::find_if(screenOverlays_.begin(), screenOverlays_.end(),
                               [&](const ScreenOverlay& o) { return o.selectorView == &view; });
    }
    if (overlay == screenOverlays_.end() || !overlay->window) {
        return;
    }
    // The hit test answers only windows of the minimum size.
    selectArea(screen, result.screenLocalRect(), overlay->window->convertRectToScreen(result.screenLocalRect()));
}

// The reporting view is left out; the others get the result as it came, a null one included.
void CropController::windowSelectorViewDidHighlight(WindowSelectorView& view,
                                                    const std::shared_ptr<const TRWindowSelectionResult>& result) {
    for (const ScreenOverlay& overlay : screenOverlays_) {
        if (overlay.selectorView && overlay.selectorView != &view) {
            overlay.selectorView->updateHighlight(result);
        }
    }
}

// Reports the frame unrounded; rounding and the size test wait for startStudioRecording.
void CropController::selectionDidChange(StudioOverlay& overlay, const QRectF& rect) {
    auto* window = qobject_cast<TROverlayWindow*>(overlay.window());
    if (window && delegate_) {
        delegate_->studioSelectionDidChange(*this, window->convertRectToScreen(rect));
    }
}

// Takes the editor's frame as it stands at the call and judges it by the same rounding and minimum
// as a crop. Without an editor, a window or a screen nothing happens and the session goes on,
// while a frame that is too small ends it.
void CropController::startStudioRecording() {
    const ScreenOverlay* overlay = recordingOverlay();
    StudioOverlay* studio = overlay ? overlay->studioOverlay() : nullptr;
    if (!studio || !overlay->window || !overlay->screen) {
        return;
    }
    const QRectF frame = studio->selectionRect();
    const QRectF even = integralEvenRect(frame);
    if (!isLargeEnough(even)) {
        endSession();
        return;
    }
    selectArea(overlay->screen, frame, overlay->window->convertRectToScreen(even));
}

}  // namespace tarvo::video
