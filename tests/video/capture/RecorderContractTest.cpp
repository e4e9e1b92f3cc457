// What every recording engine promises its client, checked on each engine with real recordings:
// the stream engine and the capture-session engine on the harness's X server, and the engine the
// program picks on an X server of the test's own without Composite and Damage (the capture
// session). The files are decoded back.

#include "video/capture/ScreenCapture.h"
#include "video/capture/ScreenRecorder.h"

#include "platform/capture/X11CaptureSystem.h"
#include "platform/x11/Displays.h"
#include "tests/platform/x11/XServerFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScriptedAlerts.h"
#include "tests/support/SmallDisk.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "tests/video/capture/RecorderReports.h"
#include "video/shell/TCCHelper.h"

#include "MediaProbe.h"
#include "OwnMicrophone.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using tarvo::test::probeMedia;
using tarvo::video::ScreenRecorderType;

namespace {

using namespace std::chrono_literals;
using tarvo::test::runEventLoopFor;

using RecordingDelegate = tarvo::test::RecorderReports;

struct EngineSetup {
    QByteArray displayName;  // empty: the harness's
    QString outputDirectory;
    bool microphoneAuthorized = true;
};

// The engines under test, each made for the display it records.
struct StreamEngine {
    static constexpr bool kNeedsOwnServer = false;
    static std::unique_ptr<ScreenRecorderType> make(tarvo::video::ScreenRecorderDelegate* delegate,
                                                    const EngineSetup& setup) {
        tarvo::video::ScreenCapture::Dependencies dependencies;
        dependencies.captureSystem =
            std::make_shared<plat::capture::X11CaptureSystem>(QStringLiteral("com.tarvo.gif.contract-test"));
        dependencies.alertPresenter = std::make_shared<tarvo::test::ScriptedAlerts>();
        dependencies.isMicrophoneAuthorized = [authorized = setup.microphoneAuthorized] { return authorized; };
        dependencies.maxFrameRate = [] { return 30; };
        dependencies.outputDirectory = setup.outputDirectory;
        return std::make_unique<tarvo::video::ScreenCapture>(delegate, dependencies);
    }
};

struct SessionEngine {
    static constexpr bool kNeedsOwnServer = false;
    static std::unique_ptr<ScreenRecorderType> make(tarvo::video::ScreenRecorderDelegate* delegate,
                                                    const EngineSetup& setup) {
        tarvo::video::ScreenRecorder::Dependencies dependencies;
        dependencies.isMicrophoneAuthorized = [authorized = setup.microphoneAuthorized] { return authorized; };
        dependencies.outputDirectory = setup.outputDirectory;
        dependencies.displayName = setup.displayName;
        return std::make_unique<tarvo::video::ScreenRecorder>(delegate, dependencies);
    }
};

// The engine the program picks on a server that lacks what screen streams need (the fixture points
// DISPLAY there): the capture-session engine, with microphone access as the system answers it.
struct EngineChosenWithoutExtensions {
    static constexpr bool kNeedsOwnServer = true;
    static std::unique_ptr<ScreenRecorderType> make(tarvo::video::ScreenRecorderDelegate* delegate,
                                                    const EngineSetup& setup) {
        auto environment = tarvo::video::TCCHelper::environment();
        environment.authorizationStatus = [authorized = setup.microphoneAuthorized](tarvo::video::MediaType) {
            return authorized ? tarvo::video::AuthorizationStatus::authorized
                              : tarvo::video::AuthorizationStatus::denied;
        };
        tarvo::video::TCCHelper::setEnvironment(environment);
        auto engine = tarvo::video::makeScreenRecorder(delegate);
        EXPECT_NE(dynamic_cast<tarvo::video::ScreenRecorder*>(engine.get()), nullptr) << "not chosen by capability";
        return engine;
    }
};

template <typename Engine>
class RecorderContractTest : public testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs the harness's X server";
        if constexpr (Engine::kNeedsOwnServer) {
            server_ = std::make_unique<tarvo::test::x11::PrivateXServer>(
                QStringLiteral("640x480x24"), QStringList{QStringLiteral("-extension"), QStringLiteral("Composite"),
                                                          QStringLiteral("-extension"), QStringLiteral("DAMAGE")});
            ASSERT_FALSE(server_->display().isEmpty()) << "Xvfb did not start";
            ASSERT_FALSE(plat::capture::X11CaptureSystem::isSupported(server_->display()));
            setup_.displayName = server_->display();
            displayEnv_.set("DISPLAY", server_->display());
            savedPermissions_ = tarvo::video::TCCHelper::environment();
        }
        setup_.outputDirectory = outputDirectory_.path();
        const auto displays = plat::x11::displays(setup_.displayName);
        ASSERT_FALSE(displays.empty());
        display_ = displays.front();
    }

    void TearDown() override {
        if (savedPermissions_) tarvo::video::TCCHelper::setEnvironment(*savedPermissions_);
        // The tests of one run of the program share the small disk: each leaves it empty.
        if (diskToEmpty_) {
            for (const QFileInfo& entry :
                 QDir(*diskToEmpty_).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
                if (entry.isDir())
                    QDir(entry.filePath()).removeRecursively();
                else
                    QFile::remove(entry.filePath());
            }
        }
    }

    // Starts a recording of a 320 × 240 area at the display's top-left corner, with the test's own
    // microphone; the movie goes to `moviePath` where the engine takes the client's path.
    std::unique_ptr<ScreenRecorderType> start(RecordingDelegate& delegate, bool isMicOn,
                                              const QString& moviePath = QString()) {
        EXPECT_TRUE(microphone_.isRunning()) << "the test's microphone did not come up";
        auto engine = Engine::make(&delegate, setup_);
        engine->setSelectedMicrophone(
            plat::audio::Microphone{microphone_.microphone(), QStringLiteral("Test microphone"), false});
        const QRectF area(0, display_.frame.height() - kArea.height(), kArea.width(), kArea.height());
        engine->startRecording(nullptr, display_.id, area, moviePath, isMicOn, /*isSystemAudioOn=*/true);
        EXPECT_TRUE(tarvo::test::waitUntil([&] { return delegate.starts > 0 || delegate.reports > 0; }))
            << "no start report";
        return engine;
    }

    // Stops, asks again (a second stop must change nothing) and waits for the report.
    void stopTwiceAndWait(ScreenRecorderType& engine, RecordingDelegate& delegate) {
        engine.stopRecording();
        engine.stopRecording();
        // Finishing and exporting a few seconds of sound and picture takes well under a second; 20 s
        // allow a loaded machine.
        ASSERT_TRUE(tarvo::test::waitUntil([&] { return delegate.reports > 0; }, std::chrono::seconds(20)));
        // Every file is finished before the report, so what a second stop would send is already
        // on its way to the main loop.
        EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return delegate.reports > 1; })) << "a second report";
    }

    // Every file in the output folder and the movie's folder, hidden ones too.
    QStringList filesLeft() const {
        QStringList files;
        for (const QString& folder : {setup_.outputDirectory, movieDirectory_.path()}) {
            for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
                files << name;
        }
        return files;
    }
    QString moviePath() const { return QDir(movieDirectory_.path()).filePath(QStringLiteral("movie.mov")); }

    static constexpr QSize kArea{320, 240};
    EngineSetup setup_;
    std::optional<QString> diskToEmpty_;
    plat::x11::Display display_;

