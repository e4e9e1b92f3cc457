// Real recordings on the harness's X server and sound server: another program's window with this
// program's own window over part of it and a window titled "Camera", a tone playing into the
// default sink, the microphone switched on after a while and a pause in the middle; and a window
// flashing while a tone plays into the default sink, recorded with two pauses, where every flash
// must keep its tone. The files are decoded and checked picture by picture and sample by sample.

#include "video/capture/ScreenCapture.h"

#include "platform/capture/X11CaptureSystem.h"
#include "platform/x11/Displays.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedAlerts.h"
#include "tests/support/StopProcess.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "tests/support/sound/SoundServer.h"
#include "tests/video/capture/LoggedFrames.h"
#include "tests/video/capture/RecorderReports.h"

#include "DecodedVideo.h"
#include "FlashAndTone.h"
#include "InSync.h"
#include "MediaProbe.h"

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using tarvo::test::probeMedia;
using tarvo::test::ScriptedAlerts;
using tarvo::test::sound::LoadedModule;
using tarvo::video::ScreenCapture;

namespace {

using tarvo::test::runEventLoopFor;

// The windows must exist on the X server for the recording to see them, so this suite's
// QApplication runs on xcb (set before main creates it).
const bool kOnTheXServer = [] {
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}();

const QString kOwnBundleIdentifier = QStringLiteral("com.tarvo.gif.recording-test");
constexpr int kSceneRate = 30;
constexpr int kFramesPerSecond = 30;
// The recording's script: the microphone off, then on, a pause, and on to the stop. Long enough for
// a second of each kind of picture and sound at 30 fps, short enough for a test.
constexpr int kMicrophoneOffMs = 1000;
constexpr int kMicrophoneOnBeforePauseMs = 250;
// The pause is long against what a loaded machine stalls the scene's painting, so that it stands
// out as the one span cut from the movie.
constexpr int kPauseMs = 1000;
constexpr int kAfterPauseMs = 750;
// How far the switch may land from where it was asked for in the track: the switch applies to the
// blocks arriving after it, which were captured a little earlier, and AAC smears the edge.
constexpr double kMicrophoneSwitchSlack = 0.25;

// Screen geometry, top-left origin. The area is one pixel wider and taller than the scene window,
// so the movie's size shows the even rounding.
const QRect kArea(100, 100, 801, 601);
const QSize kMovieSize(800, 600);
const QRect kSceneWindow(100, 100, 800, 600);
const QRect kOwnWindow(450, 350, 300, 200);
const QRect kCameraWindow(150, 450, 200, 150);
const QColor kSceneColor(40, 160, 80);
const QColor kOwnColor(220, 40, 40);
const QColor kCameraColor(40, 60, 220);

using RecordingDelegate = tarvo::test::RecorderReports;

// The stream engine on the harness's display, with the X11 capture system and alerts that are
// dismissed and kept.
ScreenCapture::Dependencies streamEngineDependencies(const std::shared_ptr<ScriptedAlerts>& alerts,
                                                     const QString& outputDirectory) {
    ScreenCapture::Dependencies dependencies;
    dependencies.captureSystem = std::make_shared<plat::capture::X11CaptureSystem>(kOwnBundleIdentifier);
    dependencies.alertPresenter = alerts;
    dependencies.isMicrophoneAuthorized = [] { return true; };
    dependencies.maxFrameRate = [] { return kFramesPerSecond; };
    dependencies.outputDirectory = outputDirectory;
    dependencies.ownBundleIdentifier = kOwnBundleIdentifier;
    return dependencies;
}

// The engine takes an area with a bottom-left origin in the display's own coordinates.
QRectF engineArea(const plat::x11::Display& display, const QRect& screenArea) {
    return QRectF(screenArea.x() - display.frame.x(), display.frame.bottom() + 1 - (screenArea.bottom() + 1),
                  screenArea.width(), screenArea.height());
}

// The scene program: another process's window.
class ForeignScene {
public:
    bool start(const QStringList& arguments) {
        process_.start(QStringLiteral(TARVO_TEST_SCENE), arguments);
        return tarvo::test::waitUntil(
                   [&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; }) &&
               process_.readLine().startsWith("ready");
    }
    ~ForeignScene() { tarvo::test::stopProcess(process_); }

private:
    QProcess process_;
};

// The sound for the recording, all made by the sound server itself, never by this process: a
// 1000 Hz tone playing into the default sink (system audio), and a microphone of our own that hears
// a 660 Hz tone (a source remapped from the monitor of a private null sink). The harness's default
// source plays 440 Hz, so the track tells which microphone was recorded.
//
// A null sink that no client asks for low latency renders two seconds at a time, so a stream that
// joins it waits up to that long for its first sound. A real sound card runs at its own short
// period; a reader at 10 ms on each monitor keeps both sinks doing the same.
class TestSound {
public:
    static constexpr const char* kMicrophone = "tarvo_test_microphone";
    static constexpr int kMicrophoneTone = 660;

