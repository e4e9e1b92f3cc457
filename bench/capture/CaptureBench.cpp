// Capture and encode: our recording engine against `ffmpeg -f x11grab` with the same libx264
// settings, on the same scenes (Scenes.h: full motion, part of the screen changing, a still screen
// with the pointer moving, each with a frame counter drawn as a barcode in what changes), on
// screens of several sizes. Every picture of both movies is decoded and its counter read, which
// tells frames held, dropped and duplicated apart; the recorders' CPU time and peak memory come
// from wait4(). Prints a table with the ratios per scene and a summary; never fails a build.

#include "DecodedVideo.h"
#include "MeasuredProcess.h"
#include "OurRecorder.h"
#include "PrivateServers.h"
#include "Scenes.h"
#include "SyncScene.h"

#include "Spread.h"
#include "platform/x11/Displays.h"
#include "tests/support/sound/SoundServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

struct Options {
    double seconds = 60;
    int framesPerSecond = 30;
    int sceneRate = 60;
    int runs = 1;
    std::vector<QSize> screenSizes{{1280, 720}, {1920, 1080}, {2560, 1440}};
    std::vector<bench::SceneKind> scenes{bench::SceneKind::full, bench::SceneKind::partial, bench::SceneKind::still};
    bool syncScene = false;  // the flash-and-tone scene, recorded by both engines with two pauses
    std::set<int> recorderCores{0, 1};
    bool pinEverything = false;
    bool useCurrentDisplay = false;
    bool audio = false;
    bench::Engine engine = bench::Engine::stream;
    bool bareServer = false;  // the private Xvfb without Composite and Damage
    QString keepDirectory;
    QString only;                   // "ours", "ffmpeg" or empty for both
    QString recordOursInto;         // the child's mode
    bench::RecordingScript script;  // the child's pauses and microphone
    QString sink;                   // the system audio both record: the tone plays there with --audio
    qint64 xServer = 0;             // the private X server's process; 0 with --use-display
    QString movePointer;            // the pointer mover's mode
};

void printUsage() {
    std::printf(
        "usage: tarvo-capture-bench [--seconds N] [--fps N] [--scene-rate N] [--runs N] [--size WxH,...]\n"
        "                           [--scene full|partial|still|sync,...]\n"
        "                           [--cores LIST] [--pin-everything] [--use-display] [--audio]\n"
        "                           [--keep DIR] [--only ours|ffmpeg] [--engine stream|session] [--bare-server]\n"
        "  --seconds N       length of each recording (60)\n"
        "  --fps N           capture frame rate of both recorders (30)\n"
        "  --scene-rate N    repaint rate of the full-motion scene (60)\n"
        "  --runs N          recordings per recorder; medians and ranges are printed (1)\n"
        "  --size WxH,...    sizes of the benchmark's own X screen (1280x720,1920x1080,2560x1440)\n"
        "  --scene NAME,...  full (all of the screen moving), partial (a terminal scrolling, the pointer\n"
        "                    moving), still (a clock, the pointer moving now and then) (these three);\n"
        "                    sync (a flash and a tone about once a second, both engines, two pauses: A/V offsets)\n"
        "  --cores LIST      cores the recorders run on, e.g. 0,1 (0,1; 'all' for no pinning)\n"
        "  --pin-everything  run the X server and the scene on those cores too (default: the others)\n"
        "  --use-display     record $DISPLAY (and its sound server) instead of a private Xvfb\n"
        "  --audio           record system audio (a tone into the null sink) with both, and the microphone with ours\n"
        "  --keep DIR        keep the movies and logs in DIR\n"
        "  --engine NAME     our engine: stream (screen streams) or session (capture session, 30 fps at most)\n"
        "  --bare-server     the private Xvfb without Composite and Damage (only the session engine runs there)\n");
}

std::optional<std::set<int>> parseCores(const QString& text) {
    std::set<int> cores;
    if (text == QLatin1String("all")) return cores;
    for (const auto& part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const int core = part.toInt(&ok);
        if (!ok || core < 0 || core >= CPU_SETSIZE) return std::nullopt;
        cores.insert(core);
    }
    return cores;
}