private:
    tarvo::test::TempXdg xdg_;
    QTemporaryDir outputDirectory_;
    QTemporaryDir movieDirectory_;  // the client's temporary folder
    tarvo::test::OwnMicrophone microphone_{440};
    std::unique_ptr<tarvo::test::x11::PrivateXServer> server_;
    tarvo::test::ScopedEnv displayEnv_;
    std::optional<tarvo::video::TCCHelper::Environment> savedPermissions_;
};

using Engines = testing::Types<StreamEngine, SessionEngine, EngineChosenWithoutExtensions>;
TYPED_TEST_SUITE(RecorderContractTest, Engines);

// Start and finish reports, the movie's size, a pause that leaves its span out of the movie, a
// microphone switched off written as silence, a second stop that changes nothing.
TYPED_TEST(RecorderContractTest, RecordsReportsOnceAndLeavesThePauseOut) {
    RecordingDelegate delegate;
    auto engine = this->start(delegate, /*isMicOn=*/false);
    ASSERT_EQ(delegate.starts, 1) << (delegate.error ? delegate.error->toStdString() : "");
    QElapsedTimer wallClock;
    wallClock.start();
    runEventLoopFor(1000ms);
    engine->pauseRecording();
    QElapsedTimer pause;
    pause.start();
    runEventLoopFor(1000ms);
    const double pausedSeconds = pause.elapsed() / 1000.0;
    engine->resumeRecording();
    runEventLoopFor(1000ms);
    const double wallSeconds = wallClock.elapsed() / 1000.0;
    this->stopTwiceAndWait(*engine, delegate);

    EXPECT_EQ(delegate.starts, 1);
    EXPECT_EQ(delegate.reports, 1);
    EXPECT_FALSE(delegate.error.has_value()) << delegate.error->toStdString();
    ASSERT_TRUE(delegate.videoPath && delegate.micPath && delegate.systemPath);
    for (const auto& path : {*delegate.videoPath, *delegate.micPath, *delegate.systemPath}) {
        EXPECT_TRUE(QFileInfo(path).isFile()) << path.toStdString();
    }
    const auto movie = probeMedia(*delegate.videoPath);
    ASSERT_TRUE(movie.hasVideo);
    EXPECT_EQ(movie.video.codec, QStringLiteral("h264"));
    EXPECT_EQ(movie.video.width, this->kArea.width());
    EXPECT_EQ(movie.video.height, this->kArea.height());
    ASSERT_GE(movie.video.frameTimes.size(), 30U);
    const double movieSeconds = movie.video.frameTimes.back() - movie.video.frameTimes.front() + 1.0 / 30;
    EXPECT_NEAR(movieSeconds, wallSeconds - pausedSeconds, 0.3)
        << "recorded " << wallSeconds << " s, paused " << pausedSeconds;

    // The microphone hears a tone: switched off, the track is silent throughout.
    const auto mic = probeMedia(*delegate.micPath);
    ASSERT_TRUE(mic.hasAudio);
    EXPECT_NEAR(mic.audio.seconds(), movieSeconds, 0.3);
    EXPECT_LT(mic.audio.rms(0, mic.audio.seconds()), 0.005);
    const auto system = probeMedia(*delegate.systemPath);
    ASSERT_TRUE(system.hasAudio);
    EXPECT_NEAR(system.audio.seconds(), movieSeconds, 0.3);
}