    TestSound() {
        const QString feed = QStringLiteral("tarvo_test_microphone_feed");
        load({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + feed});
        load({QStringLiteral("module-sine"), QStringLiteral("sink=") + feed,
              QStringLiteral("frequency=%1").arg(kMicrophoneTone)});
        load({QStringLiteral("module-remap-source"), QStringLiteral("master=%1.monitor").arg(feed),
              QStringLiteral("source_name=") + QLatin1String(kMicrophone)});
        load({QStringLiteral("module-sine"), QStringLiteral("sink=tarvo_null"), QStringLiteral("frequency=1000")});
        for (const QString& monitor : {feed + QStringLiteral(".monitor"), QStringLiteral("tarvo_null.monitor")}) {
            auto reader = std::make_unique<Reader>();
            Reader* counted = reader.get();
            QObject::connect(&reader->process, &QProcess::readyReadStandardOutput, &reader->process, [counted] {
                if (counted->process.readAllStandardOutput().size() <= kShortReadBytes) ++counted->shortReads;
            });
            reader->process.start(
                QStringLiteral("parec"),
                {QStringLiteral("--latency-msec=10"), QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                 QStringLiteral("--rate=44100"), QStringLiteral("--channels=2"), QStringLiteral("-d"), monitor});
            readers_.push_back(std::move(reader));
        }
    }
    ~TestSound() {
        for (auto& reader : readers_) {
            reader->process.kill();
            reader->process.waitForFinished(kReaderStopTimeoutMs);
        }
        // Unloaded in the reverse order: the remapped source before the sink it listens to.
        while (!modules_.empty()) modules_.pop_back();
    }

    // Whether every module loaded and each sink runs at a real-time pace: ten short reads from
    // each reader, which a sink rendering seconds at a time hands large blocks. The readers count
    // one by one: the microphone's sink still rendering in large blocks while the other runs
    // would leave the microphone silent for up to two seconds of the recording.
    bool isRunning() {
        return failed_.isEmpty() && tarvo::test::waitUntil([&] {
                   return std::all_of(readers_.begin(), readers_.end(),
                                      [](const auto& reader) { return reader->shortReads >= kShortReadsWanted; });
               });
    }
    QString failures() const { return failed_.join(QLatin1String(", ")); }

private:
    void load(const QStringList& module) {
        LoadedModule loaded(module);
        if (loaded.isLoaded()) {
            modules_.push_back(std::move(loaded));
        } else {
            failed_.push_back(module.front());
        }
    }

    struct Reader {
        QProcess process;
        int shortReads = 0;
    };

