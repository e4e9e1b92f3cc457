#pragma once

#include <QImage>
#include <QString>

#include <functional>

namespace tarvo::test {

// A small movie made for a test with the FFmpeg libraries' own MPEG-4 encoder.
struct TestMovie {
    int width = 64;
    int height = 32;
    int frames = 10;
    int framesPerSecond = 10;
    // The display rotation the file records, clockwise in degrees.
    int rotation = 0;
    // libavformat's muxer: "mov", "mp4", "avi", "matroska".
    QString container = QStringLiteral("mov");
    // The picture of each frame, width x height; a grey level rising with the frame when none.
    std::function<QImage(int frame)> picture;
};

// Picture widths for the conversions' tests: given lines exactly as long as the picture, swscale's
// vector code writes past them at some (520, 600, 602, 618, 650, 1000 from YUV 4:2:0 to RGBA) and
// leaves their last pixels unconverted at others (518, 598, 1366); and screens' and cameras' widths.
inline constexpr int kPictureWidths[] = {1,   17,  518,  520,  598,  600,  602,  618,
                                         640, 650, 1000, 1366, 1920, 2560, 3840, 4095};

// Writes the movie; false when it could not be written.
bool writeTestMovie(const QString& path, const TestMovie& movie);

}  // namespace tarvo::test