std::optional<Options> parseOptions(const QStringList& arguments) {
    Options options;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        bool ok = true;
        if (argument == QLatin1String("--seconds") && hasValue) {
            options.seconds = arguments[++i].toDouble(&ok);
            ok = ok && options.seconds > 0;
        } else if (argument == QLatin1String("--fps") && hasValue) {
            options.framesPerSecond = arguments[++i].toInt(&ok);
            ok = ok && options.framesPerSecond >= 1 && options.framesPerSecond <= 120;
        } else if (argument == QLatin1String("--scene-rate") && hasValue) {
            options.sceneRate = arguments[++i].toInt(&ok);
            ok = ok && options.sceneRate >= 1 && options.sceneRate <= 240;
        } else if (argument == QLatin1String("--runs") && hasValue) {
            options.runs = arguments[++i].toInt(&ok);
            ok = ok && options.runs >= 1;
        } else if (argument == QLatin1String("--size") && hasValue) {
            options.screenSizes.clear();
            for (const auto& size : arguments[++i].split(QLatin1Char(','))) {
                const auto parts = size.split(QLatin1Char('x'));
                bool widthOk = false, heightOk = false;
                if (parts.size() != 2) return std::nullopt;
                const QSize parsed(parts[0].toInt(&widthOk), parts[1].toInt(&heightOk));
                if (!widthOk || !heightOk || parsed.width() < 64 || parsed.height() < 64) return std::nullopt;
                options.screenSizes.push_back(parsed);
            }
        } else if (argument == QLatin1String("--scene") && hasValue) {
            options.scenes.clear();
            for (const auto& name : arguments[++i].split(QLatin1Char(','))) {
                if (name == QLatin1String("sync")) {
                    options.syncScene = true;
                    continue;
                }
                const auto kind = bench::sceneKindNamed(name);
                if (!kind) return std::nullopt;
                options.scenes.push_back(*kind);
            }
        } else if (argument == QLatin1String("--cores") && hasValue) {
            const auto cores = parseCores(arguments[++i]);
            ok = cores.has_value();
            if (ok) options.recorderCores = *cores;
        } else if (argument == QLatin1String("--pin-everything")) {
            options.pinEverything = true;
        } else if (argument == QLatin1String("--use-display")) {
            options.useCurrentDisplay = true;
        } else if (argument == QLatin1String("--audio")) {
            options.audio = true;
        } else if (argument == QLatin1String("--keep") && hasValue) {
            options.keepDirectory = arguments[++i];
        } else if (argument == QLatin1String("--only") && hasValue) {
            options.only = arguments[++i];
            ok = options.only == QLatin1String("ours") || options.only == QLatin1String("ffmpeg");
        } else if (argument == QLatin1String("--engine") && hasValue) {
            const QString engine = arguments[++i];
            ok = engine == QLatin1String("stream") || engine == QLatin1String("session");
            options.engine = engine == QLatin1String("session") ? bench::Engine::session : bench::Engine::stream;
        } else if (argument == QLatin1String("--bare-server")) {
            options.bareServer = true;
        } else if (argument == QLatin1String("--pauses") && hasValue) {
            options.script.pauses = arguments[++i].toInt(&ok);
            ok = ok && options.script.pauses >= 0;
        } else if (argument == QLatin1String("--pause-seconds") && hasValue) {
            options.script.pauseSeconds = arguments[++i].toDouble(&ok);
            ok = ok && options.script.pauseSeconds >= 0;
        } else if (argument == QLatin1String("--microphone") && hasValue) {
            options.script.microphone = arguments[++i];
        } else if (argument == QLatin1String("--record-ours") && hasValue) {
            options.recordOursInto = arguments[++i];
        } else if (argument == QLatin1String("--move-pointer") && hasValue) {
            options.movePointer = arguments[++i];
            ok = bench::sceneKindNamed(options.movePointer).has_value();
        } else {
            ok = false;
        }
        if (!ok) return std::nullopt;
    }
    return options;
}

// The cores this process may run on (its affinity, which a caller's `taskset` narrows).
std::set<int> allowedCores() {
    std::set<int> cores;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
    for (int core = 0; core < CPU_SETSIZE; ++core) {
        if (CPU_ISSET(core, &set)) cores.insert(core);
    }
    return cores;
}

// The cores everything but the recorders uses, so that the scene and the X server do not compete
// with what is measured (unless asked to): those this process may use that the recorders do not.
std::set<int> otherCores(const Options& options, const std::set<int>& allowed) {
    if (options.pinEverything) return options.recorderCores;
    std::set<int> others;
    for (int core : allowed) {
        if (!options.recorderCores.count(core)) others.insert(core);
    }
    return others.empty() ? options.recorderCores : others;
}

// What one movie holds, read from its pictures' counters.
struct Analysis {
    bool ok = false;
    QString error;
    int frames = 0;
    double mediaSeconds = 0;
    double perSecondP5 = 0, perSecondP50 = 0;
    int unique = 0;
    int duplicates = 0;
    int unreadable = 0;
    int dropped = 0;   // distinct pictures the scene showed during the movie that it lacks
    int longGaps = 0;  // counter steps of two capture intervals or more
    double bitrateMbps = 0;
};

