#pragma once

#include <QImage>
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

// Writes the movie; false when it could not be written.
bool writeTestMovie(const QString& path, const TestMovie& movie);

}  // namespace tarvo::test
