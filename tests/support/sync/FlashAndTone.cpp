#include "FlashAndTone.h"

#include "DecodedVideo.h"
#include "MediaProbe.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvo::test::sync {

namespace {

// The program is ready once its sink plays in real time, within an idle null sink's block (up to
// two seconds); it gives up by itself after 10 s, so 15 s only allow a loaded machine on top.
constexpr int kStartTimeoutMs = 15'000;
// It ends at once on SIGTERM (within one 10 ms chunk of sound); the wait only reaps it.
constexpr int kStopTimeoutMs = 5'000;

// What counts as a flash (mean luma of the window, 0-255: black is ~16, white ~235) and as a tone
// (RMS of 5 ms of sound, 0-1: the burst is ~0.56), and how long either is off before it begins.
constexpr double kFlashLuma = 128;
constexpr double kToneLevel = 0.1;
constexpr double kLoudnessWindowSeconds = 0.005;
constexpr double kQuietSeconds = 0.2;
// A flash's tone is at most this far away (the playback latency and a frame, with room); a tone
// farther off belongs to no flash of this span, as happens at a pause's edge.
constexpr double kPairingSeconds = 0.2;
// Margin in pixels that compression smears at the window's edges.
constexpr double kWindowMargin = 10;

// Onsets in seconds: where a signal rises above `threshold` after at least `quiet` seconds below it.
std::vector<double> onsets(const std::vector<std::pair<double, double>>& levels, double threshold, double quiet) {
    std::vector<double> found;
    double lastLoud = -std::numeric_limits<double>::infinity();
    for (const auto& [time, level] : levels) {
        if (level > threshold) {
            if (time - lastLoud > quiet) found.push_back(time);
            lastLoud = time;
        }
    }
    return found;
}

}  // namespace

FlashAndTone::FlashAndTone(const QByteArray& display, const QString& sink, const QRect& window, Timing timing)
    : display_(display), sink_(sink), window_(window), timing_(timing) {}

FlashAndTone::~FlashAndTone() { stop(); }

bool FlashAndTone::start(QString* error) {
    QStringList arguments{
        QStringLiteral("--geometry"),
        QStringLiteral("%1x%2+%3+%4").arg(window_.width()).arg(window_.height()).arg(window_.x()).arg(window_.y()),
        QStringLiteral("--period-ms"),
        QString::number(timing_.periodMs),
        QStringLiteral("--burst-ms"),
        QString::number(timing_.burstMs)};
    if (!sink_.isEmpty()) arguments << QStringLiteral("--sink") << sink_;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!display_.isEmpty()) environment.insert(QStringLiteral("DISPLAY"), QString::fromLocal8Bit(display_));
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(TARVO_FLASH_AND_TONE), arguments);
    QElapsedTimer waited;
    waited.start();
    while (!process_.canReadLine() && process_.state() != QProcess::NotRunning && waited.elapsed() < kStartTimeoutMs) {
        process_.waitForReadyRead(kStartTimeoutMs - static_cast<int>(waited.elapsed()));
    }
    if (!process_.canReadLine() || process_.readLine().trimmed() != "ready") {
        *error = QStringLiteral("tarvo-flash-and-tone did not start (see its errors above)");
        stop();
        return false;
    }
    return true;
}

void FlashAndTone::stop() {
    if (process_.state() == QProcess::NotRunning) return;
    readReports();
    process_.terminate();
    if (!process_.waitForFinished(kStopTimeoutMs)) {
        process_.kill();
        process_.waitForFinished(kStopTimeoutMs);
    }
}

void FlashAndTone::readReports() {
    process_.waitForReadyRead(0);  // what the program wrote since, without waiting for more
    while (process_.canReadLine()) {
        const QByteArray line = process_.readLine().trimmed();
        if (line.startsWith("latency ")) latencies_.push_back(line.mid(8).toDouble());
    }
}

double FlashAndTone::playbackLatency() {
    readReports();
    if (latencies_.empty()) return 0;
    double total = 0;
    for (const double latency : latencies_) total += latency;
    return total / static_cast<double>(latencies_.size());
}

bool measureSync(const QString& movie, const QString& soundTrack, const QRectF& windowInMovie, double playbackLatency,
                 int framesPerSecond, SyncMeasurement* measurement, QString* error) {
    std::vector<std::pair<double, double>> brightness;
    const QRectF inner = windowInMovie.adjusted(kWindowMargin, kWindowMargin, -kWindowMargin, -kWindowMargin);
    if (!tarvo::test::scene::forEachVideoFrame(
            movie,
            [&](const tarvo::test::scene::DecodedFrame& frame) {
                brightness.emplace_back(frame.time,
                                        frame.meanLuma(inner.x(), inner.y(), inner.width(), inner.height()));
            },
            error)) {
        return false;
    }
    const auto sound = probeMedia(soundTrack);
    if (!sound.hasAudio) {
        *error = QStringLiteral("%1 holds no sound").arg(soundTrack);
        return false;
    }
    std::vector<std::pair<double, double>> loudness;
    for (double t = 0; t + kLoudnessWindowSeconds <= sound.audio.seconds(); t += kLoudnessWindowSeconds) {
        loudness.emplace_back(t, sound.audio.rms(t, t + kLoudnessWindowSeconds));
    }
    *measurement = {};
    measurement->flashes = onsets(brightness, kFlashLuma, kQuietSeconds);
    measurement->tones = onsets(loudness, kToneLevel, kQuietSeconds);
    const double expected = playbackLatency - 0.5 / framesPerSecond;
    const auto& tones = measurement->tones;
    for (const double flash : measurement->flashes) {
        if (brightness.empty() || flash <= brightness.front().first) continue;  // the movie may begin mid-flash
        const auto nearest = std::min_element(
            tones.begin(), tones.end(), [&](double a, double b) { return std::abs(a - flash) < std::abs(b - flash); });
        if (nearest == tones.end() || std::abs(*nearest - flash) > kPairingSeconds) continue;
        measurement->pairs.push_back({flash, *nearest - flash - expected});
    }
    return true;
}

OffsetSummary summarize(const std::vector<FlashOffset>& pairs, double from, double to) {
    OffsetSummary summary;
    double total = 0;
    for (const auto& pair : pairs) {
        if (pair.flash < from || pair.flash >= to) continue;
        ++summary.pairs;
        total += pair.offset;
        summary.maxAbs = std::max(summary.maxAbs, std::abs(pair.offset));
    }
    if (summary.pairs > 0) summary.mean = total / summary.pairs;
    return summary;
}

}  // namespace tarvo::test::sync