// What a movie is checked against: where the counter lies on the screen and how often it advances.
struct Expectation {
    QRect counterWindow;  // screen pixels
    QSize screen;
    int counterRate = 0;  // per second
    int framesPerSecond = 0;
};

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(std::floor(fraction * static_cast<double>(values.size() - 1)));
    return values[index];
}

Analysis analyse(const QString& path, const Expectation& expected) {
    Analysis analysis;
    std::vector<double> times;
    std::vector<std::optional<std::uint32_t>> counters;
    const bool decoded = tarvo::test::scene::forEachVideoFrame(
        path,
        [&](const tarvo::test::scene::DecodedFrame& frame) {
            times.push_back(frame.time);
            // The screen may have been fitted into a smaller movie.
            const double scaleX = static_cast<double>(frame.width) / expected.screen.width();
            const double scaleY = static_cast<double>(frame.height) / expected.screen.height();
            const QRect& window = expected.counterWindow;
            counters.push_back(frame.counter(window.x() * scaleX, window.y() * scaleY, window.width() * scaleX,
                                             window.height() * scaleY));
        },
        &analysis.error);
    if (!decoded || times.size() < 2) {
        if (analysis.error.isEmpty()) analysis.error = QStringLiteral("%1 holds too few pictures").arg(path);
        return analysis;
    }
    analysis.ok = true;
    analysis.frames = static_cast<int>(times.size());
    const double interval = 1.0 / expected.framesPerSecond;
    analysis.mediaSeconds = times.back() - times.front() + interval;
    analysis.bitrateMbps = static_cast<double>(QFileInfo(path).size()) * 8 / analysis.mediaSeconds / 1e6;

    std::vector<double> perSecond(static_cast<std::size_t>(std::floor(analysis.mediaSeconds)), 0);
    for (double time : times) {
        const auto second = static_cast<std::size_t>(time - times.front());
        if (second < perSecond.size()) ++perSecond[second];
    }
    analysis.perSecondP5 = percentile(perSecond, 0.05);
    analysis.perSecondP50 = percentile(perSecond, 0.5);

    const double expectedStep = static_cast<double>(expected.counterRate) / expected.framesPerSecond;
    std::optional<std::uint32_t> previous, first;
    for (const auto& counter : counters) {
        if (!counter) {
            ++analysis.unreadable;
            continue;
        }
        if (!first) first = counter;
        if (previous && *counter == *previous) {
            ++analysis.duplicates;
        } else {
            ++analysis.unique;
            // A whole picture missing: two capture intervals of a fast counter, two steps of a slow one.
            if (previous && *counter > *previous && (*counter - *previous) >= std::max(2.0, 2 * expectedStep)) {
                ++analysis.longGaps;
            }
        }
        previous = counter;
    }
    if (first && previous && *previous > *first) {
        // A capture slower than the scene sees every expectedStep-th picture; faster, every one.
        const double step = std::max(1.0, expectedStep);
        const int shown = static_cast<int>(std::lround((*previous - *first) / step)) + 1;
        analysis.dropped = std::max(0, shown - analysis.unique);
    }
    return analysis;
}

// A recorder may take this long past its recording to start and to finish its file before it is
// taken for hung: ours writes and ffmpeg muxes with +faststart, seconds at most.
constexpr double kRecorderOverrunSeconds = 90;

struct Run {
    bench::Measurement measurement;  // its watched process is the X server
    Analysis analysis;
    // The process's wall time past the recording's length, alike for both: its start-up, the start
    // of the recording, the stop to the finished files and its exit.
    double pastRecordingSeconds = 0;
    // Ours only, as the recorder measures it (its "stop-to-file" line): from the engine's stop to
    // its finished movie.
    double ownStopToFileSeconds = NAN;
    int framesPerSecond = 30;
};

// The line our recorder prints once its file is finished: "stop-to-file <seconds>".
std::optional<double> stopToFileFromLog(const QString& log) {
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const auto match =
        QRegularExpression(QStringLiteral("stop-to-file ([0-9.]+)")).match(QString::fromUtf8(file.readAll()));
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toDouble();
}

QString ffmpegInput() { return QString::fromLocal8Bit(qgetenv("DISPLAY")) + QStringLiteral(".0+0,0"); }

