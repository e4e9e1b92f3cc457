#pragma once

#include "menu/uploads/UploadedFile.h"

#include <QAbstractButton>
#include <QImage>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace tarvo::menu {

struct ThumbnailViewTiming {
    // Five frames a second: a ten-frame loop lasts two seconds.
    std::chrono::milliseconds frameInterval{200};
};

// The picture of the newest recent upload in a fixed frame, opening the upload's link when
// clicked. A still is shown as it is (scaled down to fit when larger than the frame). A video
// shows its first frame, then, when it is at most a minute long, cycles through ten frames taken
// across it, five a second. Pictures are read off the main thread, at the size they are shown
// (the frame in device pixels); until one arrives, and when none can be read, the frame shows only
// its grey background.
//
// A read is never waited for: a view that goes while its movie is still being decoded returns at
// once. The read then stops after the frame it is on and drops what it has; it runs on the
// application's thread pool, which the application object waits for before it goes.
class ThumbnailView : public QAbstractButton {
    Q_OBJECT
public:
    using Timing = ThumbnailViewTiming;
    // Videos up to this long are animated, in seconds; longer ones show their first frame.
    static constexpr double kLongestAnimatedSeconds = 60;
    static constexpr int kAnimationFrames = 10;
    // Animation frames are made at most this large, in pixels, whatever the screen: ten of them are
    // kept in memory.
    static constexpr QSize kMaxFrameSize{800, 600};

    // `openURL` opens the link; `latestPath` names the picture's file when the view appears.
    ThumbnailView(QUrl url, double imageWidth, double imageHeight, std::function<bool(const QUrl&)> openURL,
                  std::function<std::optional<QString>()> latestPath, Timing timing = {}, QWidget* parent = nullptr);
    ~ThumbnailView() override;

    // The newest recent upload's thumbnail, else its file; none for an empty list.
    static std::optional<QString> latestRecentPath(const std::vector<UploadedFile>& successfulList);
    // Whether a file name ends in a video extension (mp4, mov, m4v, avi; any case).
    static bool isVideoPath(const QString& path);
    // When the animation's frames are taken: count evenly spread times from the start, the last
    // (count-1)/count of the way; none for a video longer than the limit or of unknown length.
    static std::vector<double> animationFrameTimes(double durationSeconds, int count = kAnimationFrames,
                                                   double longestAnimated = kLongestAnimatedSeconds);

    // Reads the picture (and a video's frames) again.
    void load();
    void advanceFrame();

    const QImage& thumbnailImage() const { return still_; }
    const std::vector<QImage>& animationFrames() const { return frames_; }
    int currentFrameIndex() const { return frameIndex_; }
    bool isAnimating() const { return animating_; }
    // Shown: the current frame while animating, else the still; null for none.
    QImage shownImage() const;
    // Where the picture is drawn.
    QRectF pictureRect() const;
    // The largest picture worth reading: the frame in the device pixels of the view's screen.
    QSize pixelSize() const;

    // The results of a load; public for tests, which hand in pictures directly.
    void setStill(const QImage& image);
    void setFrames(std::vector<QImage> frames);

    QSize sizeHint() const override;

signals:
    // A load finished: its still and any frames have been handed over.
    void loaded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QUrl url_;
    QSizeF frameSize_;
    std::function<bool(const QUrl&)> openURL_;
    std::function<std::optional<QString>()> latestPath_;
    QImage still_;
    std::vector<QImage> frames_;
    int frameIndex_ = 0;
    bool animating_ = false;
    // Results of an older load are dropped.
    quint64 generation_ = 0;
    // Set when the load under way is no longer wanted (a newer one, or the view gone), so that it
    // decodes no more frames. Shared with the read.
    std::shared_ptr<std::atomic<bool>> abandoned_;
    QTimer* frameTimer_;
};

}  // namespace tarvo::menu
