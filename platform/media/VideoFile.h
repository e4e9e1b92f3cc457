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
//
// Memory is bounded by the size the movie declares, not by what its frames turn out to be: a
// movie whose picture (the decoder's, in the stream's own pixel format, and our RGBA conversion of
// it at full size) would take more than kDecodeBudgetBytes is refused on its header's and probe's
// word, before any of its frames is decoded for us. The decoders make no picture larger than the
// stream declares (give or take their blocks and edges), nor, while libavformat probes the stream,
// one of more than kMaxDecodedPixels; a frame that still comes out larger gives an error, not a
// picture. The budget is one picture's: a decoder keeps what frames its codec needs for
// reference and reordering beside it.
class VideoFile {
public:
    // Reading a local movie's header and a few frames takes milliseconds; ten seconds are a
    // stalled device or a file made to hang the reader.
    static constexpr std::chrono::seconds kReadDeadline{10};
    // Bytes one picture of a movie may take while it is read. An 8K recording (7680 × 4320, YUV
    // 4:2:0) takes about 177 MiB; a small file of huge frames (PNG pictures in Matroska compress
    // 16000 × 16000 into a megabyte) would otherwise take gigabytes.
    static constexpr qint64 kDecodeBudgetBytes = 256LL * 1024 * 1024;
    // Pixels the decoders may make of a picture before its pixel format is known: at 8 bytes a
    // pixel (16-bit RGBA, as PNG holds it) such a picture still fits the budget; above 7680 × 4320.
    static constexpr qint64 kMaxDecodedPixels = kDecodeBudgetBytes / 8;

    // Opens the movie; none (with the reason in `error` when given) when it is not one we read,
    // or one whose pictures would not fit kDecodeBudgetBytes. The deadline counts from here for
    // everything read through the object.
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
    // proportions) when one is given and the picture is larger, in the same conversion that
    // makes it RGBA. Null when no frame decodes. The image's lines may be longer than its width
    // (QImage::bytesPerLine).
    QImage frameAt(double seconds, QSize maxSize = {}, QString* error = nullptr);
    // The display rotation, clockwise in degrees: 0, 90, 180 or 270.
    int rotationDegrees() const;
    // The picture's size upright (a quarter turn swaps the sides), as the stream's header declares
    // it: known before any frame is decoded, so a caller can work out the size it asks frameAt for.
    QSize uprightSize() const;

private:
    struct State;
    explicit VideoFile(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace plat