// Our writer's settings (platform/media/VideoEncoding.cpp): libx264 High, veryfast, 5 Mb/s, a key
// frame every two seconds of the expected 30 frames per second, BT.709 (bicubic swscale, ffmpeg's
// default too); larger screens are fitted into 1920×1080 as our size rule does.
// With more than one input ffmpeg reads each on a thread of its own into a queue of 8 packets, and
// says to raise it when a grab waits there while the encoder is busy. About a second of pictures:
// more lets a busy encoder pile up whole raw frames (8 MiB each at 1080p) and ffmpeg's memory grow.
const QString kInputQueuePackets = QStringLiteral("32");

QStringList ffmpegArguments(const Options& options, QSize screen, const QString& output) {
    QStringList arguments{QStringLiteral("-hide_banner"),
                          QStringLiteral("-loglevel"),
                          QStringLiteral("warning"),
                          QStringLiteral("-stats"),
                          QStringLiteral("-stats_period"),
                          QStringLiteral("5"),
                          QStringLiteral("-nostdin"),
                          QStringLiteral("-f"),
                          QStringLiteral("x11grab"),
                          QStringLiteral("-draw_mouse"),
                          QStringLiteral("1"),
                          QStringLiteral("-framerate"),
                          QString::number(options.framesPerSecond),
                          QStringLiteral("-video_size"),
                          QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()),
                          QStringLiteral("-thread_queue_size"),
                          kInputQueuePackets,
                          QStringLiteral("-i"),
                          ffmpegInput()};
    // The tracks ours records: the system audio always (our stream engine captures it whether or
    // not it is asked to keep it, and writes a silent track then), the microphone with --audio.
    const bool systemAudio = !options.sink.isEmpty();
    if (systemAudio) {
        arguments << QStringLiteral("-f") << QStringLiteral("pulse") << QStringLiteral("-thread_queue_size")
                  << kInputQueuePackets << QStringLiteral("-i") << options.sink + QStringLiteral(".monitor");
    }
    if (options.audio) {
        arguments << QStringLiteral("-f") << QStringLiteral("pulse") << QStringLiteral("-thread_queue_size")
                  << kInputQueuePackets << QStringLiteral("-i") << QStringLiteral("default");
    }
    // Each track a file of its own, as ours writes them: the movie, then the sound files.
    arguments << QStringLiteral("-map") << QStringLiteral("0:v");
    arguments << QStringLiteral("-t") << QString::number(options.seconds) << QStringLiteral("-c:v")
              << QStringLiteral("libx264") << QStringLiteral("-preset") << QStringLiteral("veryfast")
              << QStringLiteral("-profile:v") << QStringLiteral("high") << QStringLiteral("-b:v")
              << QStringLiteral("5M") << QStringLiteral("-g") << QStringLiteral("60") << QStringLiteral("-pix_fmt")
              << QStringLiteral("yuv420p") << QStringLiteral("-colorspace") << QStringLiteral("bt709")
              << QStringLiteral("-color_primaries") << QStringLiteral("bt709") << QStringLiteral("-color_trc")
              << QStringLiteral("bt709");
    // Converted with the BT.709 matrix, as ours is, not only tagged so.
    QString scale = QStringLiteral("scale=out_color_matrix=bt709:out_range=tv");
    if (static_cast<long>(screen.width()) * screen.height() > 1920L * 1080) {
        const double aspect = static_cast<double>(screen.width()) / screen.height();
        const int width = aspect >= 16.0 / 9 ? 1920 : 2 * static_cast<int>(std::lround(aspect * 1080 / 2));
        const int height = aspect >= 16.0 / 9 ? 2 * static_cast<int>(std::lround(1920 / aspect / 2)) : 1080;
        scale = QStringLiteral("scale=%1:%2:out_color_matrix=bt709:out_range=tv").arg(width).arg(height);
    }
    arguments << QStringLiteral("-vf") << scale;
    arguments << QStringLiteral("-movflags") << QStringLiteral("+faststart") << QStringLiteral("-y") << output;
    // Our sound files' settings (platform/media/AudioEncoding.cpp): AAC, 44.1 kHz stereo, 128 kb/s.
    const auto soundFile = [&](int input, const QString& name) {
        arguments << QStringLiteral("-map") << QStringLiteral("%1:a").arg(input) << QStringLiteral("-t")
                  << QString::number(options.seconds) << QStringLiteral("-c:a") << QStringLiteral("aac")
                  << QStringLiteral("-ar") << QStringLiteral("44100") << QStringLiteral("-ac") << QStringLiteral("2")
                  << QStringLiteral("-b:a") << QStringLiteral("128k") << QStringLiteral("-y")
                  << output.chopped(4) + QStringLiteral("-") + name + QStringLiteral(".m4a");
    };
    if (systemAudio) soundFile(1, QStringLiteral("system"));
    if (options.audio) soundFile(systemAudio ? 2 : 1, QStringLiteral("microphone"));
    return arguments;
}

