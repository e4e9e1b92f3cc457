// tarvo-media-run: our side of the media benchmark as a program of its own, so that it is timed
// the way ffmpeg is, as a whole process from exec to exit.
//
//   tarvo-media-run write <out.mov> <width> <height>   raw BGRX frames on standard input, 30 fps,
//                                                      into our movie writer (H.264 High 5 Mb/s)
//   tarvo-media-run convert <in.mov> <out.mp4>         passthrough conversion (+faststart)
//
// Exit status 0 when the file was written, 1 when it was not, 2 for a wrong command line.

#include "platform/media/ExportSession.h"
#include "platform/media/MediaFileWriter.h"

#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// The frame rate the benchmark's frames are stamped at, as ffmpeg's `-r 30` reads them.
constexpr int kFramesPerSecond = 30;

// Reads exactly `size` bytes; false at the end of the input or on an error.
bool readWhole(std::uint8_t* into, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(STDIN_FILENO, into + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

int write(const QString& path, int width, int height) {
    QFile::remove(path);
    QString error;
    auto writer = plat::MediaFileWriter::create(path, plat::MediaFileWriter::FileType::quickTimeMovie,
                                                plat::MediaFileWriter::VideoSettings{width, height}, &error);
    if (!writer) {
        std::fprintf(stderr, "tarvo-media-run: %s\n", qPrintable(error));
        return 1;
    }
    // Every frame counts, as every frame ffmpeg reads from its pipe does.
    writer->setExpectsMediaDataInRealTime(false);
    if (!writer->startWriting()) return 1;
    writer->startSession(plat::MediaTime::zero());
    for (std::int64_t index = 0;; ++index) {
        auto frame = plat::VideoPayload::allocate(width, height);
        if (!readWhole(frame->data, static_cast<std::size_t>(frame->stride) * height)) break;
        if (!writer->append(plat::SampleBuffer(frame, plat::MediaTime::make(index, kFramesPerSecond)))) return 1;
    }
    writer->finishWritingAndWait();
    return writer->status() == plat::MediaFileWriter::Status::completed ? 0 : 1;
}

int convert(const QString& input, const QString& output) {
    QFile::remove(output);
    plat::ExportSession session(input, plat::ExportSession::Preset::passthrough);
    session.setOutputPath(output);
    session.exportAsynchronously({});
    session.waitUntilFinished();
    return session.status() == plat::ExportSession::Status::completed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "write" && argc == 5) {
        return write(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    }
    if (command == "convert" && argc == 4) {
        return convert(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    std::fprintf(stderr,
                 "usage: tarvo-media-run write <out.mov> <width> <height> < frames\n"
                 "       tarvo-media-run convert <in.mov> <out.mp4>\n");
    return 2;
}
