// The capture-session engine's own promises, with real recordings on an X server of the test's
// own without Composite and Damage and microphones of the test's own: a lost X server ends the recording with its files
// and an error, a display that does not exist fails the start at once, a discarded recording leaves no file, a
// microphone first switched on while paused is written from the resume, and picture and sound stay in sync across
// pauses (a flash and a tone at the same instants, found in the files).

#include "video/capture/ScreenRecorder.h"

#include "platform/x11/Displays.h"
#include "tests/platform/x11/XServerFixture.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "tests/support/sound/SoundServer.h"
#include "tests/video/capture/RecorderReports.h"

#include "DecodedVideo.h"
#include "MediaProbe.h"
#include "OwnMicrophone.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using plat::MediaTime;
using tarvo::test::probeMedia;
using tarvo::test::sound::LoadedModule;
using tarvo::test::x11::PrivateXServer;
using tarvo::video::ScreenRecorder;

namespace {

using RecordingDelegate = tarvo::test::RecorderReports;

// Lets the recording run its course for one step of the script (not a wait for a result).
void runEventLoopFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

const QStringList kWithoutCompositeAndDamage{QStringLiteral("-extension"), QStringLiteral("Composite"),
                                             QStringLiteral("-extension"), QStringLiteral("DAMAGE")};
// The recorded area: the top-left corner of the private server's 640 × 480 screen.
constexpr int kScreenHeight = 480;
const QRect kArea(0, 0, 320, 240);

class ScreenRecorderRecordingTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server_.display().isEmpty()) << "Xvfb did not start";
        const auto displays = plat::x11::displays(server_.display());
        ASSERT_FALSE(displays.empty());
        displayID_ = displays.front().id;
    }

    std::unique_ptr<ScreenRecorder> makeEngine(RecordingDelegate& delegate, std::function<bool()> authorized) {
        ScreenRecorder::Dependencies dependencies;
        dependencies.isMicrophoneAuthorized = std::move(authorized);
        dependencies.outputDirectory = output_.path();
        dependencies.displayName = server_.display();
        return std::make_unique<ScreenRecorder>(&delegate, dependencies);
    }

    // The area with the engine's bottom-left origin.
    static QRectF area() {
        return {0, double(kScreenHeight - kArea.height()), double(kArea.width()), double(kArea.height())};
    }

    bool outputIsEmpty() const { return QDir(output_.path()).isEmpty(QDir::Files | QDir::NoDotAndDotDot); }

    void waitForReport(RecordingDelegate& delegate) {
        // Finishing and exporting a few seconds takes well under a second; 20 s allow a loaded machine.
        ASSERT_TRUE(tarvo::test::waitUntil([&] { return delegate.reports > 0; }, std::chrono::seconds(20)));
    }

    tarvo::test::TempXdg xdg_;
    QTemporaryDir output_;
    PrivateXServer server_{QStringLiteral("640x480x24"), kWithoutCompositeAndDamage};
    std::uint32_t displayID_ = 0;
};

TEST_F(ScreenRecorderRecordingTest, ALostXServerFinishesTheFilesAndReportsTheError) {
    RecordingDelegate delegate;
    auto engine = makeEngine(delegate, [] { return true; });
    engine->startRecording(nullptr, displayID_, area(), QString(), true, true);
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return delegate.starts > 0 || delegate.reports > 0; }));
    runEventLoopFor(1000);
    server_.stop();
    waitForReport(delegate);
    engine->stopRecording();  // the client's stop after the error changes nothing
    engine->waitUntilIdle();
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return delegate.reports > 1; }));
    ASSERT_TRUE(delegate.error.has_value());
    EXPECT_TRUE(delegate.error->contains(QString::fromLatin1(server_.display())) ||
                delegate.error->contains(QStringLiteral("X display")))
        << delegate.error->toStdString();
    ASSERT_TRUE(delegate.videoPath.has_value()) << "the movie recorded before the loss is lost";
    const auto movie = probeMedia(*delegate.videoPath);
    ASSERT_TRUE(movie.hasVideo);
    EXPECT_GE(movie.video.frameTimes.size(), 15U);
}

