/*
 * Writes one sound source to its own M4A file, holding buffers back until the start time is known.
 * append moves each buffer back by the paused time and queues it in pending_ while the writer has
 * not started. Once startIfPossible opens the session, the queue is written in order and later
 * buffers go straight to the file. The helpers below append expect mutex_ to be held.
 */
#include "video/capture/AudioAssetWriter.h"

namespace tarvo::video {

QString AudioAssetWriter::rawValue(SourceType type) {
    return type == SourceType::microphone ? QStringLiteral("mic") : QStringLiteral("system");
}

AudioAssetWriter::AudioAssetWriter(SourceType sourceType, QString outputDirectory)
    : AssetWriter(rawValue(sourceType), std::move(outputDirectory)),
      sourceType_(sourceType),
      handlerQueue_(rawValue(sourceType)) {}

AudioAssetWriter::~AudioAssetWriter() { writer_.reset(); }

void AudioAssetWriter::prepare(const QString& name, std::shared_ptr<RecordingTimeline> timeline) {
    plat::MediaFileWriter::AudioSettings settings;  // AAC, 44.1 kHz, stereo
    // The file is made before the lock is taken. If that fails, writer_ becomes null and append
    // ignores its buffers.
    auto writer = makeWriter(name + QLatin1Char('-') + rawValue(sourceType_) + QStringLiteral(".m4a"),
                             plat::MediaFileWriter::FileType::appleM4A, settings);
    std::lock_guard lock(mutex_);
    writer_ = std::move(writer);
    timeline_ = std::move(timeline);
    pending_.clear();
    // Forgetting the last time lets a new file begin earlier than the previous one ended.
    lastWrittenTime_.reset();
}

void AudioAssetWriter::append(const plat::SampleBuffer& buffer, plat::MediaTime pausedOffset) {
    std::lock_guard lock(mutex_);
    if (!writer_) return;
    auto retimed = retime(buffer, std::nullopt, pausedOffset);
    if (!retimed || !retimed->isAudio()) return;
    // A disabled source is written as silence and not skipped, so the track keeps its timing.
    if (!isEnabled_) retimed->audio()->zeroFill();
    const plat::MediaTime time = retimed->presentationTime();
    // Times must strictly increase: after a buffer at 2.00 s, one at 2.00 or 1.98 is dropped.
    if (lastWrittenTime_ && time <= *lastWrittenTime_) return;
    lastWrittenTime_ = time;
    if (writer_->status() == plat::MediaFileWriter::Status::unknown) {
        pending_.push_back(*retimed);
        // The oldest buffer goes first, which bounds the memory used while no start is known.
        if (pending_.size() > kPendingBufferLimit) pending_.pop_front();
        if (!startIfPossible()) return;
        while (!pending_.empty()) {
            appendNow(pending_.front());
            pending_.pop_front();
        }
        return;
    }
    appendNow(*retimed);
}

bool AudioAssetWriter::startIfPossible() {
    std::optional<plat::MediaTime> start;
    // With a timeline, only its session start counts, even if buffers already wait; without one,
    // the first waiting buffer sets the start.
    if (timeline_)
        start = timeline_->sessionStart();
    else if (!pending_.empty())
        start = pending_.front().presentationTime();
    if (!start) return false;
    if (!writer_->startWriting()) {
        // A writer that failed to start takes no session; its buffers are lost.
        pending_.clear();
        return false;
    }
    writer_->startSession(*start);
    return true;
}

void AudioAssetWriter::appendNow(const plat::SampleBuffer& buffer) {
    // A buffer that finds no room is dropped, not kept for another try.
    if (writer_->isReadyForMoreMediaData()) writer_->append(buffer);
}

// Buffers that waited for a start that came after them are written now.
void AudioAssetWriter::flushBeforeFinish() {
    // The empty check comes before startIfPossible, so a track without waiting sound does not
    // start a file here.
    if (!writer_ || writer_->status() != plat::MediaFileWriter::Status::unknown || pending_.empty() ||
        !startIfPossible())
        return;
    while (!pending_.empty()) {
        appendNow(pending_.front());
        pending_.pop_front();
    }
}

void AudioAssetWriter::discardPending() { pending_.clear(); }

}  // namespace tarvo::video
