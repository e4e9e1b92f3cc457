#pragma once

// The coordinator's side of the selection for the screenshot tools (tarvo-selection-shots,
// tarvo-studio-shots).

#include "video/controls/TRRecordingViewController.h"
#include "video/selection/CropControllerDelegate.h"
#include "video/webcam/FaceCamViewController.h"

#include <QRectF>

#include <optional>
#include <vector>

namespace tarvo::test {

// The real bar in its holder, set up for studio mode as the coordinator sets it up, and the webcam
// (when there is one) following the studio frame; whatever is selected goes nowhere.
class ShotDelegate final : public video::CropControllerDelegate {
public:
    explicit ShotDelegate(video::TRRecordingViewController& bar, video::FaceCamViewController* faceCam = nullptr)
        : bar_(bar), faceCam_(faceCam) {}
    QWidget* recordingControllerView(QScreen* screen) override {
        bar_.setScreen(screen);
        bar_.configureForCropOrWindow();
        return bar_.view();
    }
    void didSelectArea(QScreen*, const QRectF&, const QRectF&) override {}
    std::vector<video::SelectionMode> allowedSelectionModes(video::CropControlling&) override {
        return {video::SelectionMode::crop, video::SelectionMode::window, video::SelectionMode::studio};
    }
    void didDragSelection(const QRectF&) override {}
    void didEnterStudioMode(video::CropControlling&) override {
        bar_.configureForStudio([] {});
    }
    void didLeaveStudioMode(video::CropControlling&) override {}
    void studioSelectionDidChange(video::CropControlling&, const QRectF& global) override {
        frame = global;
        if (faceCam_) faceCam_->updateLocation(std::nullopt, global, std::nullopt);
    }
    // The studio frame where it was last placed, in global coordinates.
    QRectF frame;

private:
    video::TRRecordingViewController& bar_;
    video::FaceCamViewController* faceCam_;
};

}  // namespace tarvo::test
