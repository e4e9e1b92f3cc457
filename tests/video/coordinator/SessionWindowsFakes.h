#pragma once

// Doubles for the suites of the session windows.
#include "video/controls/TROverlayWindow.h"
#include "video/controls/TRRecordingViewController.h"
#include "video/coordinator/RecordControllerDelegate.h"

#include <memory>
#include <vector>

namespace tarvo::test {

// The coordinator's side of the session windows: it hands out its bar and keeps the frame window.
class FakeSessionWindows final : public video::RecordControllerDelegate {
public:
    explicit FakeSessionWindows(video::TRRecordingViewController* bar) : bar_(bar) {}

    video::TRRecordingViewController* recordingViewController() const override { return bar_; }
    TROverlayWindow* frameWindow() const override { return frameWindow_.get(); }
    void setFrameWindow(std::unique_ptr<TROverlayWindow> frameWindow) override {
        frameWindow_ = std::move(frameWindow);
    }
    void setPriorityForWindows(bool isHigh) override { priorities.push_back(isHigh); }
    void recordingCouldNotStart() override { ++failedStarts; }

    std::vector<bool> priorities;
    int failedStarts = 0;

private:
    video::TRRecordingViewController* bar_;
    std::unique_ptr<TROverlayWindow> frameWindow_;
};

}  // namespace tarvo::test