    // parec's output is 16-bit stereo at 44.1 kHz, 176,400 bytes a second. A sink in real time
    // hands it 10 ms at a time; a read of up to 50 ms (a few blocks together when this thread is
    // late) still counts as short, a sink's two-second block never does.
    static constexpr qint64 kShortReadBytes = 8'820;
    static constexpr int kShortReadsWanted = 10;
    // parec ends at once on KILL; the wait only reaps it.
    static constexpr int kReaderStopTimeoutMs = 5'000;
    std::vector<LoadedModule> modules_;
    QStringList failed_;
    std::vector<std::unique_ptr<Reader>> readers_;
};

class ColouredWindow final : public QWidget {
public:
    ColouredWindow(const QString& title, const QRect& geometry, const QColor& color, Qt::WindowFlags flags)
        : color_(color) {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | flags);
        setWindowTitle(title);
        setGeometry(geometry);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), color_); }

private:
    QColor color_;
};

bool near(const QColor& actual, const QColor& expected, int tolerance = 24) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

QColor screenColorAt(const QPoint& point) {
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(0, point.x(), point.y(), 1, 1).toImage();
    return image.isNull() ? QColor() : image.pixelColor(0, 0);
}

// Where a rectangle of the screen lies in the movie, which shows the area at its even size.
QRectF inMovie(const QRect& screen) {
    const double scaleX = double(kMovieSize.width()) / kArea.width();
    const double scaleY = double(kMovieSize.height()) / kArea.height();
    const QRect local = screen.translated(-kArea.topLeft());
    return {local.x() * scaleX, local.y() * scaleY, local.width() * scaleX, local.height() * scaleY};
}

QColor meanColor(const tarvo::test::scene::DecodedFrame& frame, const QRect& window) {
    // Less a margin that compression smears.
    const QRectF inner = inMovie(window).adjusted(12, 12, -12, -12);
    const auto color = frame.meanColor(inner.x(), inner.y(), inner.width(), inner.height());
    return QColor(qRound(color.red), qRound(color.green), qRound(color.blue));
}

// The tone's frequency in the first channel between two times, from the median span between
// upward zero crossings: a loaded machine may leave short gaps in a track, which would lower a
// count of crossings per second but leave the tone's period as it is.
double toneFrequency(const tarvo::test::AudioTrack& track, double from, double to) {
    const auto begin = static_cast<std::size_t>(from * track.sampleRate);
    const auto end = std::min(track.samples.size(), static_cast<std::size_t>(to * track.sampleRate));
    std::vector<std::size_t> periods;
    std::optional<std::size_t> lastCrossing;
    for (std::size_t i = begin + 1; i < end; ++i) {
        if (track.samples[i - 1] < 0 && track.samples[i] >= 0) {
            if (lastCrossing) periods.push_back(i - *lastCrossing);
            lastCrossing = i;
        }
    }
    if (periods.empty()) return 0;
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    return static_cast<double>(track.sampleRate) / static_cast<double>(periods[periods.size() / 2]);
}

