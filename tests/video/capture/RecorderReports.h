#pragma once

#include "video/capture/ScreenRecorderType.h"

#include <QString>

#include <optional>

namespace tarvo::test {

// Counts an engine's start reports and its final reports, and keeps the last final report's
// files and error, for the suites that record for real.
class RecorderReports final : public video::ScreenRecorderDelegate {
public:
    void didStartRecording() override { ++starts; }
    void didFinishRecording(const std::optional<QString>& video, const std::optional<QString>& mic,
                            const std::optional<QString>& system) override {
        ++reports;
        videoPath = video, micPath = mic, systemPath = system;
    }
    bool implementsStopWithError() const override { return true; }
    void didStopRecordingWithError(const QString& message, const std::optional<QString>& video,
                                   const std::optional<QString>& mic, const std::optional<QString>& system) override {
        error = message;
        didFinishRecording(video, mic, system);
    }

    int starts = 0;
    int reports = 0;
    std::optional<QString> error, videoPath, micPath, systemPath;
};

}  // namespace tarvo::test
