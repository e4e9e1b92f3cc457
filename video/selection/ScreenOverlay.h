#pragma once

#include "video/controls/TROverlayWindow.h"
#include "video/selection/DraggableView.h"
#include "video/selection/StudioOverlay.h"
#include "video/selection/TRCropView.h"
#include "video/selection/WindowSelectorView.h"

#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace tarvo::video {

// One screen's part of a selection: the overlay window covering the screen and the views of every
// mode, all made when the selection starts (a mode switch only swaps the window's content). The
// selection controller owns the window; the views are its children.
struct ScreenOverlay {
    QPointer<QScreen> screen;
    QPointer<TROverlayWindow> window;
    // Free-area selection; on the screen that got the control bar it carries the bar's holder.
    QPointer<TRCropView> cropView;
    QPointer<WindowSelectorView> selectorView;
    // Studio mode: the frame editor on the screen that was under the pointer, a dim view elsewhere.
    QPointer<QWidget> studioContent;
    // The bar's holder and the bar's view, on the screen that got the bar only.
    QPointer<DraggableView> draggableView;
    QPointer<QWidget> recordingControllerView;

    // The studio content as a frame editor; none where it is a dim view.
    StudioOverlay* studioOverlay() const { return qobject_cast<StudioOverlay*>(studioContent.data()); }
};

}  // namespace tarvo::video