TEST(ScreenCaptureRecording, RecordsAnAreaWithoutOwnWindowsWithBothTracksAndCutsThePause) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs the harness's X server";
    }
    tarvo::test::TempXdg xdg;
    QTemporaryDir outputDirectory;
    const auto displays = plat::x11::displays();
    ASSERT_FALSE(displays.empty());
    const plat::x11::Display display = displays.front();

    ForeignScene scene;
    ASSERT_TRUE(scene.start({QStringLiteral("--geometry"), QStringLiteral("800x600+100+100"), QStringLiteral("--title"),
                             QStringLiteral("Another program"), QStringLiteral("--color"), kSceneColor.name().mid(1),
                             QStringLiteral("--rate"), QString::number(kSceneRate), QStringLiteral("--barcode")}));
    ColouredWindow ownWindow(QStringLiteral("Recording controls"), kOwnWindow, kOwnColor,
                             Qt::X11BypassWindowManagerHint);
    ColouredWindow cameraWindow(QStringLiteral("Camera"), kCameraWindow, kCameraColor, {});
    ownWindow.show();
    cameraWindow.show();
    ASSERT_TRUE(tarvo::test::waitUntil([&] {
        return near(screenColorAt(kOwnWindow.center()), kOwnColor, 0) &&
               near(screenColorAt(kCameraWindow.center()), kCameraColor, 0) &&
               near(screenColorAt(kSceneWindow.bottomRight() - QPoint(20, 20)), kSceneColor, 0);
    })) << "the windows never showed on the X server";

    TestSound sound;
    ASSERT_TRUE(sound.isRunning()) << "not loaded: " << sound.failures().toStdString();

    tarvo::test::LogCapture log;
    RecordingDelegate delegate;
    auto alerts = std::make_shared<ScriptedAlerts>();
    ScreenCapture engine(&delegate, streamEngineDependencies(alerts, outputDirectory.path()));
    engine.setSelectedMicrophone(
        plat::audio::Microphone{QLatin1String(TestSound::kMicrophone), QStringLiteral("Test microphone")});

    engine.startRecording(nullptr, display.id, engineArea(display, kArea), QString(), /*isMicOn=*/false,
                          /*isSystemAudioOn=*/true);
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return delegate.starts > 0 || delegate.reports > 0; }))
        << "no start report";
    ASSERT_EQ(delegate.starts, 1) << alerts->shown();
    runEventLoopFor(std::chrono::milliseconds(kMicrophoneOffMs));
    engine.toggleMic(true);
    runEventLoopFor(std::chrono::milliseconds(kMicrophoneOnBeforePauseMs));
    engine.pauseRecording();
    QElapsedTimer pause;
    pause.start();
    runEventLoopFor(std::chrono::milliseconds(kPauseMs));
    const double pausedSeconds = pause.elapsed() / 1000.0;
    engine.resumeRecording();
    runEventLoopFor(std::chrono::milliseconds(kAfterPauseMs));
    engine.stopRecording();
    // Finishing three files of a few seconds takes well under a second; 15 s allow a loaded machine.
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return delegate.reports > 0; }, std::chrono::seconds(15)));
    // With the engine's work done and its posted calls delivered, no other report can still come.
    engine.waitUntilIdle();
    QCoreApplication::sendPostedEvents();

    EXPECT_EQ(delegate.starts, 1);
    EXPECT_EQ(delegate.reports, 1);
    EXPECT_FALSE(delegate.error.has_value()) << delegate.error->toStdString();
    EXPECT_TRUE(alerts->requests.empty()) << alerts->shown();
    ASSERT_TRUE(delegate.videoPath && delegate.micPath && delegate.systemPath);
    for (const auto& path : {*delegate.videoPath, *delegate.micPath, *delegate.systemPath}) {
        EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(outputDirectory.path()).absoluteFilePath());
    }

    const auto movie = probeMedia(*delegate.videoPath);
    ASSERT_TRUE(movie.hasVideo);
    EXPECT_EQ(movie.video.codec, QStringLiteral("h264"));
    EXPECT_EQ(movie.video.width, kMovieSize.width());
    EXPECT_EQ(movie.video.height, kMovieSize.height());
    // A loaded machine grabs and writes fewer pictures than 30 a second: the movie is judged by what
    // the recorder logged. It holds every picture the writer wrote, and the writer wrote every
    // picture the grabber took, but those it logged as dropped and those taken during the pause
    // (at most one a tick of it, and one more at each edge).
    const auto logged = tarvo::test::loggedFrames(log);
    ASSERT_TRUE(logged) << "the recorder logged no counts:\n" << log.all().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(static_cast<int>(movie.video.frameTimes.size()), logged->written);
    EXPECT_LE(logged->grabbed - logged->written - logged->droppedQueueFull,
              static_cast<int>(pausedSeconds * kFramesPerSecond) + 2)
        << logged->grabbed << " grabbed, " << logged->written << " written, " << logged->droppedQueueFull
        << " dropped with the queue full";
    ASSERT_GE(movie.video.frameTimes.size(), 2U);
    for (std::size_t i = 1; i < movie.video.frameTimes.size(); ++i) {
        ASSERT_GT(movie.video.frameTimes[i], movie.video.frameTimes[i - 1]) << "frame " << i;
    }
    const double movieSeconds = movie.video.frameTimes.back() - movie.video.frameTimes.front() + 1.0 / kFramesPerSecond;

    // Picture by picture: the scene where our own window stands, the camera window where it stands,
    // and the scene's counter, which jumps once, by the paused span.
    int frames = 0, ownWindowShown = 0, cameraMissing = 0, unreadable = 0;
    std::vector<std::uint32_t> counters;
    std::vector<double> counterTimes;  // each counter's picture's time in the movie
    QString error;
    ASSERT_TRUE(tarvo::test::scene::forEachVideoFrame(
        *delegate.videoPath,
        [&](const tarvo::test::scene::DecodedFrame& frame) {
            ++frames;
            if (!near(meanColor(frame, kOwnWindow), kSceneColor)) ++ownWindowShown;
            if (!near(meanColor(frame, kCameraWindow), kCameraColor)) ++cameraMissing;
            const QRectF scene = inMovie(kSceneWindow);
            const auto counter = frame.counter(scene.x(), scene.y(), scene.width(), scene.height());
            if (counter) {
                counters.push_back(*counter);
                counterTimes.push_back(frame.time);
            } else {
                ++unreadable;
            }
        },
        &error))
        << error.toStdString();
    EXPECT_EQ(frames, static_cast<int>(movie.video.frameTimes.size()));
    EXPECT_EQ(ownWindowShown, 0) << "of " << frames << " pictures show our own window";
    EXPECT_EQ(cameraMissing, 0) << "of " << frames << " pictures lack the camera window";
    EXPECT_EQ(unreadable, 0);
    // The paused span is cut out, as one: between two pictures the scene's clock runs on by as much
    // as the movie's does, but once, across the pause, where it runs on by the pause more. A picture
    // the machine was slow to grab comes late in both clocks alike, so only the scene's own delays
    // in painting (far shorter than the pause) move a step from the movie's.
    std::vector<double> cuts;
    for (std::size_t i = 1; i < counters.size(); ++i) {
        ASSERT_GE(counters[i], counters[i - 1]) << "the scene went backwards at picture " << i;
        const double sceneStep = (counters[i] - counters[i - 1]) / double(kSceneRate);
        cuts.push_back(sceneStep - (counterTimes[i] - counterTimes[i - 1]));
    }
    ASSERT_FALSE(cuts.empty());
    const double sceneSeconds = (counters.back() - counters.front()) / double(kSceneRate) + 1.0 / kSceneRate;
    std::sort(cuts.begin(), cuts.end(), [](double a, double b) { return std::abs(a) > std::abs(b); });
    EXPECT_NEAR(cuts[0], pausedSeconds, 0.25) << "the paused span is not cut out as one";
    if (cuts.size() > 1) {
        EXPECT_LT(std::abs(cuts[1]), pausedSeconds / 2) << "a second cut";
    }
    // Nothing else is cut or added: the movie is as much shorter than the scene's span as the cut.
    EXPECT_NEAR(movieSeconds, sceneSeconds - cuts[0], 0.2)
        << "the scene ran " << sceneSeconds << " s across the movie, paused " << pausedSeconds;

    // System audio: the tone from start to end. Microphone: silence while off, then the chosen
    // microphone's tone.
    const auto system = probeMedia(*delegate.systemPath);
    ASSERT_TRUE(system.hasAudio);
    EXPECT_EQ(system.audio.codec, QStringLiteral("aac"));
    EXPECT_NEAR(system.audio.seconds(), movieSeconds, 0.25);
    EXPECT_GT(system.audio.rms(0.2, movieSeconds - 0.2), 0.1);
    EXPECT_NEAR(toneFrequency(system.audio, 0.2, movieSeconds - 0.2), 1000, 50);

    const auto mic = probeMedia(*delegate.micPath);
    ASSERT_TRUE(mic.hasAudio);
    EXPECT_NEAR(mic.audio.seconds(), movieSeconds, 0.25);
    const double micOn = kMicrophoneOffMs / 1000.0;
    EXPECT_LT(mic.audio.rms(0.1, micOn - kMicrophoneSwitchSlack), 0.005) << "the microphone was off at first";
    EXPECT_GT(mic.audio.rms(micOn + kMicrophoneSwitchSlack, movieSeconds - 0.2), 0.1);
    EXPECT_NEAR(toneFrequency(mic.audio, micOn + kMicrophoneSwitchSlack, movieSeconds - 0.2),
                TestSound::kMicrophoneTone, 25);
}

