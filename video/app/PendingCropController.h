#pragma once

#include "video/controls/CropControllerDelegate.h"

namespace tarvo::video {

// The selection of this build, until the selection overlays are built into the program: a
// selection says so and ends the session at once, so the process goes on to its post tasks instead
// of waiting for good. Temporary. Main thread only.
class PendingCropController final : public CropControlling {
public:
    void setDelegate(CropControllerDelegate*) override {}
    void start(SelectionMode mode) override;
    void stop() override {}
    void setPriorityForWindows(bool) override {}
    void startStudioRecording() override {}
};

}  // namespace tarvo::video
