#pragma once

#include "platform/core/SerialQueue.h"
#include "video/capture/AssetWriter.h"
#include "video/capture/RecordingTimeline.h"

#include <atomic>
#include <deque>

namespace tarvo::video {

// One audio track of a recording, AAC in "<name>-<source>.m4a". While the track is switched off
// its buffers are written as silence, so the track runs for the whole recording.
//
// With a RecordingTimeline the file starts where the movie starts: buffers that arrive before
// the first screen frame wait (a few seconds at most), audio before that start is cut and a track
// that begins later is padded with silence. Without one the file starts at its first buffer.
class AudioAssetWriter : public AssetWriter {
public:
    enum class SourceType { microphone, systemAudio };
    static QString rawValue(SourceType type);

    explicit AudioAssetWriter(SourceType sourceType, QString outputDirectory = {});
    ~AudioAssetWriter() override;

    void prepare(const QString& name, std::shared_ptr<RecordingTimeline> timeline = {});
    // On handlerQueue().
    void append(const plat::SampleBuffer& buffer, plat::MediaTime pausedOffset);
    void setEnabled(bool enabled) { isEnabled_ = enabled; }
    bool isEnabled() const { return isEnabled_; }

    SourceType sourceType() const { return sourceType_; }
    plat::SerialQueue& handlerQueue() { return handlerQueue_; }

    // Buffers kept while the recording's start is not known yet: the first screen frame comes
    // within a frame interval of the start, so a few seconds of 20 ms buffers (256 are about five)
    // are plenty; beyond that the oldest go, so a screen that never delivers holds no more memory.
    static constexpr std::size_t kPendingBufferLimit = 256;

protected:
    void flushBeforeFinish() override;
    void discardPending() override;

private:
    bool startIfPossible();
    void appendNow(const plat::SampleBuffer& buffer);

    const SourceType sourceType_;
    plat::SerialQueue handlerQueue_;
    std::atomic<bool> isEnabled_ = false;
    std::shared_ptr<RecordingTimeline> timeline_;
    std::deque<plat::SampleBuffer> pending_;
    std::optional<plat::MediaTime> lastWrittenTime_;
};

}  // namespace tarvo::video
