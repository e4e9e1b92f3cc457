#include "SyncScene.h"

#include "FlashAndTone.h"
#include "MeasuredProcess.h"
#include "MediaProbe.h"
#include "PrivateServers.h"
#include "platform/x11/Displays.h"
#include "tests/support/sound/SoundServer.h"

#include <QFile>
#include <QRegularExpression>

#include <cstdio>
#include <optional>

namespace bench {

namespace {

// About once a second, a tenth of a second long: a tone and a flash each stand alone in their
// tracks. 10 ms more than a second, so that the flashes fall at every phase of the 33 ms frame
// interval in turn: a flash shows in the first frame grabbed after it, half an interval late on
// average, which the measurement takes off; at a whole second every flash would fall at the same
// phase and each span's offsets would share one error of up to half a frame.
constexpr tarvo::test::sync::FlashAndTone::Timing kPattern{1010, 100};
// Two pauses of a second and a half: not a whole number of periods, so that a pause kept in one
// track and not the other leaves the flashes after it with no tone (half a period away).
constexpr int kPauses = 2;
constexpr double kPauseSeconds = 1.5;
// Where the flashing window stands on the screen, in pixels: small, so the movie stays cheap.
const QRect kWindow(64, 64, 320, 240);
// A recorder may take this long past its script to start and to finish its files before it is
// taken for hung.
constexpr double kRecorderOverrunSeconds = 90;
// The microphone of the capture-session engine: the default sink's monitor, remapped as a source.
const QString kMonitorMicrophone = QStringLiteral("tarvo_bench_sync_microphone");

const char* nameOf(Engine engine) { return engine == Engine::session ? "session" : "stream"; }

// The file a recorder's log names on its "<kind> <path>" line.
std::optional<QString> pathFromLog(const QString& log, const QString& kind) {
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const auto match = QRegularExpression(QStringLiteral("^%1 (.+)$").arg(kind), QRegularExpression::MultilineOption)
                           .match(QString::fromUtf8(file.readAll()));
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1);
}

void printSummary(const char* span, const tarvo::test::sync::OffsetSummary& summary) {
    if (summary.pairs == 0) {
        std::printf("  %-26s %5d pairs\n", span, 0);
        return;
    }
    std::printf("  %-26s %5d pairs   mean %+7.1f ms   max |offset| %6.1f ms\n", span, summary.pairs,
                1000 * summary.mean, 1000 * summary.maxAbs);
}

bool measureEngine(const SyncRun& run, Engine engine, const QString& sink) {
    const QString output = run.directory.filePath(QStringLiteral("ours-sync-%1").arg(QLatin1String(nameOf(engine))));
    QDir(output).removeRecursively();
    QDir().mkpath(output);
    tarvo::test::sync::FlashAndTone pattern(QByteArray(), sink, kWindow, kPattern);
    QString error;
    if (!pattern.start(&error)) {
        std::printf("the flash and tone did not start: %s\n", qPrintable(error));
        return false;
    }
    QStringList arguments{QStringLiteral("--record-ours"),   output,
                          QStringLiteral("--engine"),        QLatin1String(nameOf(engine)),
                          QStringLiteral("--seconds"),       QString::number(run.seconds),
                          QStringLiteral("--fps"),           QString::number(run.framesPerSecond),
                          QStringLiteral("--pauses"),        QString::number(kPauses),
                          QStringLiteral("--pause-seconds"), QString::number(kPauseSeconds),
                          QStringLiteral("--audio")};
    if (engine == Engine::session) arguments << QStringLiteral("--microphone") << kMonitorMicrophone;
    const QString log = output + QStringLiteral(".log");
    MeasuredRun recorder(run.self, arguments);
    recorder.cores = run.recorderCores;
    recorder.logPath = log;
    recorder.timeoutSeconds = run.seconds + kPauses * kPauseSeconds + kRecorderOverrunSeconds;
    const Measurement measurement = runMeasured(recorder);
    const double latency = pattern.playbackLatency();
    pattern.stop();

    const auto movie = pathFromLog(log, QStringLiteral("video"));
    const auto sound =
        pathFromLog(log, engine == Engine::session ? QStringLiteral("microphone") : QStringLiteral("system"));
    if (!measurement.succeeded() || !movie || !sound) {
        std::printf("the %s engine's recording failed (exit %d); see %s\n", nameOf(engine), measurement.exitCode,
                    qPrintable(log));
        return false;
    }
    // The screen may have been fitted into a smaller movie.
    const auto probe = tarvo::test::probeMedia(*movie);
    const auto displays = plat::x11::displays();
    if (!probe.hasVideo || displays.empty()) {
        std::printf("cannot read %s\n", qPrintable(*movie));
        return false;
    }
    const double scale = double(probe.video.width) / displays.front().frame.width();
    const QRectF windowInMovie(kWindow.x() * scale, kWindow.y() * scale, kWindow.width() * scale,
                               kWindow.height() * scale);
    tarvo::test::sync::SyncMeasurement sync;
    if (!tarvo::test::sync::measureSync(*movie, *sound, windowInMovie, latency, run.framesPerSecond, &sync, &error)) {
        std::printf("measuring the %s engine's files failed: %s\n", nameOf(engine), qPrintable(error));
        return false;
    }
    // The spans in the movie: the pauses are cut out, so each span is a third of the recording.
    const double span = run.seconds / (kPauses + 1);
    std::printf("\n%s engine (%s): %zu flashes, %zu tones, playback latency %.1f ms; offsets of tone to flash\n",
                nameOf(engine), engine == Engine::session ? "a microphone hearing the sink's monitor" : "system audio",
                sync.flashes.size(), sync.tones.size(), 1000 * latency);
    printSummary("before the first pause", tarvo::test::sync::summarize(sync.pairs, 0, span));
    printSummary("after the first pause", tarvo::test::sync::summarize(sync.pairs, span, 2 * span));
    printSummary("after the second pause", tarvo::test::sync::summarize(sync.pairs, 2 * span, 1e9));
    printSummary("all", tarvo::test::sync::summarize(sync.pairs, 0, 1e9));
    std::fflush(stdout);
    return true;
}

}  // namespace

bool runSyncScene(const SyncRun& run) {
    const QString sink =
        tarvo::test::sound::pactl({QStringLiteral("get-default-sink")}).value_or(PrivateServers::sinkName());
    tarvo::test::sound::LoadedModule microphone({QStringLiteral("module-remap-source"),
                                                 QStringLiteral("master=%1.monitor").arg(sink),
                                                 QStringLiteral("source_name=") + kMonitorMicrophone});
    if (!microphone.isLoaded()) std::printf("could not make the sink's monitor a microphone\n");
    std::printf(
        "\n== sync scene: a %dx%d window flashing with a tone into \"%s\" every %d ms; each engine records %.0f s "
        "at %d fps with %d pauses of %.1f s\n",
        kWindow.width(), kWindow.height(), qPrintable(sink), kPattern.periodMs, run.seconds, run.framesPerSecond,
        kPauses, kPauseSeconds);
    std::fflush(stdout);
    bool measured = false;
    for (const Engine engine : run.engines) measured = measureEngine(run, engine, sink) || measured;
    std::printf(
        "\noffset = the tone's onset in the sound track less the flash's in the movie, less the playback latency\n"
        "and half a frame interval (a flash shows in the first frame grabbed after it): 0 is in sync, above 0 the\n"
        "sound is late. A pause kept in one track and not the other leaves the spans after it without pairs.\n");
    return measured;
}

}  // namespace bench
