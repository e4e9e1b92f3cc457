#include "video/capture/ScreenCapture.h"

#include "FakeCaptureSystem.h"
#include "MediaFixtures.h"
#include "MediaProbe.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/ScriptedAlerts.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using plat::MediaTime;
using plat::SampleBuffer;
using plat::capture::StreamOutputType;
using tarvo::test::FakeCaptureSystem;
using tarvo::test::FakeClock;
using tarvo::test::FakeStream;
using tarvo::test::probeMedia;
using tarvo::test::RecordingDelegate;
using tarvo::test::ScopedEnv;
using tarvo::test::ScriptedAlerts;
using tarvo::test::waitUntil;
using tarvo::video::ScreenCapture;

namespace {

constexpr std::uint32_t kDisplayID = 7;
const QString kOwnBundle = QStringLiteral("com.tarvo.gif.test");
const QRectF kArea(0, 0, 64, 48);
const plat::AudioFormat kAudioFormat{44100, 2, plat::SampleFormat::f32, true};

// Runs every call already posted to the main thread (the engines' reports travel that way), so
// that what has not arrived by then was never sent.
void runPostedCalls() { QCoreApplication::sendPostedEvents(); }

// A complete screen frame captured at `seconds`.
SampleBuffer screenFrame(double seconds) {
    return tarvo::test::screenFrame(MediaTime::fromSeconds(seconds, 90000), plat::FrameStatus::complete);
}

// A tenth of a second of tone.
SampleBuffer tone(double seconds) { return tarvo::test::toneBuffer(kAudioFormat, 4410, seconds); }

class ScreenCaptureTest : public ::testing::Test {
protected:
    ScreenCaptureTest() {
        system_->content.displays = {{kDisplayID, QStringLiteral("Virtual-1"), QRect(0, 0, 1920, 900)}};
        system_->content.windows = {
            {1, kOwnBundle, QStringLiteral("Recording"), {}, true},
            {2, kOwnBundle, QStringLiteral("Camera"), {}, true},
            {3, kOwnBundle, std::nullopt, {}, true},
            {4, QString(), QStringLiteral("Editor"), {}, true},
            {5, std::nullopt, QStringLiteral("Terminal"), {}, true},
        };
    }
    ~ScreenCaptureTest() override { engine_.reset(); }

    ScreenCapture& engine() {
        if (!engine_) {
            ScreenCapture::Dependencies dependencies;
            dependencies.captureSystem = system_;
            dependencies.clock = &clock_;
            dependencies.alertPresenter = alerts_;
            dependencies.isMicrophoneAuthorized = [this] { return microphoneAuthorized_.load(); };
            dependencies.maxFrameRate = [] { return 24; };
            dependencies.outputDirectory = dir_.path();
            dependencies.ownBundleIdentifier = kOwnBundle;
            engine_ = std::make_unique<ScreenCapture>(delegate_.get(), std::move(dependencies));
        }
        return *engine_;
    }

    void start(bool micOn = true, bool systemAudioOn = true, std::uint32_t displayID = kDisplayID) {
        engine().startRecording(nullptr, displayID, kArea, QString(), micOn, systemAudioOn);
        engine().waitUntilIdle();
    }
    FakeStream& stream() { return *system_->lastStream(); }
    void deliver(StreamOutputType type, const SampleBuffer& buffer) { ASSERT_TRUE(stream().deliver(type, buffer)); }
    void deliverPaced(StreamOutputType type, const SampleBuffer& buffer, const tarvo::video::AssetWriter& writer) {
        engine().waitUntilIdle();
        ASSERT_TRUE(tarvo::test::waitForRoom(writer));
        deliver(type, buffer);
    }
    void deliverFrames(double from, double to, double step = 0.5) {
        for (double t = from; t < to + 1e-9; t += step)
            deliverPaced(StreamOutputType::screen, screenFrame(t), engine().screenAssetWriter());
        engine().waitUntilIdle();
    }
    void deliverAudio(StreamOutputType type, double from, double to) {
        const auto& writer =
            type == StreamOutputType::audio ? engine().systemAudioAssetWriter() : engine().microphoneAssetWriter();
        for (double t = from; t < to - 1e-9; t += 0.1) deliverPaced(type, tone(t), writer);
        engine().waitUntilIdle();
    }
    // Runs the main thread until `count` reports arrived; then, with the engine's work done and
    // everything it posted delivered, no other report can still come.
    const RecordingDelegate::Report& waitForReport(std::size_t count = 1) {
        EXPECT_TRUE(waitUntil([&] { return delegate_->reports.size() >= count; }));
        engine().waitUntilIdle();
        runPostedCalls();
        EXPECT_EQ(delegate_->reports.size(), count);
        return delegate_->reports.back();
    }

