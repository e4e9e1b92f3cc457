#pragma once

#include "video/shell/MasterController.h"

#include <QRectF>

#include <vector>

class QScreen;
class QWidget;

namespace tarvo::video {

class CropControlling;

// What the selection overlays tell the session coordinator, on the main thread. Rectangles are in
// points: "global" in the platform's space (origin at the primary screen's bottom-left corner, y
// up), "local" in the screen's own (origin at its bottom-left corner, y up).
class CropControllerDelegate {
public:
    virtual ~CropControllerDelegate() = default;

    // The control bar's view to embed on `screen` (the one under the pointer when the selection
    // starts), or none for no bar. Not owned: the coordinator's bar owns it.
    virtual QWidget* recordingControllerView(QScreen* screen) = 0;
    // An area was chosen: `localRect` as selected on `screen`, `globalRect` its even form.
    virtual void didSelectArea(QScreen* screen, const QRectF& localRect, const QRectF& globalRect) = 0;
    // The modes Space cycles through.
    virtual std::vector<SelectionMode> allowedSelectionModes(CropControlling& controller) = 0;
    // Each step of a free-area drag.
    virtual void didDragSelection(const QRectF& globalRect) = 0;
    virtual void didEnterStudioMode(CropControlling& controller) = 0;
    virtual void didLeaveStudioMode(CropControlling& controller) = 0;
    virtual void studioSelectionDidChange(CropControlling& controller, const QRectF& globalRect) = 0;
};

// The selection overlays as the session coordinator drives them; `CropController` is the one
// the program uses, tests give the coordinator a double. Main thread only.
class CropControlling {
public:
    virtual ~CropControlling() = default;

    // Not owned; the coordinator outlives its selection.
    virtual void setDelegate(CropControllerDelegate* delegate) = 0;
    // Covers every screen and switches to `mode`.
    virtual void start(SelectionMode mode) = 0;
    // Closes the overlays and tells Tarvo Menu to close its onboarding (on every call).
    virtual void stop() = 0;
    // The overlays at the overlay level (true) or the normal one (false).
    virtual void setPriorityForWindows(bool high) = 0;
    // The studio frame's record button: accepts the frame, or ends the session when it is too small.
    virtual void startStudioRecording() = 0;
};

}  // namespace tarvo::video