// Without microphone access there is no microphone file, while the other files are reported once.
TYPED_TEST(RecorderContractTest, WithoutMicrophoneAccessReportsNoMicrophoneFile) {
    this->setup_.microphoneAuthorized = false;
    RecordingDelegate delegate;
    auto engine = this->start(delegate, /*isMicOn=*/true);
    ASSERT_EQ(delegate.starts, 1) << (delegate.error ? delegate.error->toStdString() : "");
    runEventLoopFor(1000ms);
    this->stopTwiceAndWait(*engine, delegate);
    EXPECT_EQ(delegate.reports, 1);
    EXPECT_FALSE(delegate.error.has_value());
    ASSERT_TRUE(delegate.videoPath.has_value());
    EXPECT_TRUE(QFileInfo(*delegate.videoPath).isFile());
    EXPECT_FALSE(delegate.micPath.has_value());
}

// The control bar's cancel while paused, and then the engine let go at once, as the end of the
// session lets it go: by then every file of the recording is gone, and nothing is reported.
TYPED_TEST(RecorderContractTest, ACancelLeavesNoFileEvenWhenTheEngineGoesRightAfterIt) {
    RecordingDelegate delegate;
    auto engine = this->start(delegate, /*isMicOn=*/true, this->moviePath());
    ASSERT_EQ(delegate.starts, 1) << (delegate.error ? delegate.error->toStdString() : "");
    runEventLoopFor(1000ms);
    engine->pauseRecording();
    if (auto* resettable = dynamic_cast<tarvo::video::ResettableRecorder*>(engine.get())) {
        resettable->cancelRecording();
    } else if (auto* discardable = dynamic_cast<tarvo::video::DiscardableRecorder*>(engine.get())) {
        discardable->discardRecording();
    } else {
        FAIL() << "the engine offers no cancel";
    }
    engine.reset();

    EXPECT_EQ(this->filesLeft().join(QLatin1Char(' ')).toStdString(), "") << "left behind after a cancel";
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return delegate.reports > 0; }));
    EXPECT_EQ(this->filesLeft().join(QLatin1Char(' ')).toStdString(), "");
}

