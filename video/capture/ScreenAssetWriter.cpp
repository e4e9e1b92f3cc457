#include "video/capture/ScreenAssetWriter.h"

#include <cmath>

namespace tarvo::video {
namespace {

// Movies are kept within Full HD, which the service plays everywhere: larger areas are scaled down
// to fit 1920 × 1080 pixels, wider ones by their width, taller ones by their height.
constexpr int kMaxWidthPixels = 1920;
constexpr int kMaxHeightPixels = 1080;
constexpr double kMaxPixels = double(kMaxWidthPixels) * kMaxHeightPixels;
// Full HD's own shape: an area at least this wide for its height is limited by its width.
constexpr double kWideAspect = 16.0 / 9.0;
static_assert(kWideAspect == double(kMaxWidthPixels) / kMaxHeightPixels);
// H.264 at 5 Mb/s keeps text on a Full HD screen sharp at 30 fps; the encoder's rate control is
// told the frame rate the grabber delivers at most.
constexpr std::int64_t kAverageBitRateBitsPerSecond = 5'000'000;
constexpr int kExpectedFramesPerSecond = 30;

}  // namespace

ScreenAssetWriter::ScreenAssetWriter(QString outputDirectory)
    : AssetWriter(QStringLiteral("screen"), std::move(outputDirectory)) {}

ScreenAssetWriter::~ScreenAssetWriter() { writer_.reset(); }

QSize ScreenAssetWriter::videoSize(double width, double height) {
    if (width * height <= kMaxPixels) return {static_cast<int>(width), static_cast<int>(height)};
    const double aspect = width / height;
    // Sides are even: the encoder's 4:2:0 chroma needs them so.
    if (aspect >= kWideAspect) {
        return {kMaxWidthPixels, 2 * static_cast<int>(std::round(kMaxWidthPixels / aspect / 2.0))};
    }
    return {2 * static_cast<int>(std::round(aspect * kMaxHeightPixels / 2.0)), kMaxHeightPixels};
}

void ScreenAssetWriter::prepare(const QString& name, const QRectF& rect, std::shared_ptr<RecordingTimeline> timeline) {
    const QSize size = videoSize(rect.width(), rect.height());
    plat::MediaFileWriter::VideoSettings settings;
    settings.width = size.width();
    settings.height = size.height();
    settings.averageBitRate = kAverageBitRateBitsPerSecond;
    settings.expectedFrameRate = kExpectedFramesPerSecond;
    auto writer = makeWriter(name + QStringLiteral(".mov"), plat::MediaFileWriter::FileType::quickTimeMovie, settings);
    std::lock_guard lock(mutex_);
    writer_ = std::move(writer);
    timeline_ = std::move(timeline);
    // A new recording never repeats the previous recording's last picture.
    lastCompleteFrame_.reset();
    lastWrittenTime_.reset();
    framesWritten_ = framesRepeated_ = framesDroppedQueueFull_ = 0;
}

void ScreenAssetWriter::flushBeforeFinish() {
    logger_.info(QStringLiteral("Screen frames: %1 written (%2 repeating an unchanged screen), %3 dropped with the "
                                "writer's queue full")
                     .arg(framesWritten_)
                     .arg(framesRepeated_)
                     .arg(framesDroppedQueueFull_));
}

void ScreenAssetWriter::append(const plat::SampleBuffer& buffer, plat::MediaTime pausedOffset) {
    const std::optional<plat::FrameStatus> status = buffer.frameStatus();
    if (!status) return;
    switch (*status) {
        case plat::FrameStatus::complete: {
            {
                std::lock_guard lock(mutex_);
                lastCompleteFrame_ = buffer;
            }
            if (auto retimed = retime(buffer, std::nullopt, pausedOffset)) write(*retimed);
            break;
        }
        case plat::FrameStatus::idle: {
            std::optional<plat::SampleBuffer> last;
            {
                std::lock_guard lock(mutex_);
                last = lastCompleteFrame_;
            }
            if (!last) return;
            if (auto repeated = retime(*last, buffer.presentationTime(), pausedOffset); repeated && write(*repeated)) {
                std::lock_guard lock(mutex_);
                ++framesRepeated_;
            }
            break;
        }
        case plat::FrameStatus::blank:
        case plat::FrameStatus::suspended:
        case plat::FrameStatus::started:
        case plat::FrameStatus::stopped:
            break;
    }
}

bool ScreenAssetWriter::write(const plat::SampleBuffer& buffer) {
    std::lock_guard lock(mutex_);
    if (!writer_) return false;
    const plat::MediaTime time = buffer.presentationTime();
    // A frame not after the last written one would move the movie's time backwards.
    if (lastWrittenTime_ && time <= *lastWrittenTime_) return false;
    if (writer_->status() == plat::MediaFileWriter::Status::unknown) {
        if (!writer_->startWriting()) {
            logger_.error(QStringLiteral("Can't start screen writer."));
            return false;
        }
        writer_->startSession(time);
        if (timeline_) timeline_->setSessionStartIfUnset(time);
    }
    if (writer_->status() != plat::MediaFileWriter::Status::writing || writer_->ranOutOfRoom()) return false;
    if (!writer_->isReadyForMoreMediaData()) {
        ++framesDroppedQueueFull_;
        return false;
    }
    if (!writer_->append(buffer)) {
        if (const QString error = writer_->errorString(); !error.isEmpty()) logger_.error(error);
        return false;
    }
    lastWrittenTime_ = time;
    ++framesWritten_;
    return true;
}

}  // namespace tarvo::video
