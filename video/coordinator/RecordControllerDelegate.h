#pragma once

#include <memory>

class TROverlayWindow;

namespace tarvo::video {

class TRRecordingViewController;

// What RecordController needs of the session's coordinator: the control bar of the session, and
// the frame window, which the coordinator keeps (it sets the window's level and closes it when
// the session ends). Main thread only.
class RecordControllerDelegate {
public:
    virtual ~RecordControllerDelegate();

    // The session's control bar; none before the coordinator made it.
    virtual TRRecordingViewController* recordingViewController() const = 0;
    // The window that frames the recorded area. Setting it replaces (and deletes) the one before.
    virtual TROverlayWindow* frameWindow() const = 0;
    virtual void setFrameWindow(std::unique_ptr<TROverlayWindow> frameWindow) = 0;
    // True puts the session's overlay windows (selection and frame) at the overlay level, false
    // back at the normal level, for example while the system asks the user for a permission.
    // RecordController itself never calls it.
    virtual void setPriorityForWindows(bool isHigh) = 0;
    // Nothing could be recorded (there was no control bar to record with): the session ends as one
    // whose recording failed to start, so that the program takes requests again.
    virtual void recordingCouldNotStart() = 0;
};

}  // namespace tarvo::video
