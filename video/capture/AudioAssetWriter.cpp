#include "video/capture/AudioAssetWriter.h"

namespace tarvo::video {

QString AudioAssetWriter::rawValue(SourceType type) {
    return type == SourceType::microphone ? QStringLiteral("mic") : QStringLiteral("system");
}

AudioAssetWriter::AudioAssetWriter(SourceType sourceType, QString outputDirectory)
    : AssetWriter(std::move(outputDirectory)), sourceType_(sourceType), handlerQueue_(rawValue(sourceType)) {}

AudioAssetWriter::~AudioAssetWriter() = default;

void AudioAssetWriter::prepare(const QString& name, std::shared_ptr<RecordingTimeline> timeline) {
    plat::AssetWriter::AudioSettings settings;  // AAC, 44.1 kHz, stereo
    auto writer = makeWriter(name + QLatin1Char('-') + rawValue(sourceType_) + QStringLiteral(".m4a"),
                             plat::AssetWriter::FileType::appleM4A, settings);
    std::lock_guard lock(mutex_);
    audioWriter_ = std::move(writer);
    timeline_ = std::move(timeline);
    pending_.clear();
    lastWrittenTime_.reset();
}

void AudioAssetWriter::append(const plat::SampleBuffer& buffer, plat::MediaTime pausedOffset) {
    std::lock_guard lock(mutex_);
    if (!audioWriter_) return;
    auto retimed = retime(buffer, std::nullopt, pausedOffset);
    if (!retimed || !retimed->isAudio()) return;
    if (!isEnabled_) retimed->audio()->zeroFill();
    const plat::MediaTime time = retimed->presentationTime();
    if (lastWrittenTime_ && time <= *lastWrittenTime_) return;
    lastWrittenTime_ = time;
    if (audioWriter_->status() == plat::AssetWriter::Status::unknown) {
        pending_.push_back(*retimed);
        if (pending_.size() > kPendingLimit) pending_.pop_front();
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
    if (timeline_) start = timeline_->sessionStart();
    else if (!pending_.empty()) start = pending_.front().presentationTime();
    if (!start) return false;
    if (!audioWriter_->startWriting()) {
        // A writer that failed to start takes no session; its buffers are lost.
        pending_.clear();
        return false;
    }
    audioWriter_->startSession(*start);
    return true;
}

void AudioAssetWriter::appendNow(const plat::SampleBuffer& buffer) {
    if (audioWriter_->isReadyForMoreMediaData()) audioWriter_->append(buffer);
}

void AudioAssetWriter::markAsFinished() {
    std::lock_guard lock(mutex_);
    if (!audioWriter_ || audioWriter_->status() == plat::AssetWriter::Status::unknown) return;
    audioWriter_->markAsFinished();
}

void AudioAssetWriter::finish(std::function<void()> completion) {
    std::unique_lock lock(mutex_);
    plat::AssetWriter* writer = audioWriter_.get();
    // Buffers that waited for a start that came after them are written now.
    if (writer && writer->status() == plat::AssetWriter::Status::unknown && !pending_.empty() && startIfPossible()) {
        while (!pending_.empty()) {
            if (writer->isReadyForMoreMediaData()) writer->append(pending_.front());
            pending_.pop_front();
        }
    }
    if (!writer || writer->status() != plat::AssetWriter::Status::writing) {
        if (writer && writer->status() != plat::AssetWriter::Status::unknown) logFinishResult(*writer);
        lock.unlock();
        if (completion) completion();
        return;
    }
    lock.unlock();
    writer->finishWriting([this, writer, completion = std::move(completion)] {
        logFinishResult(*writer);
        if (completion) completion();
    });
}

void AudioAssetWriter::finishAndWait() {
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool done = false;
    finish([&] {
        std::lock_guard lock(doneMutex);
        done = true;
        doneChanged.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneChanged.wait(lock, [&] { return done; });
}

void AudioAssetWriter::logFinishResult(const plat::AssetWriter& writer) const {
    if (writer.status() == plat::AssetWriter::Status::completed) {
        logger_.debug(QStringLiteral("Finished %1 writing").arg(rawValue(sourceType_)));
    } else {
        const QString error = writer.errorString();
        logger_.error(error.isEmpty() ? QStringLiteral("Unknown error") : error);
    }
}

void AudioAssetWriter::cancel() {
    std::lock_guard lock(mutex_);
    pending_.clear();
    if (audioWriter_) audioWriter_->cancelWriting();
}

std::optional<QString> AudioAssetWriter::outputURL() const {
    std::lock_guard lock(mutex_);
    if (!audioWriter_) return std::nullopt;
    return audioWriter_->outputPath();
}

bool AudioAssetWriter::isCompleted() const {
    std::lock_guard lock(mutex_);
    return audioWriter_ && audioWriter_->status() == plat::AssetWriter::Status::completed;
}

bool AudioAssetWriter::isReadyForMoreMediaData() const {
    std::lock_guard lock(mutex_);
    if (!audioWriter_) return false;
    return audioWriter_->status() == plat::AssetWriter::Status::unknown || audioWriter_->isReadyForMoreMediaData();
}

}  // namespace tarvo::video