TEST_F(ScreenRecorderRecordingTest, ADisplayThatDoesNotExistFailsTheStartAtOnce) {
    RecordingDelegate delegate;
    auto engine = makeEngine(delegate, [] { return true; });
    engine->startRecording(nullptr, displayID_ + 12345, area(), QString(), true, true);
    waitForReport(delegate);
    engine->stopRecording();
    engine->waitUntilIdle();
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return delegate.reports > 1 || delegate.starts > 0; }));
    ASSERT_TRUE(delegate.error.has_value());
    EXPECT_FALSE(delegate.videoPath || delegate.micPath || delegate.systemPath);
    EXPECT_TRUE(outputIsEmpty());
}

TEST_F(ScreenRecorderRecordingTest, ADiscardedRecordingLeavesNoFile) {
    RecordingDelegate delegate;
    auto engine = makeEngine(delegate, [] { return true; });
    engine->startRecording(nullptr, displayID_, area(), QString(), true, true);
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return delegate.starts > 0 || delegate.reports > 0; }));
    runEventLoopFor(1000);
    engine->discardRecording();
    ASSERT_TRUE(tarvo::test::waitUntil([&] {
        engine->waitUntilIdle();
        return outputIsEmpty();
    })) << QDir(output_.path()).entryList(QDir::Files).join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return delegate.reports > 0; }));
}

// However early the stop comes, one report follows and no file is left that it does not name.
TEST_F(ScreenRecorderRecordingTest, AStopRightAfterTheStartReportsOnceAndLeavesNoStrayFile) {
    RecordingDelegate delegate;
    auto engine = makeEngine(delegate, [] { return true; });
    engine->startRecording(nullptr, displayID_, area(), QString(), true, true);
    engine->stopRecording();
    waitForReport(delegate);
    engine->waitUntilIdle();
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return delegate.reports > 1; }));
    QStringList reported;
    for (const auto& path : {delegate.videoPath, delegate.micPath, delegate.systemPath}) {
        if (path) reported << QFileInfo(*path).fileName();
    }
    for (const QString& file : QDir(output_.path()).entryList(QDir::Files)) {
        EXPECT_TRUE(reported.contains(file)) << "left behind: " << file.toStdString();
    }
}

TEST_F(ScreenRecorderRecordingTest, AMicrophoneSwitchedOnWhilePausedIsWrittenFromTheResume) {
    tarvo::test::OwnMicrophone microphone(440);
    ASSERT_TRUE(microphone.isRunning()) << "the test's microphone did not come up";
    RecordingDelegate delegate;
    std::atomic<bool> authorized = false;
    auto engine = makeEngine(delegate, [&] { return authorized.load(); });
    engine->setSelectedMicrophone(plat::audio::Microphone{microphone.microphone(), QStringLiteral("Test"), false});
    engine->startRecording(nullptr, displayID_, area(), QString(), /*isMicOn=*/false, false);
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return delegate.starts > 0 || delegate.reports > 0; }));
    runEventLoopFor(1000);
    engine->pauseRecording();
    authorized = true;
    engine->toggleMic(true);
    runEventLoopFor(1000);
    engine->resumeRecording();
    runEventLoopFor(1500);
    engine->stopRecording();
    waitForReport(delegate);
    ASSERT_TRUE(delegate.videoPath && delegate.micPath);
    const auto movie = probeMedia(*delegate.videoPath);
    const auto mic = probeMedia(*delegate.micPath);
    ASSERT_TRUE(movie.hasVideo && mic.hasAudio);
    const double movieSeconds = movie.video.frameTimes.back() - movie.video.frameTimes.front() + 1.0 / 30;
    // As long as the movie (a microphone at a real-time pace delivers its last sound by the stop).
    EXPECT_NEAR(mic.audio.seconds(), movieSeconds, 0.1);
    // Silence up to the resume (a second into the movie), the microphone from there on.
    EXPECT_LT(mic.audio.rms(0.05, 0.9), 0.005) << "the microphone was written while paused";
    EXPECT_GT(mic.audio.rms(1.2, std::min(mic.audio.seconds(), movieSeconds) - 0.1), 0.05);
}