    QTemporaryDir dir_;
    std::shared_ptr<FakeCaptureSystem> system_ = std::make_shared<FakeCaptureSystem>();
    std::shared_ptr<ScriptedAlerts> alerts_ = std::make_shared<ScriptedAlerts>();
    FakeClock clock_;
    std::atomic<bool> microphoneAuthorized_ = true;
    std::unique_ptr<RecordingDelegate> delegate_ = std::make_unique<RecordingDelegate>();
    std::unique_ptr<ScreenCapture> engine_;
};

TEST(ScreenCaptureGeometry, SourceRectHasATopLeftOrigin) {
    EXPECT_EQ(ScreenCapture::sourceRect(QRectF(100, 200, 1000, 600), 900), QRectF(100, 100, 1000, 600));
    EXPECT_EQ(ScreenCapture::sourceRect(QRectF(0, 0, 1920, 1080), 1080), QRectF(0, 0, 1920, 1080));
}

// The harness's X server offers shared memory, XFixes, Damage and Composite.
TEST(ScreenRecorderSelection, TheStreamEngineWhereTheServerOffersItUnlessTheDeveloperAsksOtherwise) {
    RecordingDelegate delegate;
    const ScopedEnv engine("TARVO_CAPTURE_ENGINE", std::nullopt);
    auto recorder = tarvo::video::makeScreenRecorder(&delegate);
    EXPECT_NE(dynamic_cast<ScreenCapture*>(recorder.get()), nullptr);
    EXPECT_NE(dynamic_cast<tarvo::video::ResettableRecorder*>(recorder.get()), nullptr);
}

// Where no engine can run, the client still gets an engine: one that says why at the first start,
// as a start that records nothing does, and never claims to record.
TEST(ScreenRecorderSelection, WithoutAnEngineTheStartReportsTheReason) {
    struct Case {
        const char* name;
        const char* engine;
        const char* display;
        QString reasonMentions;
    };
    const Case cases[] = {
        {"no X server", nullptr, ":987654", QStringLiteral(":987654")},
        {"the capture-session engine asked for, no X server", "session", ":987654", QStringLiteral(":987654")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnv engine("TARVO_CAPTURE_ENGINE", c.engine ? std::optional(QByteArray(c.engine)) : std::nullopt);
        std::optional<ScopedEnv> display;
        if (c.display) display.emplace("DISPLAY", QByteArray(c.display));

        RecordingDelegate delegate;
        auto recorder = tarvo::video::makeScreenRecorder(&delegate);
        ASSERT_NE(recorder, nullptr);
        const auto* unavailable = dynamic_cast<tarvo::video::UnavailableRecorder*>(recorder.get());
        ASSERT_NE(unavailable, nullptr);
        EXPECT_TRUE(unavailable->reason().contains(c.reasonMentions)) << unavailable->reason().toStdString();
        EXPECT_EQ(dynamic_cast<tarvo::video::ResettableRecorder*>(recorder.get()), nullptr);

        recorder->startRecording(nullptr, kDisplayID, kArea, QString(), true, true);
        EXPECT_TRUE(delegate.reports.empty()) << "the report comes later, on the main thread";
        ASSERT_TRUE(waitUntil([&] { return !delegate.reports.empty(); }));
        recorder->stopRecording();
        runPostedCalls();
        ASSERT_EQ(delegate.reports.size(), 1u);
        EXPECT_EQ(delegate.reports[0].error, unavailable->reason());
        EXPECT_FALSE(delegate.reports[0].video || delegate.reports[0].mic || delegate.reports[0].system);
        EXPECT_EQ(delegate.starts, 0);

        // A client without the error report hears nothing, as from a start that fails.
        RecordingDelegate withoutErrorReport(/*withErrorReport=*/false);
        auto silent = tarvo::video::makeScreenRecorder(&withoutErrorReport);
        silent->startRecording(nullptr, kDisplayID, kArea, QString(), true, true);
        runPostedCalls();
        EXPECT_TRUE(withoutErrorReport.reports.empty());
        EXPECT_EQ(withoutErrorReport.starts, 0);
    }
}

TEST_F(ScreenCaptureTest, SetsUpTheStreamForTheAreaWithoutOwnWindowsButTheCamera) {
    engine().setSelectedMicrophone(plat::audio::Microphone{QStringLiteral("usb-mic"), QStringLiteral("USB"), false});
    engine().startRecording(nullptr, kDisplayID, QRectF(100, 200, 1000.7, 600.2), QString(), false, false);
    engine().waitUntilIdle();
    ASSERT_TRUE(waitUntil([&] { return delegate_->starts == 1; }));

    EXPECT_EQ(system_->fetchArguments, std::make_pair(false, true));
    FakeStream& s = stream();
    EXPECT_EQ(s.filter.displayID, kDisplayID);
    EXPECT_EQ(s.filter.excludedWindows, (std::vector<std::uint32_t>{1, 3}));
    const auto& c = s.configuration;
    EXPECT_EQ(c.sourceRect, QRectF(100, 900 - 800.2, 1000.7, 600.2));
    EXPECT_EQ(c.width, 1000);
    EXPECT_EQ(c.height, 600);
    EXPECT_EQ(c.minimumFrameInterval, MediaTime::make(1, 24));
    EXPECT_TRUE(c.showsCursor && c.scalesToFit && c.capturesAudio && c.excludesCurrentProcessAudio);
    EXPECT_EQ(c.sampleRate, 44100);
    EXPECT_EQ(c.channelCount, 2);
    // Granted access means the microphone is captured whatever the switch says; the writer
    // decides between sound and silence.
    EXPECT_TRUE(c.captureMicrophone);
    EXPECT_EQ(c.microphoneCaptureDeviceID, QStringLiteral("usb-mic"));

    ASSERT_EQ(s.outputs.size(), 3u);
    const std::pair<StreamOutputType, QString> expected[] = {{StreamOutputType::audio, "system"},
                                                             {StreamOutputType::screen, "video"},
                                                             {StreamOutputType::microphone, "mic"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(s.outputs[i].type, expected[i].first);
        EXPECT_EQ(s.outputs[i].queue->label(), expected[i].second);
    }
    EXPECT_TRUE(s.running);
}

TEST_F(ScreenCaptureTest, WithoutMicrophoneAccessTheStreamTakesNoMicrophone) {
    microphoneAuthorized_ = false;
    start();
    EXPECT_FALSE(stream().configuration.captureMicrophone);
    EXPECT_TRUE(stream().configuration.microphoneCaptureDeviceID.isEmpty());
}

TEST_F(ScreenCaptureTest, RoutesEachKindToItsFileAndReportsTheThreeFiles) {
    start(/*micOn=*/true, /*systemAudioOn=*/false);
    deliver(StreamOutputType::screen, SampleBuffer());  // not valid: dropped
    deliverFrames(0, 2);
    deliverAudio(StreamOutputType::audio, 0, 2);
    deliverAudio(StreamOutputType::microphone, 0, 2);
    engine().stopRecording();
    const auto& report = waitForReport();

    EXPECT_EQ(stream().stopCount, 1);
    ASSERT_TRUE(report.video && report.mic && report.system);
    EXPECT_FALSE(report.error);
    const QString name = QFileInfo(*report.video).completeBaseName();
    EXPECT_EQ(QFileInfo(*report.video).fileName(), name + ".mov");
    EXPECT_EQ(QFileInfo(*report.mic).fileName(), name + "-mic.m4a");
    EXPECT_EQ(QFileInfo(*report.system).fileName(), name + "-system.m4a");

    const auto movie = probeMedia(*report.video);
    EXPECT_EQ(movie.video.frameTimes.size(), 5u);
    const auto mic = probeMedia(*report.mic);
    EXPECT_GT(mic.audio.rms(0.5, 1.5), 0.1);
    // System audio switched off: the track runs, silent.
    const auto system = probeMedia(*report.system);
    EXPECT_NEAR(system.audio.seconds(), 2.0, 0.1);
    EXPECT_LT(system.audio.rms(0.2, 1.8), 0.001);
}

TEST_F(ScreenCaptureTest, PauseCutsThePausedSpanOutOfEveryFile) {
    start();
    deliverFrames(0, 9.5);
    deliverAudio(StreamOutputType::audio, 0, 10);
    clock_.set(10.0);
    engine().pauseRecording();
    EXPECT_TRUE(engine().isPaused());
    deliverFrames(10, 12.5);  // captured while paused: dropped
    deliverAudio(StreamOutputType::audio, 10, 13);
    clock_.set(13.0);
    engine().resumeRecording();
    deliverFrames(13, 16);
    deliverAudio(StreamOutputType::audio, 13, 16.5);
    engine().stopRecording();
    const auto& report = waitForReport();

    ASSERT_TRUE(report.video && report.system);
    auto times = probeMedia(*report.video).video.frameTimes;
    std::sort(times.begin(), times.end());
    ASSERT_EQ(times.size(), 20u + 7u);
    const double start = times.front();
    // A frame captured at 15.0 s lies at 12.0 s; the last, captured at 16.0 s, at 13.0 s.
    EXPECT_NEAR(times[20 + 4] - start, 12.0, 0.01);
    EXPECT_NEAR(times.back() - start, 13.0, 0.01);
    EXPECT_NEAR(probeMedia(*report.system).audio.seconds(), 13.5, 0.1);
}

// Pauses that begin and end inside a sound buffer: the sound is cut to the sample at both edges,
// so the sound after the resume keeps its place against the picture. Kept or dropped whole, the
// buffer the pause began in would add 90 ms of paused silence and the one the resume came in
// would lose 90 ms of tone: the tone would come 90 ms late, and the writer does not close so short
// a difference.
TEST_F(ScreenCaptureTest, APauseCutsTheSoundToTheSampleAtBothEdges) {
    start();
    const auto& writer = engine().systemAudioAssetWriter();
    deliverFrames(0, 12);
    for (double t = 0; t < 10.0 - 1e-9; t += 0.1) deliverPaced(StreamOutputType::audio, tone(t), writer);
    clock_.set(10.01);
    engine().pauseRecording();
    for (double t = 10.0; t < 13.0 - 1e-9; t += 0.1)
        deliverPaced(StreamOutputType::audio,
                     SampleBuffer(plat::AudioPayload::silence(kAudioFormat, 4410),
                                  MediaTime::fromSeconds(t, kAudioFormat.sampleRate)),
                     writer);
    clock_.set(13.01);
    engine().resumeRecording();
    deliverFrames(13, 14);
    for (double t = 13.0; t < 14.0 - 1e-9; t += 0.1) deliverPaced(StreamOutputType::audio, tone(t), writer);
    engine().waitUntilIdle();
    engine().stopRecording();
    const auto& report = waitForReport();

    ASSERT_TRUE(report.system);
    const auto system = probeMedia(*report.system);
    // Tone until 10.0 s, silence until the pause at 10.01 s, the tone again from the resume.
    EXPECT_GT(system.audio.rms(9.9, 9.98), 0.2);
    EXPECT_GT(system.audio.rms(10.03, 10.08), 0.2);
    EXPECT_NEAR(system.audio.seconds(), 11.0, 0.05);
}

TEST_F(ScreenCaptureTest, PauseWithoutAStreamOnlySwitchesTheFlag) {
    start(true, true, /*displayID=*/99);
    engine().pauseRecording();
    EXPECT_TRUE(engine().isPaused());
    engine().resumeRecording();
    EXPECT_FALSE(engine().isPaused());
}

TEST_F(ScreenCaptureTest, LateMicrophoneJoinsOnTheChosenDeviceAndStartsWithTheMovie) {
    microphoneAuthorized_ = false;
    start(/*micOn=*/false);
    deliverFrames(0, 1);
    clock_.set(1.0);
    engine().pauseRecording();
    clock_.set(2.0);
    engine().resumeRecording();
    deliverFrames(2, 4);

    microphoneAuthorized_ = true;
    engine().setSelectedMicrophone(
        plat::audio::Microphone{QStringLiteral("tarvo_sine_880"), QStringLiteral("Sine"), false});
    engine().toggleMic(true);
    engine().waitUntilIdle();
    ASSERT_EQ(stream().updates.size(), 1u);
    EXPECT_TRUE(stream().updates[0].captureMicrophone);
    EXPECT_EQ(stream().updates[0].microphoneCaptureDeviceID, QStringLiteral("tarvo_sine_880"));

    deliverAudio(StreamOutputType::microphone, 3, 4);
    engine().stopRecording();
    const auto& report = waitForReport();
    ASSERT_TRUE(report.mic);
    // The pause before the microphone joined is cut from the lead-in as from the movie: the
    // tone captured at 3 s plays at 2 s.
    const auto mic = probeMedia(*report.mic);
    EXPECT_NEAR(mic.audio.seconds(), 3.0, 0.1);
    EXPECT_LT(mic.audio.rms(0.1, 1.9), 0.001);
    EXPECT_GT(mic.audio.rms(2.1, 2.9), 0.1);
}

TEST_F(ScreenCaptureTest, SwitchingTheMicrophoneOnWithAccessFromTheStartChangesNoConfiguration) {
    start(/*micOn=*/false);
    engine().toggleMic(true);
    engine().waitUntilIdle();
    EXPECT_TRUE(stream().updates.empty());
}

struct StartFailure {
    const char* name;
    std::function<void(FakeCaptureSystem&)> arrange;
    std::uint32_t displayID;
    bool alerts;
};

void PrintTo(const StartFailure& failure, std::ostream* out) { *out << failure.name; }

class ScreenCaptureStartFailureTest : public ScreenCaptureTest, public ::testing::WithParamInterface<StartFailure> {};

// A start that records nothing says so at once instead of announcing a recording.
TEST_P(ScreenCaptureStartFailureTest, ReportsTheErrorAtOnceAndNeverAnnouncesAStart) {
    GetParam().arrange(*system_);
    // The engine's queue waits for the alert on the main thread: no waiting for the queue here.
    engine().startRecording(nullptr, GetParam().displayID, kArea, QString(), true, true);
    const auto& report = waitForReport();
    EXPECT_EQ(delegate_->starts, 0);
    ASSERT_TRUE(report.error);
    EXPECT_FALSE(report.video || report.mic || report.system);
    EXPECT_EQ(alerts_->requests.size(), GetParam().alerts ? 1u : 0u);
    if (GetParam().alerts) {
        EXPECT_EQ(alerts_->requests.front().messageText, *report.error);
    }

    engine().stopRecording();  // the control bar's stop after the alert changes nothing
    waitForReport();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenCaptureStartFailureTest,
    ::testing::Values(StartFailure{"ContentUnavailable", [](FakeCaptureSystem& s) { s.fetchError = "no X"; },
                                   kDisplayID, false},
                      StartFailure{"NoSuchDisplay", [](FakeCaptureSystem&) {}, 99, false},
                      StartFailure{"CaptureDoesNotStart", [](FakeCaptureSystem& s) { s.startError = "grab failed"; },
                                   kDisplayID, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreenCaptureTest, GoingAwayDuringTheStartAlertDoesNotWaitForTheUser) {
    system_->startError = "grab failed";
    engine().startRecording(nullptr, kDisplayID, kArea, QString(), true, true);
    // The main thread runs no events here, so the alert stays queued while the engine goes away.
    while (!system_->lastStream() || system_->lastStream()->startAttempts == 0) std::this_thread::yield();
    engine_.reset();
    // The alert waits among the posted calls; delivered now, it finds itself abandoned.
    runPostedCalls();
    EXPECT_TRUE(alerts_->requests.empty());
}

TEST_F(ScreenCaptureTest, OutputsAfterAFailedOneAreNotAdded) {
    system_->failAddingOutput = StreamOutputType::screen;
    start();
    ASSERT_TRUE(waitUntil([&] { return delegate_->starts == 1; }));
    ASSERT_EQ(stream().outputs.size(), 1u);  // the system audio, added before the screen
    deliverAudio(StreamOutputType::audio, 0, 1);
    engine().stopRecording();
    const auto& report = waitForReport();
    EXPECT_FALSE(report.error);
    EXPECT_FALSE(report.video);
}

TEST_F(ScreenCaptureTest, MissingMicrophoneOutputLeavesTheMovieAndNoMicrophoneFile) {
    system_->failAddingOutput = StreamOutputType::microphone;
    start();
    deliverFrames(0, 1);
    engine().stopRecording();
    const auto& report = waitForReport();
    EXPECT_TRUE(report.video);
    // No buffer ever reached the microphone writer, so there is no file to upload.
    EXPECT_FALSE(report.mic);
}

TEST_F(ScreenCaptureTest, AFailedStopOfTheCaptureStillFinishesTheFiles) {
    system_->stopError = "busy";
    start();
    deliverFrames(0, 1);
    engine().stopRecording();
    EXPECT_TRUE(waitForReport().video);
}

TEST_F(ScreenCaptureTest, OnlyTheFirstOfStopAndStreamErrorReports) {
    start();
    deliverFrames(0, 1);
    stream().failWithError("X connection lost");
    engine().stopRecording();
    const auto& report = waitForReport();
    ASSERT_TRUE(report.error);
    EXPECT_EQ(*report.error, QStringLiteral("X connection lost"));
    EXPECT_TRUE(report.video);         // what was recorded before the error is kept
    EXPECT_EQ(stream().stopCount, 0);  // a stream that failed has stopped already

    delegate_ = std::make_unique<RecordingDelegate>();
    engine_.reset();
    start();
    engine().stopRecording();
    engine().stopRecording();
    stream().failWithError("late");
    EXPECT_FALSE(waitForReport().error);
}

TEST_F(ScreenCaptureTest, NoReportReachesAGoneDelegateOrOneWithoutTheErrorReport) {
    delegate_ = std::make_unique<RecordingDelegate>(/*withErrorReport=*/false);
    start();
    stream().failWithError("gone");
    engine().waitUntilIdle();
    runPostedCalls();
    EXPECT_TRUE(delegate_->reports.empty());

    engine_.reset();
    start();
    delegate_.reset();
    engine().stopRecording();
    engine().waitUntilIdle();
    runPostedCalls();  // a report to nobody must not crash
}

TEST_F(ScreenCaptureTest, RefreshStartsANewRecordingUnderANewName) {
    start();
    deliverFrames(0, 1);
    const FakeStream::Output oldScreenOutput = stream().outputs[1];
    engine().cancelRecording();
    engine().resetRecordingStatus();
    EXPECT_FALSE(engine().isPaused());
    start();
    ASSERT_EQ(system_->streams.size(), 2u);
    // A frame of the cancelled stream that arrives late is not written to the new files.
    oldScreenOutput.queue->async(
        [handler = oldScreenOutput.handler] { handler(screenFrame(1.5), StreamOutputType::screen); });
    deliverFrames(5, 6);
    engine().stopRecording();
    const auto& report = waitForReport();

    ASSERT_TRUE(report.video);
    EXPECT_EQ(probeMedia(*report.video).video.frameTimes.size(), 3u);
    const QStringList movies = QDir(dir_.path()).entryList({"*.mov"});
    EXPECT_EQ(movies, QStringList{QFileInfo(*report.video).fileName()});  // the cancelled movie is gone
}

}  // namespace