std::optional<Run> runOurs(const Options& options, const Expectation& expected, const QDir& directory,
                           const QString& label, int index) {
    const QString output = directory.filePath(QStringLiteral("ours-%1-%2").arg(label).arg(index));
    QDir().mkpath(output);
    // A kept folder may hold an earlier run's files; the movie is found by its extension.
    for (const auto& earlier :
         QDir(output).entryList({QStringLiteral("*.mov"), QStringLiteral("*.m4a")}, QDir::Files)) {
        QFile::remove(QDir(output).filePath(earlier));
    }
    QStringList arguments{QStringLiteral("--record-ours"), output,
                          QStringLiteral("--seconds"),     QString::number(options.seconds),
                          QStringLiteral("--fps"),         QString::number(options.framesPerSecond)};
    if (options.audio) arguments << QStringLiteral("--audio");
    if (options.engine == bench::Engine::session) arguments << QStringLiteral("--engine") << QStringLiteral("session");
    const QString log = output + QStringLiteral(".log");
    Run run;
    run.framesPerSecond = options.framesPerSecond;
    bench::MeasuredRun recorder(QCoreApplication::applicationFilePath(), arguments);
    recorder.cores = options.recorderCores;
    recorder.logPath = log;
    recorder.timeoutSeconds = options.seconds + kRecorderOverrunSeconds;
    recorder.watchedProcess = options.xServer;
    run.measurement = bench::runMeasured(recorder);
    const auto movies = QDir(output).entryList({QStringLiteral("*.mov")}, QDir::Files);
    if (run.measurement.exitCode != 0 || movies.isEmpty()) {
        std::printf("our recording failed (exit %d); see %s\n", run.measurement.exitCode, qPrintable(log));
        return std::nullopt;
    }
    run.analysis = analyse(QDir(output).filePath(movies.front()), expected);
    run.pastRecordingSeconds = run.measurement.wallSeconds - options.seconds;
    run.ownStopToFileSeconds = stopToFileFromLog(log).value_or(NAN);
    if (!run.analysis.ok) {
        std::printf("decoding our movie failed: %s\n", qPrintable(run.analysis.error));
        return std::nullopt;
    }
    return run;
}

// ffmpeg's own view, from its last progress line: pictures it repeated or left out to hold its rate.
void printFfmpegCounters(const QString& log) {
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QString text = QString::fromUtf8(file.readAll());
    const int last = text.lastIndexOf(QLatin1String("frame="));
    if (last < 0) return;
    const QString line = text.mid(last).section(QLatin1Char('\r'), 0, 0).section(QLatin1Char('\n'), 0, 0);
    auto counter = [&](const QString& name) {
        const auto match = QRegularExpression(name + QStringLiteral("=\\s*(\\d+)")).match(line);
        return match.hasMatch() ? match.captured(1) : QStringLiteral("0");
    };
    std::printf("ffmpeg's own counters: dup=%s drop=%s\n", qPrintable(counter(QStringLiteral("dup"))),
                qPrintable(counter(QStringLiteral("drop"))));
}

std::optional<Run> runFfmpeg(const Options& options, const Expectation& expected, const QString& ffmpeg,
                             const QDir& directory, const QString& label, int index) {
    const QString output = directory.filePath(QStringLiteral("ffmpeg-%1-%2.mov").arg(label).arg(index));
    const QString log = directory.filePath(QStringLiteral("ffmpeg-%1-%2.log").arg(label).arg(index));
    Run run;
    run.framesPerSecond = options.framesPerSecond;
    bench::MeasuredRun recorder(ffmpeg, ffmpegArguments(options, expected.screen, output));
    recorder.cores = options.recorderCores;
    recorder.logPath = log;
    recorder.timeoutSeconds = options.seconds + kRecorderOverrunSeconds;
    recorder.watchedProcess = options.xServer;
    run.measurement = bench::runMeasured(recorder);
    if (run.measurement.exitCode != 0 || !QFileInfo::exists(output)) {
        std::printf("the ffmpeg recording failed (exit %d); see %s\n", run.measurement.exitCode, qPrintable(log));
        return std::nullopt;
    }
    run.analysis = analyse(output, expected);
    run.pastRecordingSeconds = run.measurement.wallSeconds - options.seconds;
    if (!run.analysis.ok) {
        std::printf("decoding the ffmpeg movie failed: %s\n", qPrintable(run.analysis.error));
        return std::nullopt;
    }
    printFfmpegCounters(log);
    return run;
}

