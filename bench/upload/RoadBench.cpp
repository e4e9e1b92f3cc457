// Time from the stop of a recording to its link, split into conversion and upload: Tarvo Video's
// steps (tarvo-road-run: the product's export session, then its streamed multipart upload) against
// `ffmpeg -c copy -movflags +faststart` followed by `curl -F` with the same files, to the same local
// upload service on loopback; and the peak memory of the upload of a 1 GiB recording, ours against
// curl's. Every side is a whole process, timed from exec to exit (ours also prints its own split of
// conversion and upload inside its process, for reference). Prints medians with their range;
// times and memory compare as ours ÷ theirs (above 1: ours costs more). Never fails a build.
//
//   tarvo-road-bench [--seconds 60] [--runs 5] [--large-mib 1024]
#include "MeasuredProcess.h"
#include "RandomFile.h"
#include "Spread.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Generous for the slowest side on a loaded machine; a run only ever takes this long when it hangs.
constexpr double kRunTimeoutSeconds = 600;

struct Options {
    int seconds = 60;
    int runs = 5;
    qint64 largeMiB = 1024;
};

// Makes the inputs with ffmpeg (not timed): a 1080p movie as Tarvo Video records it (H.264 High,
// `veryfast`, 5 Mb/s, a key frame every 60 frames, 30 fps, in a QuickTime movie) and two AAC tracks
// (microphone and system audio) of the same length.
bool makeRecording(const QString& ffmpeg, const QString& dir, int seconds) {
    const QString length = QString::number(seconds);
    const QList<QStringList> commands = {
        {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-t", length, "-c:v", "libx264", "-preset", "veryfast",
         "-profile:v", "high", "-b:v", "5M", "-g", "60", "-pix_fmt", "yuv420p", dir + "/movie.mov"},
        {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", length, "-c:a", "aac", "-b:a", "128k",
         dir + "/mic.m4a"},
        {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t", length, "-c:a", "aac", "-b:a", "128k",
         dir + "/system.m4a"},
    };
    for (QStringList arguments : commands) {
        arguments.prepend("-y");
        arguments.prepend("error");
        arguments.prepend("-loglevel");
        QProcess process;
        process.start(ffmpeg, arguments);
        if (!process.waitForFinished(-1) || process.exitCode() != 0) {
            std::fprintf(stderr, "road bench: ffmpeg could not make the recording: %s\n",
                         process.readAllStandardError().constData());
            return false;
        }
    }
    return true;
}

// "name value" lines of a log.
double valueIn(const QString& log, const QString& name) {
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nan("");
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 2 && words[0] == name.toUtf8()) {
            return words[1].toDouble();
        }
    }
    return std::nan("");
}

bench::MeasuredRun measured(const QString& program, const QStringList& arguments, const QString& log = {}) {
    bench::MeasuredRun run(program, arguments);
    run.timeoutSeconds = kRunTimeoutSeconds;
    run.logPath = log;
    return run;
}

