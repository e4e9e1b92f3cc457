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

#include "FlashAndTone.h"
#include "InSync.h"
#include "MediaProbe.h"
#include "OwnMicrophone.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

using plat::MediaTime;
using tarvo::test::probeMedia;
using tarvo::test::sound::LoadedModule;
using tarvo::test::x11::PrivateXServer;
using tarvo::video::ScreenRecorder;

namespace {

using namespace std::chrono_literals;
using tarvo::test::runEventLoopFor;

using RecordingDelegate = tarvo::test::RecorderReports;

const QStringList kWithoutCompositeAndDamage{QStringLiteral("-extension"), QStringLiteral("Composite"),
                                             QStringLiteral("-extension"), QStringLiteral("DAMAGE")};
// The recorded area: the top-left corner of the private server's 640 × 480 screen.
constexpr int kScreenHeight = 480;
const QRect kArea(0, 0, 320, 240);
constexpr int kFramesPerSecond = 30;  // the capture session's rate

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
    runEventLoopFor(1000ms);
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
    runEventLoopFor(1000ms);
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
    runEventLoopFor(1000ms);
    engine->pauseRecording();
    authorized = true;
    engine->toggleMic(true);
    runEventLoopFor(1000ms);
    engine->resumeRecording();
    runEventLoopFor(1500ms);
    engine->stopRecording();
    waitForReport(delegate);
    ASSERT_TRUE(delegate.videoPath && delegate.micPath);
    const auto movie = probeMedia(*delegate.videoPath);
    const auto mic = probeMedia(*delegate.micPath);
    ASSERT_TRUE(movie.hasVideo && mic.hasAudio);
    const double movieSeconds = movie.video.frameTimes.back() - movie.video.frameTimes.front() + 1.0 / kFramesPerSecond;
    // As long as the movie (a microphone at a real-time pace delivers its last sound by the stop).
    EXPECT_NEAR(mic.audio.seconds(), movieSeconds, 0.1);
    // Silence up to the resume (a second into the movie), the microphone from there on.
    EXPECT_LT(mic.audio.rms(0.05, 0.9), 0.005) << "the microphone was written while paused";
    EXPECT_GT(mic.audio.rms(1.2, std::min(mic.audio.seconds(), movieSeconds) - 0.1), 0.05);
}

// MARK: Picture and sound in sync

// Another program's window turns white while it plays a tone burst into the test's own sink, a few
// times a second; the microphone is that sink's monitor. Two pauses of 0.8 s, not a whole number
// of the 450 ms periods, so a pause kept in one track and not the other shows.
TEST_F(ScreenRecorderRecordingTest, PictureAndSoundStayInSyncAcrossPauses) {
    tarvo::test::OwnMicrophone sound;
    ASSERT_TRUE(sound.isRunning()) << "the test's sink and microphone did not come up";
    tarvo::test::sync::FlashAndTone pattern(server_.display(), sound.sink(), kArea, {});
    QString error;
    ASSERT_TRUE(pattern.start(&error)) << error.toStdString();

    RecordingDelegate delegate;
    auto engine = makeEngine(delegate, [] { return true; });
    engine->setSelectedMicrophone(plat::audio::Microphone{sound.microphone(), QStringLiteral("Sync"), false});
    engine->startRecording(nullptr, displayID_, area(), QString(), /*isMicOn=*/true, false);
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return delegate.starts > 0 || delegate.reports > 0; }));
    runEventLoopFor(1700ms);
    engine->pauseRecording();
    runEventLoopFor(800ms);
    engine->resumeRecording();
    runEventLoopFor(1700ms);
    engine->pauseRecording();
    runEventLoopFor(800ms);
    engine->resumeRecording();
    runEventLoopFor(1700ms);
    engine->stopRecording();
    waitForReport(delegate);
    pattern.stop();
    ASSERT_TRUE(delegate.videoPath && delegate.micPath) << (delegate.error ? delegate.error->toStdString() : "");

    tarvo::test::sync::SyncMeasurement sync;
    ASSERT_TRUE(tarvo::test::sync::measureSync(*delegate.videoPath, *delegate.micPath, kArea, pattern.playbackLatency(),
                                               kFramesPerSecond, &sync, &error))
        << error.toStdString();

    // Every flash with its tone, the playback latency and half a frame taken off; about five bursts
    // in each of the three recorded spans.
    tarvo::test::sync::expectInSync(sync, 9);
}

}  // namespace