// The capture intervals the movie covers: CPU is compared per interval of the recording, since a
// recorder that writes an unchanged screen as fewer, longer frames must not look dearer per frame.
double intervalsOf(const Run& run) { return std::max(1.0, run.analysis.mediaSeconds * run.framesPerSecond); }

struct Metric {
    const char* name;
    const char* format;
    std::function<double(const Run&)> value;
};

const std::vector<Metric>& metrics() {
    static const std::vector<Metric> table = {
        {"frames in the file", "%10.0f", [](const Run& r) { return double(r.analysis.frames); }},
        {"media duration (s)", "%10.2f", [](const Run& r) { return r.analysis.mediaSeconds; }},
        {"frames held per second", "%10.2f", [](const Run& r) { return r.analysis.frames / r.analysis.mediaSeconds; }},
        {"  per-second count, p5", "%10.0f", [](const Run& r) { return r.analysis.perSecondP5; }},
        {"  per-second count, p50", "%10.0f", [](const Run& r) { return r.analysis.perSecondP50; }},
        {"unique frames", "%10.0f", [](const Run& r) { return double(r.analysis.unique); }},
        {"dropped frames", "%10.0f", [](const Run& r) { return double(r.analysis.dropped); }},
        {"  gaps (a picture missing)", "%10.0f", [](const Run& r) { return double(r.analysis.longGaps); }},
        {"duplicated frames", "%10.0f", [](const Run& r) { return double(r.analysis.duplicates); }},
        {"unreadable frames", "%10.0f", [](const Run& r) { return double(r.analysis.unreadable); }},
        {"CPU time (s)", "%10.2f", [](const Run& r) { return r.measurement.cpuSeconds(); }},
        {"CPU time per interval (ms)", "%10.2f",
         [](const Run& r) { return 1000 * r.measurement.cpuSeconds() / intervalsOf(r); }},
        {"CPU time per frame in file", "%10.2f",
         [](const Run& r) { return 1000 * r.measurement.cpuSeconds() / std::max(1, r.analysis.frames); }},
        {"CPU load (% of one core)", "%10.1f",
         [](const Run& r) { return 100 * r.measurement.cpuSeconds() / std::max(0.001, r.measurement.wallSeconds); }},
        {"X server CPU time (s)", "%10.2f", [](const Run& r) { return r.measurement.watchedCpuSeconds; }},
        {"X server CPU per interval (ms)", "%10.2f",
         [](const Run& r) { return 1000 * r.measurement.watchedCpuSeconds / intervalsOf(r); }},
        {"with X server, per interval (ms)", "%10.2f",
         [](const Run& r) {
             return 1000 * (r.measurement.cpuSeconds() + r.measurement.watchedCpuSeconds) / intervalsOf(r);
         }},
        {"peak RSS (MiB)", "%10.1f", [](const Run& r) { return r.measurement.peakRssMiB; }},
        {"bitrate (Mb/s)", "%10.2f", [](const Run& r) { return r.analysis.bitrateMbps; }},
        {"process wall time (s)", "%10.2f", [](const Run& r) { return r.measurement.wallSeconds; }},
        {"past the recording (s)", "%10.2f", [](const Run& r) { return r.pastRecordingSeconds; }},
        {"  stop to file, own clock (s)", "%10.2f", [](const Run& r) { return r.ownStopToFileSeconds; }},
    };
    return table;
}

bench::Spread spreadOf(const Metric& metric, const std::vector<Run>& runs) {
    std::vector<double> values;
    for (const auto& run : runs) values.push_back(metric.value(run));
    return bench::spreadOf(values);
}

// Medians with their range; the last column is each row's ours ÷ ffmpeg.
void printReport(const std::vector<Run>& ours, const std::vector<Run>& theirs) {
    std::printf(
        "\nmedians [range]; the last column is ours ÷ ffmpeg of each row (frames per second above 1: ours "
        "holds more; CPU, memory, drops above 1: ours costs more)\n");
    std::printf("%-32s %-24s %-24s %s\n", "", "ours", "ffmpeg x11grab", "ours ÷ ffmpeg");
    for (const auto& metric : metrics()) {
        const bench::Spread our = spreadOf(metric, ours);
        const bench::Spread their = spreadOf(metric, theirs);
        const double ratio = bench::oursOverTheirs(our.median, their.median);
        char ratioText[32] = "-";
        if (std::isfinite(ratio)) std::snprintf(ratioText, sizeof ratioText, "%10.2f", ratio);
        std::printf("%-32s %-24s %-24s %s\n", metric.name, bench::describe(our, metric.format).c_str(),
                    bench::describe(their, metric.format).c_str(), ratioText);
    }
}

