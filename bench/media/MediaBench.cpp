// Writer throughput and passthrough conversion, each against the ffmpeg command a user would run
// instead, with the same encoder settings. Both sides run as whole processes, timed from exec to
// exit (ours is tarvo-media-run), so that start-up counts alike; each is run several times and the
// median is printed with the range. Speeds are compared as ours ÷ ffmpeg. Never fails a build.

#include "MeasuredProcess.h"
#include "Spread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFramesPerSecond = 30;
constexpr std::size_t kFrameBytes = std::size_t(kWidth) * kHeight * 4;  // BGRX
// A short loop of distinct pictures gives the encoder real work on every frame and keeps the
// benchmark's own memory small (8 MiB a picture).
constexpr int kDistinctPictures = 30;

struct Options {
    int writerFrames = 10 * kFramesPerSecond;  // --frames: the writer's input, 10 s
    int conversionSeconds = 60;                // --seconds: the recording converted
    int runs = 5;                              // --runs
};

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        const int value = std::atoi(argv[++i]);
        if (value < 1) return std::nullopt;
        if (argument == "--frames") {
            options.writerFrames = value;
        } else if (argument == "--seconds") {
            options.conversionSeconds = value;
        } else if (argument == "--runs") {
            options.runs = value;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// The frames fed to both sides: a moving gradient. They live in memory the children never see
// (MADV_DONTFORK): a child's peak RSS counts what it had between fork and exec, and 240 MiB of
// pictures would otherwise be counted as every child's own.
class Pictures {
public:
    Pictures() {
        void* memory = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return;
        ::madvise(memory, kBytes, MADV_DONTFORK);
        data_ = static_cast<std::uint8_t*>(memory);
        for (int index = 0; index < kDistinctPictures; ++index) {
            for (int y = 0; y < kHeight; ++y) {
                std::uint8_t* row = picture(index) + static_cast<std::ptrdiff_t>(y) * kWidth * 4;
                for (int x = 0; x < kWidth; ++x) {
                    row[4 * x] = static_cast<std::uint8_t>(x + index * 4);
                    row[4 * x + 1] = static_cast<std::uint8_t>(y + index * 2);
                    row[4 * x + 2] = static_cast<std::uint8_t>((x ^ y) + index);
                    row[4 * x + 3] = 0;
                }
            }
        }
    }
    ~Pictures() {
        if (data_) ::munmap(data_, kBytes);
    }
    Pictures(const Pictures&) = delete;
    Pictures& operator=(const Pictures&) = delete;

    bool isValid() const { return data_ != nullptr; }
    const std::uint8_t* frame(int index) const { return data_ + (index % kDistinctPictures) * kFrameBytes; }

private:
    static constexpr std::size_t kBytes = kFrameBytes * kDistinctPictures;
    std::uint8_t* picture(int index) { return data_ + index * kFrameBytes; }

    std::uint8_t* data_ = nullptr;
};

// Writes `count` frames into the child's standard input, as a capture pipeline would.
std::function<void(int)> framesFeed(const Pictures& pictures, int count) {
    return [&pictures, count](int fd) {
        for (int i = 0; i < count; ++i) {
            const std::uint8_t* data = pictures.frame(i);
            for (std::size_t done = 0; done < kFrameBytes;) {
                const ssize_t written = ::write(fd, data + done, kFrameBytes - done);
                if (written < 0 && errno == EINTR) continue;
                if (written <= 0) return;  // the child stopped reading; its exit status tells why
                done += static_cast<std::size_t>(written);
            }
        }
    };
}

// `program` fed `count` frames on its standard input.
bench::MeasuredRun fedFrames(const QString& program, const QStringList& arguments, const Pictures& pictures,
                             int count) {
    bench::MeasuredRun run(program, arguments);
    run.feedStandardInput = framesFeed(pictures, count);
    return run;
}

// The same encoder settings as our writer's, reading the frames from its standard input.
QStringList ffmpegWriterArguments(const QString& output) {
    return {"-loglevel", "error", "-f",       "rawvideo", "-pix_fmt",  "bgr0",       "-s",       "1920x1080",  "-r",
            "30",        "-i",    "pipe:0",   "-c:v",     "libx264",   "-preset",    "veryfast", "-profile:v", "high",
            "-b:v",      "5M",    "-pix_fmt", "yuv420p",  "-movflags", "+faststart", "-y",       output};
}

struct Sample {
    std::vector<double> wallSeconds;
    std::vector<double> cpuSeconds;
    std::vector<double> peakRssMiB;
    int failures = 0;

    void add(const bench::Measurement& measurement) {
        if (!measurement.succeeded()) {
            ++failures;
            return;
        }
        wallSeconds.push_back(measurement.wallSeconds);
        cpuSeconds.push_back(measurement.cpuSeconds());
        peakRssMiB.push_back(measurement.peakRssMiB);
    }
};

void printComparison(const char* what, const Sample& ours, const Sample& theirs) {
    const bench::Spread ourWall = bench::spreadOf(ours.wallSeconds);
    const bench::Spread theirWall = bench::spreadOf(theirs.wallSeconds);
    // Speed is the inverse of time: ours ÷ ffmpeg = ffmpeg's time ÷ ours.
    const double speed = bench::oursOverTheirs(1 / ourWall.median, 1 / theirWall.median);
    std::printf("%s\n", what);
    std::printf("  %-22s %-28s %-28s\n", "", "ours", "ffmpeg");
    std::printf("  %-22s %-28s %-28s\n", "wall time (s)", bench::describe(ourWall, "%.3f").c_str(),
                bench::describe(theirWall, "%.3f").c_str());
    std::printf("  %-22s %-28s %-28s\n", "CPU time (s)",
                bench::describe(bench::spreadOf(ours.cpuSeconds), "%.3f").c_str(),
                bench::describe(bench::spreadOf(theirs.cpuSeconds), "%.3f").c_str());
    std::printf("  %-22s %-28s %-28s\n", "peak RSS (MiB)",
                bench::describe(bench::spreadOf(ours.peakRssMiB), "%.1f").c_str(),
                bench::describe(bench::spreadOf(theirs.peakRssMiB), "%.1f").c_str());
    std::printf("  %-22s %.2f\n", "speed, ours ÷ ffmpeg", speed);
    if (ours.failures || theirs.failures) {
        std::printf("  failed runs: ours %d, ffmpeg %d\n", ours.failures, theirs.failures);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: tarvo-media-bench [--frames N] [--seconds N] [--runs N]\n");
        return 2;
    }
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        std::printf("ffmpeg is not installed; nothing to compare with\n");
        return 0;
    }
    const QString runner = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tarvo-media-run"));
    QTemporaryDir dir;
    const Pictures pictures;
    if (!pictures.isValid()) {
        std::printf("no memory for the frames\n");
        return 0;
    }
    std::printf(
        "%dx%d, H.264 High 5 Mb/s veryfast; both sides whole processes, %d runs each: medians [range]; "
        "speed is ours ÷ ffmpeg (above 1: ours is faster); %ld cores\n\n",
        kWidth, kHeight, options->runs, sysconf(_SC_NPROCESSORS_ONLN));

    // The writer: raw frames through a pipe into each encoder.
    Sample ourWrites, theirWrites;
    const QStringList size{QString::number(kWidth), QString::number(kHeight)};
    for (int run = 0; run < options->runs; ++run) {
        const QString ours = dir.filePath(QStringLiteral("ours.mov"));
        const QString theirs = dir.filePath(QStringLiteral("ffmpeg.mov"));
        ourWrites.add(bench::runMeasured(
            fedFrames(runner, QStringList{QStringLiteral("write"), ours} + size, pictures, options->writerFrames)));
        theirWrites.add(
            bench::runMeasured(fedFrames(ffmpeg, ffmpegWriterArguments(theirs), pictures, options->writerFrames)));
    }
    printComparison(qPrintable(QStringLiteral("writer: %1 frames to .mov").arg(options->writerFrames)), ourWrites,
                    theirWrites);

    // The conversion: a recording of the length asked for, written once by our writer (not timed).
    const QString recording = dir.filePath(QStringLiteral("recording.mov"));
    const int recordingFrames = options->conversionSeconds * kFramesPerSecond;
    const bench::Measurement made = bench::runMeasured(
        fedFrames(runner, QStringList{QStringLiteral("write"), recording} + size, pictures, recordingFrames));
    if (!made.succeeded()) {
        std::printf("\ncould not write the %d s recording to convert\n", options->conversionSeconds);
        return 0;
    }
    Sample ourConversions, theirConversions;
    for (int run = 0; run < options->runs; ++run) {
        const QString ours = dir.filePath(QStringLiteral("ours.mp4"));
        const QString theirs = dir.filePath(QStringLiteral("ffmpeg.mp4"));
        ourConversions.add(bench::runMeasured({runner, {QStringLiteral("convert"), recording, ours}}));
        theirConversions.add(bench::runMeasured({ffmpeg,
                                                 {"-nostdin", "-loglevel", "error", "-i", recording, "-c", "copy",
                                                  "-movflags", "+faststart", "-y", theirs}}));
    }
    std::printf("\n");
    printComparison(qPrintable(QStringLiteral("passthrough: a %1 s recording (%2 MiB), .mov to .mp4")
                                   .arg(options->conversionSeconds)
                                   .arg(QFileInfo(recording).size() / (1024.0 * 1024.0), 0, 'f', 1)),
                    ourConversions, theirConversions);
    return 0;
}
