#pragma once

#include "platform/core/SerialQueue.h"
#include "video/capture/AssetWriter.h"
#include "video/capture/RecordingTimeline.h"

#include <QRectF>
#include <QSize>

namespace tarvo::video {

// The screen track: an H.264 QuickTime movie "<name>.mov", sized by the size rule.
// Complete frames are written; an idle frame repeats the last complete frame at its own time.
class ScreenAssetWriter : public AssetWriter {
public:
    explicit ScreenAssetWriter(QString outputDirectory = {});
    ~ScreenAssetWriter() override;

    // The movie's size for a recorded area of width × height points: kept when it has at most
    // 1920 × 1080 pixels, else fitted to a width of 1920 or a height of 1080 with even sides.
    static QSize videoSize(double width, double height);

    // A new movie writer for the next recording; `timeline` receives the recording's start
    // (the first written frame) for the audio writers.
    void prepare(const QString& name, const QRectF& rect, std::shared_ptr<RecordingTimeline> timeline = {});
    // On videoQueue(): routes one screen buffer by its frame status (plat::FrameStatus): a complete
    // frame is written, an idle one repeats the last complete frame, any other is dropped.
    void append(const plat::SampleBuffer& buffer, plat::MediaTime pausedOffset);

    plat::SerialQueue& videoQueue() { return videoQueue_; }

protected:
    void flushBeforeFinish() override;

private:
    // False when the frame was not written (not after the last one, no room, no writer).
    bool write(const plat::SampleBuffer& buffer);

    plat::SerialQueue videoQueue_{QStringLiteral("video")};
    std::shared_ptr<RecordingTimeline> timeline_;
    std::optional<plat::SampleBuffer> lastCompleteFrame_;
    std::optional<plat::MediaTime> lastWrittenTime_;
    // This recording's frames, for the log at its end: where frames were lost, if they were.
    std::uint64_t framesWritten_ = 0;
    std::uint64_t framesRepeated_ = 0;          // of those written, idle frames repeating the last complete one
    std::uint64_t framesDroppedQueueFull_ = 0;  // the movie writer's queue was full
};

}  // namespace tarvo::video