// The disk fills while recording: the engine stops by itself and says why, with the recording up
// to there as a movie that plays, and no part of a file left behind.
TYPED_TEST(RecorderContractTest, AFullDiskStopsTheRecordingAndKeepsWhatWasRecorded) {
    if constexpr (TypeParam::kNeedsOwnServer) {
        GTEST_SKIP() << "the capture-session engine again, writing into the program's own folders, which this "
                        "test cannot move onto its disk";
    }
    const auto disk = tarvo::test::smallDisk();
    if (!disk) GTEST_SKIP() << "no disk to fill: " << tarvo::test::smallDiskUnavailableReason().toStdString();
    this->diskToEmpty_ = *disk;
    this->setup_.outputDirectory = QDir(*disk).filePath(QStringLiteral("Videos"));
    const QString moviePath = QDir(*disk).filePath(QStringLiteral("tmp/movie.mov"));
    ASSERT_TRUE(QDir().mkpath(this->setup_.outputDirectory) && QDir().mkpath(QFileInfo(moviePath).path()));
    RecordingDelegate delegate;
    auto engine = this->start(delegate, /*isMicOn=*/true, moviePath);
    ASSERT_EQ(delegate.starts, 1) << (delegate.error ? delegate.error->toStdString() : "");
    runEventLoopFor(1500ms);
    ASSERT_TRUE(tarvo::test::fillDisk(*disk));

    // No stop: the first write that finds no room ends the recording. The sound tracks write every
    // few seconds; 20 s allow a loaded machine.
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return delegate.reports > 0; }, std::chrono::seconds(20)));
    engine->stopRecording();  // the client's stop after it changes nothing
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return delegate.reports > 1; }));
    EXPECT_EQ(delegate.error, tarvo::video::kOutOfRoomError);
    ASSERT_TRUE(delegate.videoPath.has_value()) << "the recording is lost";
    EXPECT_TRUE(delegate.videoPath->startsWith(*disk));
    const auto movie = probeMedia(*delegate.videoPath);
    ASSERT_TRUE(movie.hasVideo);
    // A second and a half at 30 frames a second came before the disk filled; what the encoder
    // still held then (under a second) had no room.
    EXPECT_GE(movie.video.frameTimes.size(), 15U);
    for (const QString& folder : {this->setup_.outputDirectory, QFileInfo(moviePath).path()}) {
        for (const QString& file : QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
            EXPECT_FALSE(file.startsWith(QLatin1Char('.'))) << "a part of a file is left: " << file.toStdString();
        }
    }
}

// The program picks the engine by what the X server offers; the environment can insist.
TEST(RecorderChoiceTest, PicksTheCaptureSessionWhereScreenStreamsCannotRun) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs the harness's X server";
    tarvo::test::TempXdg xdg;
    tarvo::test::x11::PrivateXServer bare(QStringLiteral("320x240x24"),
                                          {QStringLiteral("-extension"), QStringLiteral("Composite"),
                                           QStringLiteral("-extension"), QStringLiteral("DAMAGE")});
    ASSERT_FALSE(bare.display().isEmpty()) << "Xvfb did not start";
    const QByteArray harness = qgetenv("DISPLAY");
    RecordingDelegate delegate;
    struct Case {
        const char* name;
        QByteArray display;
        std::optional<QByteArray> requested;
        bool expectSession;
    };
    const Case cases[] = {
        {"full server", harness, std::nullopt, false},
        {"server without Composite and Damage", bare.display(), std::nullopt, true},
        {"session asked for", harness, QByteArray("session"), true},
        {"stream asked for", harness, QByteArray("stream"), false},
    };
    for (const Case& c : cases) {
        tarvo::test::ScopedEnv env("DISPLAY", c.display);
        env.set("TARVO_CAPTURE_ENGINE", c.requested);
        const auto engine = tarvo::video::makeScreenRecorder(&delegate);
        EXPECT_EQ(dynamic_cast<tarvo::video::ScreenRecorder*>(engine.get()) != nullptr, c.expectSession) << c.name;
        EXPECT_EQ(dynamic_cast<tarvo::video::ScreenCapture*>(engine.get()) != nullptr, !c.expectSession) << c.name;
    }
}

}  // namespace
