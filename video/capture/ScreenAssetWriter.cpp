#include "video/capture/ScreenAssetWriter.h"

#include <cmath>

namespace tarvo::video {
namespace {

constexpr double kMaxPixels = 1920.0 * 1080.0;
constexpr double kWideAspect = 1.7777777777777777;

}  // namespace

ScreenAssetWriter::ScreenAssetWriter(QString outputDirectory) : AssetWriter(std::move(outputDirectory)) {}

ScreenAssetWriter::~ScreenAssetWriter() = default;

QSize ScreenAssetWriter::videoSize(double width, double height) {
    if (width * height <= kMaxPixels) return {static_cast<int>(width), static_cast<int>(height)};
    const double aspect = width / height;
    if (aspect >= kWideAspect) return {1920, 2 * static_cast<int>(std::round(1920.0 / aspect / 2.0))};
    return {2 * static_cast<int>(std::round(aspect * 1080.0 / 2.0)), 1080};
}

void ScreenAssetWriter::prepare(const QString& name, const QRectF& rect, std::shared_ptr<RecordingTimeline> timeline) {
    const QSize size = videoSize(rect.width(), rect.height());
    plat::AssetWriter::VideoSettings settings;
    settings.width = size.width();
    settings.height = size.height();
    settings.averageBitRate = 5'000'000;
    settings.expectedFrameRate = 30;
    auto writer = makeWriter(name + QStringLiteral(".mov"), plat::AssetWriter::FileType::quickTimeMovie, settings);
    std::lock_guard lock(mutex_);
    screenWriter_ = std::move(writer);
    timeline_ = std::move(timeline);
    // A new recording never repeats the previous recording's last picture.
    lastCompleteFrame_.reset();
    lastWrittenTime_.reset();
}

void ScreenAssetWriter::append(const plat::SampleBuffer& buffer, plat::MediaTime pausedOffset) {
    const auto& attachments = buffer.attachments();
    if (attachments.empty()) return;
    const QVariant status = attachments.front().value(plat::SampleBuffer::kStatusAttachment);
    const int type = status.typeId();
    if (type != QMetaType::Int && type != QMetaType::LongLong && type != QMetaType::UInt && type != QMetaType::ULongLong) return;
    switch (status.toLongLong()) {
    case complete: {
        {
            std::lock_guard lock(mutex_);
            lastCompleteFrame_ = buffer;
        }
        if (auto retimed = retime(buffer, std::nullopt, pausedOffset)) write(*retimed);
        break;
    }
    case idle: {
        std::optional<plat::SampleBuffer> last;
        {
            std::lock_guard lock(mutex_);
            last = lastCompleteFrame_;
        }
        if (!last) return;
        if (auto repeated = retime(*last, buffer.presentationTime(), pausedOffset)) write(*repeated);
        break;
    }
    default:
        break;
    }
}

void ScreenAssetWriter::write(const plat::SampleBuffer& buffer) {
    std::lock_guard lock(mutex_);
    if (!screenWriter_) return;
    const plat::MediaTime time = buffer.presentationTime();
    // A frame not after the last written one would move the movie's time backwards.
    if (lastWrittenTime_ && time <= *lastWrittenTime_) return;
    if (screenWriter_->status() == plat::AssetWriter::Status::unknown) {
        if (!screenWriter_->startWriting()) {
            logger_.error(QStringLiteral("Can't start screen writer."));
            return;
        }
        screenWriter_->startSession(time);
        if (timeline_) timeline_->setSessionStartIfUnset(time);
    }
    if (screenWriter_->status() != plat::AssetWriter::Status::writing || !screenWriter_->isReadyForMoreMediaData()) return;
    if (!screenWriter_->append(buffer)) {
        if (const QString error = screenWriter_->errorString(); !error.isEmpty()) logger_.error(error);
        return;
    }
    lastWrittenTime_ = time;
}

void ScreenAssetWriter::markAsFinished() {
    std::lock_guard lock(mutex_);
    if (!screenWriter_ || screenWriter_->status() == plat::AssetWriter::Status::unknown) return;
    screenWriter_->markAsFinished();
}

void ScreenAssetWriter::finish(std::function<void()> completion) {
    std::unique_lock lock(mutex_);
    plat::AssetWriter* writer = screenWriter_.get();
    // Only a writing movie can be finished; one that never started, failed or was cancelled
    // is left as it is and does not count as completed.
    if (!writer || writer->status() != plat::AssetWriter::Status::writing) {
        if (writer && writer->status() != plat::AssetWriter::Status::unknown) logFinishResult(*writer);
        lock.unlock();
        if (completion) completion();
        return;
    }
    lock.unlock();
    // The writer outlives its own completion: replacing or destroying it waits for the finish.
    writer->finishWriting([this, writer, completion = std::move(completion)] {
        logFinishResult(*writer);
        if (completion) completion();
    });
}

void ScreenAssetWriter::finishAndWait() {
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

void ScreenAssetWriter::logFinishResult(const plat::AssetWriter& writer) const {
    if (writer.status() == plat::AssetWriter::Status::completed) {
        logger_.debug(QStringLiteral("Finished screen writing"));
    } else {
        const QString error = writer.errorString();
        logger_.error(error.isEmpty() ? QStringLiteral("Unknown error") : error);
    }
}

void ScreenAssetWriter::cancel() {
    std::lock_guard lock(mutex_);
    if (screenWriter_) screenWriter_->cancelWriting();
}

std::optional<QString> ScreenAssetWriter::outputURL() const {
    std::lock_guard lock(mutex_);
    if (!screenWriter_) return std::nullopt;
    return screenWriter_->outputPath();
}

bool ScreenAssetWriter::isCompleted() const {
    std::lock_guard lock(mutex_);
    return screenWriter_ && screenWriter_->status() == plat::AssetWriter::Status::completed;
}

bool ScreenAssetWriter::isReadyForMoreMediaData() const {
    std::lock_guard lock(mutex_);
    if (!screenWriter_) return false;
    return screenWriter_->status() == plat::AssetWriter::Status::unknown || screenWriter_->isReadyForMoreMediaData();
}

}  // namespace tarvo::video
