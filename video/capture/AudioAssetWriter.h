#pragma once

#include "platform/core/SerialQueue.h"
#include "video/capture/AssetWriter.h"
#include "video/capture/RecordingTimeline.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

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
    void markAsFinished();
    void finish(std::function<void()> completion);
    void finishAndWait();
    void cancel();
    // Whenever a writer exists, also when it never wrote a file.
    std::optional<QString> outputURL() const;
    bool isCompleted() const;
    // A buffer appended now would be taken: no file yet, or room in the writer's queue.
    bool isReadyForMoreMediaData() const;

    SourceType sourceType() const { return sourceType_; }
    plat::SerialQueue& handlerQueue() { return handlerQueue_; }

    // Buffers kept while the recording's start is not known yet.
    static constexpr std::size_t kPendingLimit = 256;

private:
    bool startIfPossible();
    void appendNow(const plat::SampleBuffer& buffer);
    void logFinishResult(const plat::AssetWriter& writer) const;

    const SourceType sourceType_;
    plat::SerialQueue handlerQueue_;
    std::atomic<bool> isEnabled_ = false;
    mutable std::mutex mutex_;
    std::unique_ptr<plat::AssetWriter> audioWriter_;
    std::shared_ptr<RecordingTimeline> timeline_;
    std::deque<plat::SampleBuffer> pending_;
    std::optional<plat::MediaTime> lastWrittenTime_;
};

}  // namespace tarvo::video
