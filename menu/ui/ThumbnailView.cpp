/*
 * Draws one picture in a fixed frame and, for a short video, loops through frames sampled from it.
 * Showing the view calls load(), which reads on the global thread pool and posts its results back
 * to the main thread, where setStill() and setFrames() store them. A timer moves the frame index
 * on, and painting draws whatever shownImage() picks. Two guards hold off an outdated read: the
 * generation number, compared on the main thread before a result is applied, and the shared
 * abandoned flag, which the reading thread polls so that it stops decoding early.
 */
#include "menu/ui/ThumbnailView.h"

#include "menu/uploads/ReportedMedia.h"
#include "menu/uploads/UploadFileDeletion.h"
#include "platform/core/MainThread.h"
#include "platform/media/VideoFile.h"

#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <cmath>
#include <iostream>

namespace tarvo::menu {

namespace {

constexpr qreal kCornerRadius = 3;

}  // namespace

ThumbnailView::ThumbnailView(QUrl url, double imageWidth, double imageHeight, std::function<bool(const QUrl&)> openURL,
                             std::function<std::optional<QString>()> latestPath, Timing timing, QWidget* parent)
    : QAbstractButton(parent),
      url_(std::move(url)),
      frameSize_(imageWidth, imageHeight),
      openURL_(std::move(openURL)),
      latestPath_(std::move(latestPath)),
      frameTimer_(new QTimer(this)) {
    // Rounded up, so that a frame of fractional size still lies wholly inside the widget.
    setFixedSize(qCeil(imageWidth), qCeil(imageHeight));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // `openURL` has to be callable, as a click calls it untested; `latestPath` may be empty, and
    // load() then finds no picture.
    connect(this, &QAbstractButton::clicked, this, [this] { openURL_(url_); });
    frameTimer_->setInterval(timing.frameInterval);
    connect(frameTimer_, &QTimer::timeout, this, &ThumbnailView::advanceFrame);
    // Runs from the start, for stills too: advanceFrame() returns at once until there are frames
    // to cycle through.
    frameTimer_->start();
}

ThumbnailView::~ThumbnailView() {
    // A read still under way ends by itself after its current frame and hands nothing over.
    if (abandoned_) {
        abandoned_->store(true);
    }
}

std::optional<QString> ThumbnailView::latestRecentPath(const std::vector<UploadedFile>& successfulList) {
    if (successfulList.empty()) {
        return std::nullopt;
    }
    // The list runs from oldest to newest, so the last entry is the one wanted.
    const UploadedFile& newest = successfulList.back();
    return newest.thumbnailPath.value_or(newest.filePath);
}

bool ThumbnailView::isVideoPath(const QString& path) {
    static const QStringList extensions{QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("m4v"),
                                        QStringLiteral("avi")};
    return extensions.contains(QFileInfo(path).suffix().toLower());
}

std::vector<double> ThumbnailView::animationFrameTimes(double durationSeconds, int count, double longestAnimated) {
    // The finite test has to be there for NaN, which load() passes for an unknown length: both
    // comparisons are false for it, so it would otherwise get through.
    if (!std::isfinite(durationSeconds) || durationSeconds < 0 || durationSeconds > longestAnimated) {
        return {};
    }
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        // Ten frames of a 20-second video fall at 0, 2, 4 and so on up to 18; the very end is
        // never asked for.
        times.push_back(i * durationSeconds / count);
    }
    return times;
}