// MARK: Picture and sound in sync

// Plays a tone burst into a sink of the test's own while the same thread turns a window white, a
// few times a second. The microphone is that sink's monitor. The tone is heard the playback
// latency after it is written; that latency is asked for at each burst and kept.
class FlashAndTone {
public:
    static constexpr int kRate = 44100;
    static constexpr int kChunkMs = 10;
    static constexpr int kBurstChunks = 10;   // 100 ms of flash and tone
    static constexpr int kPeriodChunks = 45;  // one burst every 450 ms

    FlashAndTone(const QByteArray& display, const QString& sink, const QRect& window)
        : display_(display), sink_(sink), window_(window) {}
    ~FlashAndTone() { stop(); }

    bool start(QString* error) {
        tarvo::test::x11::XClient client(display_);
        if (!client.isConnected()) {
            *error = QStringLiteral("no X connection");
            return false;
        }
        pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 1};
        // A short buffer: the tone is heard about 20 ms after it is written.
        const std::uint32_t bytes = kRate * 2 * 20 / 1000;
        pa_buffer_attr attr{static_cast<std::uint32_t>(-1), bytes, static_cast<std::uint32_t>(-1),
                            static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1)};
        int code = 0;
        player_ = pa_simple_new(nullptr, "tarvo-sync-test", PA_STREAM_PLAYBACK, sink_.toUtf8().constData(),
                                "flash and tone", &spec, nullptr, &attr, &code);
        if (!player_) {
            *error = QString::fromUtf8(pa_strerror(code));
            return false;
        }
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (player_) pa_simple_free(player_);
        player_ = nullptr;
    }

    // The playback latencies measured at the bursts, in seconds.
    std::vector<double> latencies() const {
        std::lock_guard lock(mutex_);
        return latencies_;
    }

private:
    void run() {
        tarvo::test::x11::XClient client(display_);
        const xcb_window_t window = client.showWindow(window_, 0x000000);
        client.sync();
        std::vector<std::int16_t> tone(kRate * kChunkMs / 1000), silence(tone.size(), 0);
        for (std::size_t i = 0; i < tone.size(); ++i) {
            tone[i] = static_cast<std::int16_t>(26000 * std::sin(2 * M_PI * 1000.0 * double(i) / kRate));
        }
        for (int chunk = 0; !stopping_; ++chunk) {
            const int phase = chunk % kPeriodChunks;
            if (phase == 0 || phase == kBurstChunks) {
                const bool on = phase == 0;
                if (on) {
                    int code = 0;
                    const pa_usec_t latency = pa_simple_get_latency(player_, &code);
                    std::lock_guard lock(mutex_);
                    latencies_.push_back(double(latency) / 1e6);
                }
                const std::uint32_t colour = on ? 0xFFFFFF : 0x000000;
                xcb_change_window_attributes(client.connection(), window, XCB_CW_BACK_PIXEL, &colour);
                xcb_clear_area(client.connection(), 0, window, 0, 0, 0, 0);
                xcb_flush(client.connection());
            }
            const auto& samples = phase < kBurstChunks ? tone : silence;
            int code = 0;
            // Blocks while the server's buffer is full: the loop runs at the sound's pace.
            if (pa_simple_write(player_, samples.data(), samples.size() * sizeof(std::int16_t), &code) < 0) break;
        }
    }

    QByteArray display_;
    QString sink_;
    QRect window_;
    pa_simple* player_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stopping_ = false;
    mutable std::mutex mutex_;
    std::vector<double> latencies_;
};

// Onsets in seconds: where a signal rises above `threshold` after at least `quiet` seconds below it.
std::vector<double> onsets(const std::vector<std::pair<double, double>>& levels, double threshold, double quiet) {
    std::vector<double> found;
    double lastLoud = -1e9;
    for (const auto& [time, level] : levels) {
        if (level > threshold) {
            if (time - lastLoud > quiet) found.push_back(time);
            lastLoud = time;
        }
    }
    return found;
}

