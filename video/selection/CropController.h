#pragma once

#include "platform/core/NotificationCenter.h"
#include "video/selection/CropControllerDelegate.h"
#include "video/selection/ScreenOverlay.h"
#include "video/selection/StudioOverlay.h"
#include "video/selection/TRCropView.h"
#include "video/selection/WindowFinder.h"
#include "video/selection/WindowSelectorView.h"
#include "video/shell/AppTasks.h"

#include <QMetaObject>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class QScreen;

namespace plat {
class Clock;
}

namespace tarvo::video {

// The selection of what to record, for one session: an overlay window on every screen, and the
// user drags a free area (crop), clicks a window of another program (window) or frames an area
// in the studio overlay and presses the bar's record button (studio). The control bar sits under
// the pointer on the screen it was on when the selection began. Space goes to the next mode the
// coordinator allows, Escape, a right click in crop mode and a selection below the minimum size
// end the session, the arrow keys move the studio frame. A selection good enough to record goes
// to the delegate (the session coordinator), which starts the recording and stops the overlays.
//
// Screens added or removed while the selection runs end the session: the overlays were made for
// the screens as they were, and nothing is recorded on a screen that has gone. Once the session
// has been ended from here, nothing more is selected.
//
// Rectangles given to the delegate are in points: "local" in the screen's own coordinates, y up
// from its bottom-left corner; "global" in the product's global space. Main thread only.
class CropController final : public QObject,
                             public CropControlling,
                             public TRCropViewDelegate,
                             public TRWindowSelectorViewDelegate,
                             public StudioOverlayViewDelegate {
    Q_OBJECT
public:
    // The bar's top edge lies this far below the pointer, and a bar that would touch a screen edge
    // is put this far inside it.
    static constexpr qreal kBarDistance = 150;  // points

    struct Dependencies {
        std::shared_ptr<StudioViewFactory> studioViews;    // default: the frame editor and dim views
        UrlSender openURL;                                 // default: tarvo::openURLInBackground
        std::function<QPointF()> mouseLocation;            // the pointer, global space. default: the real one
        std::shared_ptr<const WindowFinder> windowFinder;  // default: over the X server's windows
        const plat::Clock* clock = nullptr;                // the window selector's throttle. default: HostClock
        // Where other programs' windows stand above the overlays (Qt's global coordinates), which
        // the bar's holder keeps clear of: the hint to drag. default: OverlayDesktop's answer.
        std::function<std::vector<QRect>()> windowsAbove;
    };

    CropController();
    explicit CropController(Dependencies dependencies);
    ~CropController() override;
    CropController(const CropController&) = delete;
    CropController& operator=(const CropController&) = delete;

    // CropControlling
    void setDelegate(CropControllerDelegate* delegate) override { delegate_ = delegate; }
    void start(SelectionMode mode) override;
    void stop() override;
    void setPriorityForWindows(bool high) override;
    void startStudioRecording() override;

    CropControllerDelegate* delegate() const { return delegate_; }
    SelectionMode mode() const { return mode_; }
    // One per screen, in the product's screen order; empty outside a selection.
    const std::vector<ScreenOverlay>& screenOverlays() const { return screenOverlays_; }
    // The overlay that holds the control bar; none without a bar.
    const ScreenOverlay* recordingOverlay() const;

    // The mode after the current one in the delegate's list (crop alone without a delegate),
    // wrapping around; crop when the current mode is not in the list.
    SelectionMode nextMode();
    void switchMode(SelectionMode mode);
    void moveControllerIntoStudio();
    void moveControllerOutOfStudio();

    // Tells the crop view holding the bar where other programs' windows stand above the overlays
    // now; run at the start and whenever a top-level window changes.
    void updateAreasAbove();

    // The overlay windows' keys.
    void handleOverlaySpacePressed();
    void handleOverlayEscapePressed();
    // `userInfo` holds the key's code under TROverlayWindow::arrowKeyCodeKey.
    void handleOverlayArrowKeyPressed(const QVariantMap& userInfo);

    // Where the bar's holder goes on a screen of `screenSize`: `rawFrame` (screen-local, y up: the
    // bar centred under the pointer, its top edge kBarDistance below it) when it lies inside the
    // screen; moved kBarDistance inside an edge it touches or crosses.
    static QRectF placeHolder(const QRectF& rawFrame, const QSizeF& screenSize);

    // TRCropViewDelegate
    void cropViewDidCancelDragging(TRCropView& view) override;
    void cropViewDraggingRect(TRCropView& view, const QRectF& rect) override;
    void cropViewDidFinishDraggingRect(TRCropView& view, const QRectF& rect) override;
    // TRWindowSelectorViewDelegate
    void windowSelectorViewDidSelectWindowResult(WindowSelectorView& view,
                                                 const TRWindowSelectionResult& result) override;
    // The other screens light what of the window reaches onto them.
    void windowSelectorViewDidHighlight(WindowSelectorView& view,
                                        const std::shared_ptr<const TRWindowSelectionResult>& result) override;
    // StudioOverlayViewDelegate
    void selectionDidChange(StudioOverlay& overlay, const QRectF& rect) override;

private:
    ScreenOverlay makeOverlay(QScreen* screen, const QRectF& frame, bool isMouseScreen, const QPointF& mouse);
    // Hands an accepted selection to the delegate, unless the session has been ended from here.
    void selectArea(QScreen* screen, const QRectF& localRect, const QRectF& globalRect);
    // Posts the end of the session, once.
    void endSession();
    void screensChanged();
    // Closes and lets go of the overlay windows, giving the bar's view back to the bar.
    void closeOverlays();

    Dependencies deps_;
    CropControllerDelegate* delegate_ = nullptr;
    std::vector<ScreenOverlay> screenOverlays_;
    SelectionMode mode_ = SelectionMode::crop;
    bool sessionEnded_ = false;
    std::vector<plat::ObserverToken> keyObservers_;
    std::vector<QMetaObject::Connection> screenConnections_;
};

}  // namespace tarvo::video