QStringList curlArguments(const QString& url, const QStringList& fields) {
    QStringList arguments = {"-s", "-f", "-o", "/dev/null", "-H", "Expect:", "-F", "id="};
    for (const QString& field : fields) {
        arguments << "-F" << field;
    }
    arguments << url;
    return arguments;
}

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const long value = std::atol(argv[i + 1]);
        if (value <= 0) {
            return std::nullopt;
        }
        if (name == "--seconds") {
            options.seconds = int(value);
        } else if (name == "--runs") {
            options.runs = int(value);
        } else if (name == "--large-mib") {
            options.largeMiB = value;
        } else {
            return std::nullopt;
        }
    }
    return argc % 2 == 1 ? std::optional(options) : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: tarvo-road-bench [--seconds 60] [--runs 5] [--large-mib 1024]\n");
        return 2;
    }
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (ffmpeg.isEmpty() || curl.isEmpty()) {
        std::fprintf(stderr, "road bench: needs ffmpeg and curl (scripts/install-deps)\n");
        return 0;
    }
    QTemporaryDir dir;
    const QString path = dir.path();
    QProcess service;
    service.start(QStringLiteral(TARVO_UPLOAD_SERVICE), {"--port", "0", "--discard", "--storage", path + "/service"});
    if (!service.waitForReadyRead(10'000)) {
        std::fprintf(stderr, "road bench: the local upload service did not start\n");
        return 0;
    }
    const QByteArray line = service.readLine().trimmed();
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(QString::fromLatin1(line.mid(10)));
    const QString runner = QStringLiteral(TARVO_ROAD_RUN);

    if (!makeRecording(ffmpeg, path, options->seconds)) {
        return 0;
    }
    const QString movie = path + "/movie.mov", mic = path + "/mic.m4a", system = path + "/system.m4a";
    std::printf(
        "from stop to link, a %d s 1920x1080 recording (%.1f MiB movie, two AAC tracks), to the local "
        "service; whole processes, %d runs each: medians [range]; ours ÷ theirs (above 1: ours takes "
        "longer); %ld cores\n",
        options->seconds, double(QFileInfo(movie).size()) / (1024.0 * 1024.0), options->runs,
        sysconf(_SC_NPROCESSORS_ONLN));

    // Every row times each side the same way: whole processes, from exec to exit. Our road runs
    // both steps in one process, as Tarvo Video does (its stop-to-link row); for the steps' rows
    // each runs as a process of its own, as ffmpeg and curl do. Ours and theirs take turns to go
    // first.
    std::vector<double> ourConversion, ourConversionCpu, ourUpload, ourTotal, ourPeak, ourInsideConversion,
        ourInsideUpload, theirConversion, theirConversionCpu, theirUpload, theirTotal, theirPeak;
    int failures = 0;
    const QString ourMp4 = path + "/ours.mp4", theirMp4 = path + "/theirs.mp4";
    const auto runOurs = [&] {
        const QString log = path + "/ours.log";
        const bench::Measurement road =
            bench::runMeasured(measured(runner, {"road", movie, ourMp4, mic, system, url}, log));
        const bench::Measurement converted = bench::runMeasured(measured(runner, {"convert", movie, ourMp4}));
        const bench::Measurement uploaded = bench::runMeasured(measured(runner, {"upload", url, ourMp4, mic, system}));
        if (!road.succeeded() || !converted.succeeded() || !uploaded.succeeded()) {
            ++failures;
            return;
        }
        ourInsideConversion.push_back(valueIn(log, "conversion"));
        ourInsideUpload.push_back(valueIn(log, "upload"));
        ourTotal.push_back(road.wallSeconds);
        ourPeak.push_back(road.peakRssMiB);
        ourConversion.push_back(converted.wallSeconds);
        ourConversionCpu.push_back(converted.cpuSeconds());
        ourUpload.push_back(uploaded.wallSeconds);
    };
    const auto runTheirs = [&] {
        const bench::Measurement converted = bench::runMeasured(measured(
            ffmpeg, {"-loglevel", "error", "-y", "-i", movie, "-c", "copy", "-movflags", "+faststart", theirMp4}));
        const bench::Measurement uploaded = bench::runMeasured(
            measured(curl, curlArguments(url, {"data=@" + theirMp4, "mic_audio=@" + mic, "audio=@" + system})));
        if (!converted.succeeded() || !uploaded.succeeded()) {
            ++failures;
            return;
        }
        theirConversion.push_back(converted.wallSeconds);
        theirConversionCpu.push_back(converted.cpuSeconds());
        theirUpload.push_back(uploaded.wallSeconds);
        theirTotal.push_back(converted.wallSeconds + uploaded.wallSeconds);
        theirPeak.push_back(std::max(converted.peakRssMiB, uploaded.peakRssMiB));
    };
    for (int run = 0; run < options->runs; ++run) {
        if (run % 2 == 0) {
            runOurs();
            runTheirs();
        } else {
            runTheirs();
            runOurs();
        }
    }
    const auto row = [](const char* name, const std::vector<double>& ours, const std::vector<double>& theirs,
                        const char* format) {
        const bench::Spread our = bench::spreadOf(ours), their = bench::spreadOf(theirs);
        std::printf("%-30s | %-26s %-26s %6.2f\n", name, bench::describe(our, format).c_str(),
                    bench::describe(their, format).c_str(), bench::oursOverTheirs(our.median, their.median));
    };
    const auto oursOnly = [](const char* name, const std::vector<double>& ours, const char* format) {
        std::printf("%-30s | %-26s %-26s\n", name, bench::describe(bench::spreadOf(ours), format).c_str(), "-");
    };
    std::printf("%-30s | %-26s %-26s %6s\n", "", "ours (tarvo-road-run)", "ffmpeg + curl", "ratio");
    row("conversion (s)", ourConversion, theirConversion, "%.3f");
    row("conversion CPU (s)", ourConversionCpu, theirConversionCpu, "%.3f");
    row("upload (s)", ourUpload, theirUpload, "%.3f");
    row("stop to link (s)", ourTotal, theirTotal, "%.3f");
    row("peak RSS (MiB)", ourPeak, theirPeak, "%.1f");
    std::printf("(every row whole processes, exec to exit; stop to link: ours one process, theirs the two summed)\n");
    std::printf("inside our stop-to-link process, by its own clock (its start-up and exit left out):\n");
    oursOnly("  conversion (s)", ourInsideConversion, "%.3f");
    oursOnly("  upload (s)", ourInsideUpload, "%.3f");
    if (failures) {
        std::printf("(%d runs failed)\n", failures);
    }

    // The upload of a large recording: memory stays flat however large the file.
    const QString large = path + "/large.mp4";
    if (!bench::writeRandomFile(large, options->largeMiB * 1024 * 1024)) {
        std::fprintf(stderr, "road bench: cannot write %s\n", qPrintable(large));
        return 0;
    }
    std::vector<double> ourLarge, theirLarge, ourLargeTime, theirLargeTime;
    for (int run = 0; run < options->runs; ++run) {
        const bench::Measurement ours = bench::runMeasured(measured(runner, {"upload", url, large}));
        const bench::Measurement theirs = bench::runMeasured(measured(curl, curlArguments(url, {"data=@" + large})));
        if (ours.succeeded()) {
            ourLarge.push_back(ours.peakRssMiB);
            ourLargeTime.push_back(ours.wallSeconds);
        }
        if (theirs.succeeded()) {
            theirLarge.push_back(theirs.peakRssMiB);
            theirLargeTime.push_back(theirs.wallSeconds);
        }
    }
    std::printf("\nupload of a %lld MiB recording\n", static_cast<long long>(options->largeMiB));
    row("peak RSS (MiB)", ourLarge, theirLarge, "%.1f");
    row("upload (s)", ourLargeTime, theirLargeTime, "%.2f");
    QFile::remove(large);
    service.terminate();
    service.waitForFinished(3000);
    return 0;
}