QString describeCores(const std::set<int>& cores) {
    if (cores.empty()) return QStringLiteral("any core");
    QStringList list;
    for (int core : cores) list << QString::number(core);
    return QStringLiteral("cores ") + list.join(QLatin1Char(','));
}

// One line of the closing summary: a scene on a screen size, medians of both recorders.
struct SummaryLine {
    QString label;
    std::vector<Run> ours, theirs;
};

double medianOf(const char* metricName, const std::vector<Run>& runs) {
    for (const auto& metric : metrics()) {
        if (std::strcmp(metric.name, metricName) == 0) return spreadOf(metric, runs).median;
    }
    return NAN;
}

void printSummary(const std::vector<SummaryLine>& lines) {
    std::printf("\nsummary (medians; ours / ffmpeg, and the ratio ours ÷ ffmpeg where it means something)\n");
    std::printf("%-22s %-11s %-13s %-13s %-7s %-15s %-13s %-7s %-11s %s\n", "scene", "dropped", "duplicated",
                "CPU/interval", "ratio", "X server/int.", "with X server", "ratio", "peak RSS MiB", "past the end s");
    for (const auto& line : lines) {
        auto pair = [&](const char* name, const char* format) {
            char text[64];
            const std::string both = std::string(format) + " / " + format;
            std::snprintf(text, sizeof text, both.c_str(), medianOf(name, line.ours), medianOf(name, line.theirs));
            return std::string(text);
        };
        auto ratio = [&](const char* name) {
            return bench::oursOverTheirs(medianOf(name, line.ours), medianOf(name, line.theirs));
        };
        std::printf("%-22s %-11s %-13s %-13s %-7.2f %-15s %-13s %-7.2f %-11s %s\n", qPrintable(line.label),
                    pair("dropped frames", "%.0f").c_str(), pair("duplicated frames", "%.0f").c_str(),
                    pair("CPU time per interval (ms)", "%.1f").c_str(), ratio("CPU time per interval (ms)"),
                    pair("X server CPU per interval (ms)", "%.1f").c_str(),
                    pair("with X server, per interval (ms)", "%.1f").c_str(), ratio("with X server, per interval (ms)"),
                    pair("peak RSS (MiB)", "%.0f").c_str(), pair("past the recording (s)", "%.2f").c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    auto options = parseOptions(arguments);
    if (!options) {
        printUsage();
        return 2;
    }
    if (!options->recordOursInto.isEmpty()) {
        options->script.seconds = options->seconds;
        return bench::recordWithOurEngine(options->engine, options->recordOursInto, options->script,
                                          options->framesPerSecond, options->audio);
    }
    if (!options->movePointer.isEmpty()) return bench::movePointer(*bench::sceneKindNamed(options->movePointer));

    QCoreApplication app(argc, argv);
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty() && options->only != QLatin1String("ours") && !options->scenes.empty()) {
        std::printf("ffmpeg is not installed; nothing to compare with\n");
        return 0;
    }
    const std::set<int> allowed = allowedCores();
    for (int core : options->recorderCores) {
        if (!allowed.count(core)) {
            std::printf("core %d is not among the cores this process may use; pick --cores from those\n", core);
            return 2;
        }
    }
    const std::set<int> others = otherCores(*options, allowed);
    QTemporaryDir temporary;
    const QDir directory(options->keepDirectory.isEmpty() ? temporary.path() : options->keepDirectory);
    QDir().mkpath(directory.path());
    std::vector<SummaryLine> summary;
    bool allRecorded = true;
    int turn = 0;
    // The current display has one size: the sizes asked for apply to the private screen only.
    const std::vector<QSize> sizes = options->useCurrentDisplay ? std::vector<QSize>{QSize()} : options->screenSizes;
    for (const QSize& size : sizes) {
        bench::PrivateServers servers;
        QString error;
        bool hasSound = true;
        if (!options->useCurrentDisplay) {
            if (!servers.startDisplay(size, others, options->bareServer, &error)) {
                std::printf("%s\n", qPrintable(error));
                return 0;
            }
            hasSound = servers.startSound(others, &error);
            if (!hasSound) std::printf("no sound server: %s\n", qPrintable(error));
        }
        // The system audio both record: the private sound server's sink, or the default sink of the
        // one in use.
        options->sink = options->useCurrentDisplay
                            ? tarvo::test::sound::pactl({QStringLiteral("get-default-sink")}).value_or(QString())
                            : (hasSound ? bench::PrivateServers::sinkName() : QString());
        options->xServer = servers.displayProcessId();
        const auto displays = plat::x11::displays();
        if (displays.empty()) {
            std::printf("no X display to record\n");
            return 0;
        }
        const QSize screen = displays.front().frame.size();

        // Before --audio's steady tone, which would drown the bursts.
        if (options->syncScene) {
            bench::SyncRun sync;
            sync.seconds = options->seconds;
            sync.framesPerSecond = options->framesPerSecond;
            sync.recorderCores = options->recorderCores;
            sync.directory = directory;
            sync.self = QCoreApplication::applicationFilePath();
            if (!bench::runSyncScene(sync)) allRecorded = false;
        }

        std::optional<tarvo::test::sound::LoadedModule> tone;
        if (options->audio) {
            tone.emplace(QStringList{QStringLiteral("module-sine"), QStringLiteral("sink=") + options->sink,
                                     QStringLiteral("frequency=1000")});
            if (!tone->isLoaded()) {
                std::printf("could not play a tone into the sink \"%s\"\n", qPrintable(options->sink));
            }
        }

        for (const bench::SceneKind kind : options->scenes) {
            const QString label = QStringLiteral("%1-%2x%3")
                                      .arg(QLatin1String(bench::nameOf(kind)))
                                      .arg(screen.width())
                                      .arg(screen.height());
            bench::RunningScene scene;
            if (!scene.start(kind, screen, options->sceneRate, others, QCoreApplication::applicationFilePath())) {
                std::printf("the %s scene did not start\n", bench::nameOf(kind));
                return 0;
            }
            const bench::SceneLayout layout = bench::sceneLayout(kind, screen, options->sceneRate);
            const Expectation expected{layout.counterWindow, screen, layout.counterRate, options->framesPerSecond};

            std::printf(
                "\n== %s scene: display %s, %dx%d; counter at %d Hz; %d fps for %.0f s, %d run(s); recorders on %s, "
                "the rest on %s%s\n",
                bench::nameOf(kind), qgetenv("DISPLAY").constData(), screen.width(), screen.height(),
                layout.counterRate, options->framesPerSecond, options->seconds, options->runs,
                qPrintable(describeCores(options->recorderCores)), qPrintable(describeCores(others)),
                options->audio ? "; with audio" : "");
            std::fflush(stdout);
            SummaryLine line{label, {}, {}};
            for (int run = 0; run < options->runs; ++run) {
                const auto recordOurs = [&] {
                    if (options->only == QLatin1String("ffmpeg")) return;
                    if (auto result = runOurs(*options, expected, directory, label, run)) line.ours.push_back(*result);
                };
                const auto recordTheirs = [&] {
                    if (options->only == QLatin1String("ours")) return;
                    if (auto result = runFfmpeg(*options, expected, ffmpeg, directory, label, run)) {
                        line.theirs.push_back(*result);
                    }
                };
                // Each goes first in turn (over the runs, and over the scenes with one run each), so
                // that neither always meets a freshly started scene or a warmer cache.
                if (turn++ % 2 == 0) {
                    recordOurs();
                    recordTheirs();
                } else {
                    recordTheirs();
                    recordOurs();
                }
            }
            std::printf("\nours: the %s engine%s\n",
                        options->engine == bench::Engine::session ? "capture-session" : "stream",
                        options->bareServer ? ", on an X server without Composite and Damage" : "");
            printReport(line.ours, line.theirs);
            const int expectedRuns = options->runs * (options->only.isEmpty() ? 2 : 1);
            if (static_cast<int>(line.ours.size() + line.theirs.size()) < expectedRuns) allRecorded = false;
            std::printf("\nscene: %s (missed ticks mean the scene itself fell behind)\n", qPrintable(scene.stop()));
            std::fflush(stdout);
            summary.push_back(std::move(line));
        }
    }
    // The logs named above must outlive the benchmark.
    if (!allRecorded) temporary.setAutoRemove(false);
    if (!summary.empty()) {
        printSummary(summary);
        std::printf(
            "\ndropped = distinct scene pictures the movie should hold at its frame rate minus those it holds;\n"
            "CPU per interval = the recorder's CPU time ÷ (media duration × fps); CPU and peak RSS are the recorder\n"
            "process's own (wait4). X server: the private Xvfb's CPU time while each recorder ran (/proc), which\n"
            "holds the scene's drawing as well as the copies the recorder asks for. Past the end: each recorder's\n"
            "wall time past the recording's length (start-up, start, stop to finished files, exit).\n");
    }
    if (!options->keepDirectory.isEmpty()) std::printf("movies and logs kept in %s\n", qPrintable(directory.path()));
    return 0;
}
