#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

namespace tarvo::test {

// A small movie made for a test, by default with the FFmpeg libraries' own MPEG-4 encoder.
struct TestMovie {
    int width = 64;
    int height = 32;
    int frames = 10;
    int framesPerSecond = 10;
    // The encoder by FFmpeg's name: "mpeg4", or "libx264" for H.264 (at its fastest preset).
    QString encoder = QStringLiteral("mpeg4");
    // A key frame every this many frames: half a second at the default rate, so seeking has work
    // to do; a movie's length makes its one key frame the first.
    int keyFrameInterval = 5;
    // The display rotation the file records, clockwise in degrees.
    int rotation = 0;
    // libavformat's muxer: "mov", "mp4", "avi", "matroska".
    QString container = QStringLiteral("mov");
    // The picture of each frame, width x height; a grey level rising with the frame when none.
    // A picture that is the same image as the last one's (a still) is converted only once.
    std::function<QImage(int frame)> picture;
};

// Picture widths for the conversions' tests: given lines exactly as long as the picture, swscale's
// vector code writes past them at some (520, 600, 602, 618, 650, 1000 from YUV 4:2:0 to RGBA) and
// leaves their last pixels unconverted at others (518, 598, 1366); and screens' and cameras' widths.
inline constexpr int kPictureWidths[] = {1,   17,  518,  520,  598,  600,  602,  618,
                                         640, 650, 1000, 1366, 1920, 2560, 3840, 4095};
// Whole screens, whose whole-display recordings are as large: the harness's screen, and both
// monitors of the two-monitor desktop (tests/support/desktop), one X screen shared side by side.
inline constexpr QSize kScreenSizes[] = {{1920, 1080}, {640, 480}, {320, 240}};

// Writes the movie; false when it could not be written.
bool writeTestMovie(const QString& path, const TestMovie& movie);

// A Matroska movie of `frames` frames that are each the PNG picture `png`, its stream declaring
// the size `declared` whatever the picture's is (a file made to mislead a reader can). False when
// it could not be written.
bool writePngMovie(const QString& path, QSize declared, const QByteArray& png, int frames = 3);

}  // namespace tarvo::test
