#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace plat {

// A movie that another program named, read for its length and its pictures. It opens only a
// local regular file (never a FIFO, a device or another protocol) in the QuickTime/MP4, AVI or
// Matroska family, and gives up on a file that takes longer than its deadline to read. Pictures
// come out upright (the stream's display rotation applied) as RGBA images. Blocking: call it off
// the main thread.
class VideoFile {
public:
    // Reading a local movie's header and a few frames takes milliseconds; ten seconds are a
    // stalled device or a file made to hang the reader.
    static constexpr std::chrono::seconds kReadDeadline{10};
    // Movies with more pixels a frame than this are not decoded: 16384 x 16384, above any screen
    // recording; at 4 bytes a pixel one frame is then at most 1 GiB.
    static constexpr qint64 kMaxPixels = 256LL * 1024 * 1024;

    // Opens the movie; none (with the reason in `error` when given) when it is not one we read.
    // The deadline counts from here for everything read through the object.
    static std::unique_ptr<VideoFile> open(const QString& path, QString* error = nullptr,
                                           std::chrono::milliseconds deadline = kReadDeadline);
    ~VideoFile();
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    // The length in seconds; none when the file gives none, or one that is not a finite,
    // non-negative number.
    std::optional<double> durationSeconds() const;
    // The picture shown at `seconds`: the first frame whose time is at or after it (the last
    // frame when the movie ends before), upright, scaled to fit within `maxSize` (keeping its
    // proportions) when one is given and the picture is larger. Null when no frame decodes.
    QImage frameAt(double seconds, QSize maxSize = {}, QString* error = nullptr);
    // The display rotation, clockwise in degrees: 0, 90, 180 or 270.
    int rotationDegrees() const;

private:
    struct State;
    explicit VideoFile(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace plat