void ThumbnailView::load() {
    // Raised before anything else, so that results of an older read that are already posted no
    // longer match and are dropped.
    const quint64 generation = ++generation_;
    if (abandoned_) {
        abandoned_->store(true);
    }
    // A new flag instead of the old one reset: the older read still holds its own, which must stay
    // true for it to stop.
    abandoned_ = std::make_shared<std::atomic<bool>>(false);
    const std::optional<QString> path = latestPath_ ? latestPath_() : std::nullopt;
    if (!path) {
        setStill({});
        emit loaded();
        return;
    }
    // Both sizes are worked out here because the reading thread must not touch the widget. The cap
    // applies to each side by itself: 1000 x 500 becomes 800 x 500.
    const QSize stillSize = pixelSize();
    const QSize frameSize = stillSize.boundedTo(kMaxFrameSize);
    // Results reach the view on the main thread, where it is destroyed, and only while this is its
    // newest load. The reading thread copies the guard but never looks through it.
    const auto deliver = [self = QPointer<ThumbnailView>(this), generation](auto apply) {
        plat::runOnMain([self, generation, apply] {
            if (self && self->generation_ == generation) {
                apply(*self);
            }
        });
    };
    QThreadPool::globalInstance()->start([path = *path, stillSize, frameSize, abandoned = abandoned_, deliver] {
        // The task may have waited in the pool's queue until a newer load replaced it.
        if (abandoned->load()) {
            return;
        }
        if (!isVideoPath(path)) {
            const QImage image = loadReportedImage(path, stillSize);
            deliver([image](ThumbnailView& view) {
                view.setStill(image);
                emit view.loaded();
            });
            return;
        }
        QString error;
        std::unique_ptr<plat::VideoFile> video;
        if (liesInCaptureFolders(path)) {
            video = plat::VideoFile::open(path, &error);
        } else {
            error = QStringLiteral("The movie lies outside the capture folders");
        }
        const QImage still = video ? video->frameAt(0, stillSize, &error) : QImage();
        if (still.isNull()) {
            std::cout << "Error generating thumbnail: " << (error.isEmpty() ? "unknown error" : error.toStdString())
                      << std::endl;
        }
        // Handed over before the other frames are decoded, so that the first picture doesn't wait
        // for them.
        deliver([still](ThumbnailView& view) { view.setStill(still); });
        std::vector<QImage> frames;
        if (video) {
            for (const double time : animationFrameTimes(video->durationSeconds().value_or(NAN))) {
                if (abandoned->load()) {
                    return;
                }
                // A frame that can't be read is left out, so the list may hold fewer than ten;
                // advanceFrame() wraps at its real length.
                if (QImage frame = video->frameAt(time, frameSize); !frame.isNull()) {
                    frames.push_back(std::move(frame));
                }
            }
        }
        deliver([frames](ThumbnailView& view) {
            if (!frames.empty()) {
                view.setFrames(frames);
            }
            emit view.loaded();
        });
    });
}

void ThumbnailView::setStill(const QImage& image) {
    still_ = image;
    update();
}

void ThumbnailView::setFrames(std::vector<QImage> frames) {
    frames_ = std::move(frames);
    // A new list starts from its first frame, so the index always lies inside it.
    frameIndex_ = 0;
    // An empty list leaves the flag alone; shownImage() and advanceFrame() test for frames as
    // well, so the still is shown then.
    if (!frames_.empty()) {
        animating_ = true;
    }
    update();
}

void ThumbnailView::advanceFrame() {
    if (!animating_ || frames_.empty()) {
        return;
    }
    frameIndex_ = (frameIndex_ + 1) % int(frames_.size());
    update();
}

QImage ThumbnailView::shownImage() const {
    if (animating_ && !frames_.empty()) {
        return frames_[std::size_t(frameIndex_) % frames_.size()];
    }
    return still_;
}

QRectF ThumbnailView::pictureRect() const {
    const QImage image = shownImage();
    const QSizeF own = image.deviceIndependentSize();
    // No picture gives an empty rectangle, which paintEvent() takes as background only.
    if (own.isEmpty()) {
        return {};
    }
    QSizeF shown = own;
    // Only ever shrinks: a 400 x 200 picture in a 100 x 80 frame is drawn 100 x 50, 15 down from
    // the top, while a smaller one keeps its size and is just centred.
    if (own.width() > frameSize_.width() || own.height() > frameSize_.height()) {
        shown = own.scaled(frameSize_, Qt::KeepAspectRatio);
    }
    return QRectF(QPointF((frameSize_.width() - shown.width()) / 2, (frameSize_.height() - shown.height()) / 2), shown);
}

QSize ThumbnailView::pixelSize() const {
    // At a ratio of 1.5, a 101 x 75 frame is 151.5 x 112.5 device pixels, rounded up to 152 x 113.
    const QSizeF pixels = frameSize_ * devicePixelRatioF();
    return {qCeil(pixels.width()), qCeil(pixels.height())};
}

QSize ThumbnailView::sizeHint() const { return frameSize_.toSize(); }

void ThumbnailView::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    load();
}

void ThumbnailView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    // Seven per cent black: 0.07 * 255 is 17.85, rounded to an alpha of 18.
    painter.setBrush(QColor(0, 0, 0, qRound(0.07 * 255)));
    painter.drawRoundedRect(QRectF(QPointF(0, 0), frameSize_), kCornerRadius, kCornerRadius);
    if (const QRectF target = pictureRect(); !target.isEmpty()) {
        painter.drawImage(target, shownImage());
    }
}

}  // namespace tarvo::menu
