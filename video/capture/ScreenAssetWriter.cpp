#include "video/capture/ScreenAssetWriter.h"

#include <cmath>

namespace tarvo::video {
namespace {

constexpr double kMaxPixels = 1920.0 * 1080.0;
constexpr double kWideAspect = 1.7777777777777777;

}  // namespace

ScreenAssetWriter::ScreenAssetWriter(QString outputDirectory)
    : AssetWriter(QStringLiteral("screen"), std::move(outputDirectory)) {}

ScreenAssetWriter::~ScreenAssetWriter() { writer_.reset(); }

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
    writer_ = std::move(writer);
    timeline_ = std::move(timeline);
    // A new recording never repeats the previous recording's last picture.
    lastCompleteFrame_.reset();
    lastWrittenTime_.reset();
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
            if (auto repeated = retime(*last, buffer.presentationTime(), pausedOffset)) write(*repeated);
            break;
        }
        case plat::FrameStatus::blank:
        case plat::FrameStatus::suspended:
        case plat::FrameStatus::started:
        case plat::FrameStatus::stopped:
            break;
    }
}

void ScreenAssetWriter::write(const plat::SampleBuffer& buffer) {
    std::lock_guard lock(mutex_);
    if (!writer_) return;
    const plat::MediaTime time = buffer.presentationTime();
    // A frame not after the last written one would move the movie's time backwards.
    if (lastWrittenTime_ && time <= *lastWrittenTime_) return;
    if (writer_->status() == plat::AssetWriter::Status::unknown) {
        if (!writer_->startWriting()) {
            logger_.error(QStringLiteral("Can't start screen writer."));
            return;
        }
        writer_->startSession(time);
        if (timeline_) timeline_->setSessionStartIfUnset(time);
    }
    if (writer_->status() != plat::AssetWriter::Status::writing || !writer_->isReadyForMoreMediaData()) return;
    if (!writer_->append(buffer)) {
        if (const QString error = writer_->errorString(); !error.isEmpty()) logger_.error(error);
        return;
    }
    lastWrittenTime_ = time;
}

}  // namespace tarvo::video