TEST_F(ScreenRecorderRecordingTest, PictureAndSoundStayInSyncAcrossPauses) {
    tarvo::test::OwnMicrophone sound;
    ASSERT_TRUE(sound.isRunning()) << "the test's sink and microphone did not come up";
    FlashAndTone pattern(server_.display(), sound.sink(), kArea);
    QString error;
    ASSERT_TRUE(pattern.start(&error)) << error.toStdString();

    RecordingDelegate delegate;
    auto engine = makeEngine(delegate, [] { return true; });
    engine->setSelectedMicrophone(plat::audio::Microphone{sound.microphone(), QStringLiteral("Sync"), false});
    engine->startRecording(nullptr, displayID_, area(), QString(), /*isMicOn=*/true, false);
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return delegate.starts > 0 || delegate.reports > 0; }));
    runEventLoopFor(1700);
    engine->pauseRecording();
    runEventLoopFor(800);
    engine->resumeRecording();
    runEventLoopFor(1700);
    engine->pauseRecording();
    runEventLoopFor(800);
    engine->resumeRecording();
    runEventLoopFor(1700);
    engine->stopRecording();
    waitForReport(delegate);
    pattern.stop();
    ASSERT_TRUE(delegate.videoPath && delegate.micPath) << (delegate.error ? delegate.error->toStdString() : "");

    std::vector<std::pair<double, double>> brightness;
    ASSERT_TRUE(tarvo::test::scene::forEachVideoFrame(
        *delegate.videoPath,
        [&](const tarvo::test::scene::DecodedFrame& frame) {
            brightness.emplace_back(frame.time, frame.meanLuma(10, 10, kArea.width() - 20, kArea.height() - 20));
        },
        &error))
        << error.toStdString();
    const auto mic = probeMedia(*delegate.micPath);
    ASSERT_TRUE(mic.hasAudio);
    std::vector<std::pair<double, double>> loudness;  // RMS in 5 ms windows
    constexpr double kWindow = 0.005;
    for (double t = 0; t + kWindow <= mic.audio.seconds(); t += kWindow)
        loudness.emplace_back(t, mic.audio.rms(t, t + kWindow));

    const auto flashes = onsets(brightness, 128, 0.2);
    const auto tones = onsets(loudness, 0.1, 0.2);
    const auto latencies = pattern.latencies();
    ASSERT_FALSE(latencies.empty());
    double playback = 0;
    for (const double latency : latencies) playback += latency;
    playback /= double(latencies.size());

    // Every flash with its tone: the tone lands the playback latency after the flash, less up to a
    // frame interval (a flash shows in the first frame grabbed after it), give or take the sound
    // server's time stamps (a few tens of milliseconds). 75 ms either way, and 50 ms on average,
    // hold also on a loaded machine, while a pause kept in one track and not the other would move
    // the sound by the paused 0.8 s, and lining up by callback times at a tenth of a second adds up
    // to 100 ms more.
    const double expected = playback - 1.0 / 60;
    int pairs = 0;
    double total = 0;
    for (const double flash : flashes) {
        if (flash < 0.05) continue;  // the movie may begin in the middle of a flash
        const auto nearest = std::min_element(
            tones.begin(), tones.end(), [&](double a, double b) { return std::abs(a - flash) < std::abs(b - flash); });
        if (nearest == tones.end() || std::abs(*nearest - flash) > 0.2) continue;  // cut at a pause's edge
        ++pairs;
        total += *nearest - flash;
        EXPECT_NEAR(*nearest - flash, expected, 0.075) << "flash at " << flash << " s";
    }
    ASSERT_GT(pairs, 0);
    EXPECT_NEAR(total / pairs, expected, 0.05);
    // About five bursts in each of the three recorded spans.
    EXPECT_GE(pairs, 9) << flashes.size() << " flashes, " << tones.size() << " tones";
    EXPECT_GE(flashes.size(), 9U);
}

}  // namespace
