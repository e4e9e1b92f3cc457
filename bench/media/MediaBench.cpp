// Writer throughput and passthrough conversion, each against the ffmpeg command a user would
// run instead, with the same encoder settings. Prints times and ratios; never fails a build.

#include "platform/media/ExportSession.h"
#include "platform/media/MediaFileWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kRuns = 3;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A moving gradient, so that the encoder has real work on every frame.
void paintFrame(std::uint8_t* data, int stride, int index) {
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = data + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < kWidth; ++x) {
            row[4 * x] = static_cast<std::uint8_t>(x + index * 4);
            row[4 * x + 1] = static_cast<std::uint8_t>(y + index * 2);
            row[4 * x + 2] = static_cast<std::uint8_t>((x ^ y) + index);
            row[4 * x + 3] = 0;
        }
    }
}

std::vector<std::shared_ptr<plat::VideoPayload>> makeFrames(int count) {
    // A short loop of distinct pictures keeps memory small for long runs.
    const int distinct = std::min(count, 30);
    std::vector<std::shared_ptr<plat::VideoPayload>> frames;
    for (int i = 0; i < distinct; ++i) {
        frames.push_back(plat::VideoPayload::allocate(kWidth, kHeight));
        paintFrame(frames.back()->data, frames.back()->stride, i);
    }
    return frames;
}

double writeWithOurWriter(const QString& path, const std::vector<std::shared_ptr<plat::VideoPayload>>& frames,
                          int count) {
    QFile::remove(path);
    auto writer = plat::MediaFileWriter::create(path, plat::MediaFileWriter::FileType::quickTimeMovie,
                                                plat::MediaFileWriter::VideoSettings{kWidth, kHeight});
    writer->setExpectsMediaDataInRealTime(false);
    const auto start = Clock::now();
    writer->startWriting();
    writer->startSession(plat::MediaTime::zero());
    for (int i = 0; i < count; ++i) {
        writer->append(plat::SampleBuffer(frames[i % frames.size()], plat::MediaTime::make(i, 30)));
    }
    writer->finishWritingAndWait();
    return writer->status() == plat::MediaFileWriter::Status::completed ? secondsSince(start) : -1;
}

double writeWithFfmpeg(const QString& ffmpeg, const QString& path,
                       const std::vector<std::shared_ptr<plat::VideoPayload>>& frames, int count) {
    QFile::remove(path);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto start = Clock::now();
    process.start(ffmpeg, {"-loglevel", "error",     "-f",         "rawvideo", "-pix_fmt", "bgr0", "-s",
                           "1920x1080", "-r",        "30",         "-i",       "-",        "-c:v", "libx264",
                           "-preset",   "veryfast",  "-profile:v", "high",     "-b:v",     "5M",   "-pix_fmt",
                           "yuv420p",   "-movflags", "+faststart", "-y",       path});
    if (!process.waitForStarted()) return -1;
    for (int i = 0; i < count; ++i) {
        const auto& frame = frames[i % frames.size()];
        process.write(reinterpret_cast<const char*>(frame->data), static_cast<qint64>(frame->stride) * kHeight);
        while (process.bytesToWrite() > 0) process.waitForBytesWritten(-1);
    }
    process.closeWriteChannel();
    process.waitForFinished(-1);
    return process.exitCode() == 0 ? secondsSince(start) : -1;
}

double convertWithOurSession(const QString& input, const QString& output) {
    QFile::remove(output);
    plat::ExportSession session(input, plat::ExportSession::Preset::passthrough);
    session.setOutputPath(output);
    const auto start = Clock::now();
    session.exportAsynchronously({});
    session.waitUntilFinished();
    return session.status() == plat::ExportSession::Status::completed ? secondsSince(start) : -1;
}

double convertWithFfmpeg(const QString& ffmpeg, const QString& input, const QString& output) {
    QFile::remove(output);
    const auto start = Clock::now();
    const int code = QProcess::execute(
        ffmpeg, {"-loglevel", "error", "-i", input, "-c", "copy", "-movflags", "+faststart", "-y", output});
    return code == 0 ? secondsSince(start) : -1;
}

template <typename Run>
double best(Run run) {
    double fastest = -1;
    for (int i = 0; i < kRuns; ++i) {
        const double seconds = run();
        if (seconds >= 0 && (fastest < 0 || seconds < fastest)) fastest = seconds;
    }
    return fastest;
}

void report(const char* what, double ours, double theirs) {
    if (ours < 0 || theirs < 0) {
        std::printf("%-34s failed (ours %.3f s, ffmpeg %.3f s)\n", what, ours, theirs);
        return;
    }
    std::printf("%-34s ours %8.3f s   ffmpeg %8.3f s   ratio %.2f\n", what, ours, theirs, ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 150;
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        std::printf("ffmpeg is not installed; nothing to compare with\n");
        return 0;
    }
    QTemporaryDir dir;
    const auto frames = makeFrames(count);
    std::printf("%d frames of %dx%d, H.264 High 5 Mb/s veryfast; best of %d runs\n", count, kWidth, kHeight, kRuns);

    const double ourWrite = best([&] { return writeWithOurWriter(dir.filePath("ours.mov"), frames, count); });
    const double ffmpegWrite = best([&] { return writeWithFfmpeg(ffmpeg, dir.filePath("ffmpeg.mov"), frames, count); });
    report("writer (frames to .mov)", ourWrite, ffmpegWrite);
    if (ourWrite > 0) std::printf("%-34s %.1f frames/s\n", "  our writer throughput", count / ourWrite);

    const double ourConvert =
        best([&] { return convertWithOurSession(dir.filePath("ours.mov"), dir.filePath("ours.mp4")); });
    const double ffmpegConvert =
        best([&] { return convertWithFfmpeg(ffmpeg, dir.filePath("ours.mov"), dir.filePath("ffmpeg.mp4")); });
    report("passthrough (.mov to .mp4)", ourConvert, ffmpegConvert);
    return 0;
}