// A window flashing while a tone plays into the default sink a few times a second, recorded with
// system audio and two pauses: after each pause every flash in the movie still has its tone in the
// system-audio file at the same instant, the playback latency taken off.
TEST(ScreenCaptureRecording, PictureAndSystemAudioStayInSyncAcrossPauses) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") || QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs the harness's X server";
    }
    constexpr int kSpanMs = 1700;   // about four bursts recorded between pauses
    constexpr int kPausedMs = 800;  // not a whole number of periods, so a pause kept in one track shows
    const QRect flashingWindow(100, 100, 320, 240);
    tarvo::test::TempXdg xdg;
    QTemporaryDir outputDirectory;
    const auto displays = plat::x11::displays();
    ASSERT_FALSE(displays.empty());
    const plat::x11::Display display = displays.front();

    // Into the default sink (empty: the server's default), which the engine's system audio hears.
    tarvo::test::sync::FlashAndTone pattern(qgetenv("DISPLAY"), QString(), flashingWindow, {});
    QString error;
    ASSERT_TRUE(pattern.start(&error)) << error.toStdString();
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return pattern.playbackLatency() > 0; })) << "no burst played";

    RecordingDelegate delegate;
    auto alerts = std::make_shared<ScriptedAlerts>();
    ScreenCapture engine(&delegate, streamEngineDependencies(alerts, outputDirectory.path()));
    engine.startRecording(nullptr, display.id, engineArea(display, flashingWindow), QString(), /*isMicOn=*/false,
                          /*isSystemAudioOn=*/true);
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return delegate.starts > 0 || delegate.reports > 0; }))
        << "no start report";
    for (int pause = 0; pause < 2; ++pause) {
        runEventLoopFor(std::chrono::milliseconds(kSpanMs));
        engine.pauseRecording();
        runEventLoopFor(std::chrono::milliseconds(kPausedMs));
        engine.resumeRecording();
    }
    runEventLoopFor(std::chrono::milliseconds(kSpanMs));
    engine.stopRecording();
    // Finishing a few seconds takes well under a second; 15 s allow a loaded machine.
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return delegate.reports > 0; }, std::chrono::seconds(15)));
    engine.waitUntilIdle();
    pattern.stop();
    ASSERT_TRUE(delegate.videoPath && delegate.systemPath) << (delegate.error ? delegate.error->toStdString() : "");

    tarvo::test::sync::SyncMeasurement sync;
    ASSERT_TRUE(tarvo::test::sync::measureSync(*delegate.videoPath, *delegate.systemPath,
                                               QRectF(QPointF(0, 0), flashingWindow.size()), pattern.playbackLatency(),
                                               kFramesPerSecond, &sync, &error))
        << error.toStdString();
    // Each offset is the tone's onset less the flash's, less what playback and the grab explain.
    // About four bursts in each of the three recorded spans, all of them paired.
    tarvo::test::sync::expectInSync(sync, 9);
}

}  // namespace
