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

// Writes the movie; false when it could not be written.
bool writeTestMovie(const QString& path, const TestMovie& movie);

}  // namespace tarvo::test
