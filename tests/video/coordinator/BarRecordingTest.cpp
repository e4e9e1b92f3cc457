// A real recording from the control bar, on a desktop of the suite's own (so that no other test's
// windows appear in it): RecordController starts a whole-display recording through the bar, the
// engine is the one makeScreenRecorder makes, and the bar's Done button stops it after two seconds.
// The movie is decoded and checked picture by picture. The coordinator is a fake.

#include "platform/ui/ScreenGeometry.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/PrivateDesktop.h"
#include "tests/video/capture/LoggedFrames.h"
#include "tests/video/controls/ControlsFakes.h"
#include "tests/video/coordinator/SessionWindowsFakes.h"
#include "video/coordinator/RecordController.h"
#include "video/shell/Constants.h"

#include "DecodedVideo.h"
#include "MediaProbe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

namespace {

using namespace tarvo::video;
using namespace std::chrono_literals;
using tarvo::test::FakeBarDelegate;
using tarvo::test::FakeSessionWindows;
using tarvo::test::ScriptedAlerts;
using tarvo::test::waitUntil;
using tarvo::test::ui::PrivateDesktop;

constexpr QRect kPrimary = PrivateDesktop::kPrimaryMonitor;
// The length asked for; the movie runs from its first picture to the press on Done.
constexpr double kRecordingSeconds = 2.0;
// How far the movie's length may differ from the bar's elapsed time at either end: the first
// picture comes a little before or after the bar hears of the start, and one picture lasts 1/30 s.
// The engine stops grabbing some time after the press, before it reports the finished movie; that
// time, measured, is allowed on top, since a loaded machine stretches it.
constexpr double kLengthSlackSeconds = 0.3;

TEST(BarRecording, RecordsTheWholeDisplayFromTheBarUntilDone) {
    tarvo::test::TempXdg xdg;
    ASSERT_TRUE(QDir().mkpath(Constants::videosDirectory()));
    PrivateDesktop& desktop = *PrivateDesktop::current();
    // Another program fills the screen.
    const QColor blue(0x28, 0x78, 0xc8);
    desktop.showManagedWindow(kPrimary, blue.rgb() & 0xffffff);

    auto alerts = std::make_shared<ScriptedAlerts>();
    TRRecordingViewController::Dependencies barDeps;
    barDeps.alertPresenter = alerts;
    // The feedback sounds would play into the sound server other tests record.
    barDeps.playSound = [](SoundManager::SoundFeedbacks) {};
    TRRecordingViewController bar(std::move(barDeps));
    FakeBarDelegate coordinator;
    coordinator.micAnswer = false;
    bar.setDelegate(&coordinator);
    FakeSessionWindows windows(&bar);
    RecordController::Dependencies deps;
    deps.alertPresenter = alerts;
    deps.restorePreviousFrontmostApp = [] {};
    RecordController controller(std::move(deps));
    controller.setDelegate(&windows);

    QScreen* screen = plat::ui::orderedScreens().value(0);
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->geometry(), kPrimary);
    tarvo::test::LogCapture log;
    controller.startRecordingOnScreen(screen, QRectF(0, 0, kPrimary.width(), kPrimary.height()));
    ASSERT_TRUE(waitUntil([&] { return !coordinator.events.empty(); }, 15s)) << "the engine never reported";
    ASSERT_EQ(coordinator.events, std::vector<std::string>{"didStart"}) << alerts->shown();
    TROverlayWindow* control = controller.controlWindow();
    ASSERT_NE(control, nullptr);
    // The coordinator brings the control window to the front once the engine has started.
    control->orderFront();
    const QRect controlFrame = control->frame();
    EXPECT_TRUE(kPrimary.contains(controlFrame));

    ASSERT_TRUE(waitUntil([&] { return bar.elapsedSeconds() >= kRecordingSeconds; }));
    const double elapsed = bar.elapsedSeconds();
    QTest::mouseClick(bar.doneButton(), Qt::LeftButton, {}, bar.doneButton()->rect().center());
    EXPECT_TRUE(bar.isStopped());
    QElapsedTimer sinceDone;
    sinceDone.start();
    // Finishing a two-second movie takes well under a second; 15 s allow a loaded machine.
    ASSERT_TRUE(waitUntil([&] { return coordinator.events.size() > 1; }, 15s));
    const double untilFinished = sinceDone.elapsed() / 1000.0;
    EXPECT_TRUE(alerts->requests.empty()) << alerts->shown();

    // "didFinish <movie> <microphone> <system audio> <webcam>": no microphone was ever on, system
    // audio neither.
    const std::string finished = coordinator.events.back();
    ASSERT_EQ(finished.rfind("didFinish ", 0), 0U) << finished;
    const QString movie = QString::fromStdString(finished.substr(10, finished.find(' ', 10) - 10));
    EXPECT_EQ(finished, "didFinish " + movie.toStdString() + " - - no-webcam");
    EXPECT_EQ(QFileInfo(movie).absolutePath(), QFileInfo(Constants::videosDirectory()).absoluteFilePath());

    const auto probe = tarvo::test::probeMedia(movie);
    ASSERT_TRUE(probe.hasVideo) << movie.toStdString();
    EXPECT_EQ(probe.video.codec, QStringLiteral("h264"));
    EXPECT_EQ(probe.video.width, kPrimary.width());
    EXPECT_EQ(probe.video.height, kPrimary.height());
    ASSERT_GE(probe.video.frameTimes.size(), 2U);
    const double seconds = probe.video.frameTimes.back() - probe.video.frameTimes.front() + 1.0 / 30;
    EXPECT_GE(seconds, elapsed - kLengthSlackSeconds);
    EXPECT_LE(seconds, elapsed + untilFinished + kLengthSlackSeconds);
    // A loaded machine grabs fewer pictures than 30 a second: the movie holds every picture the
    // writer logged, and the writer every picture the grabber logged but those it said it dropped
    // (and one at each end: an idle picture before the first whole one, the last one at the stop).
    const auto logged = tarvo::test::loggedFrames(log);
    ASSERT_TRUE(logged) << "the recorder logged no counts:\n" << log.all().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(static_cast<int>(probe.video.frameTimes.size()), logged->written);
    EXPECT_LE(logged->grabbed - logged->written - logged->droppedQueueFull, 2)
        << logged->grabbed << " grabbed, " << logged->written << " written, " << logged->droppedQueueFull
        << " dropped with the queue full";

    // Every picture shows the other program: the frame window and the control window over it are
    // ours, and stay out of the movie.
    const QRect barInMovie = controlFrame.translated(-kPrimary.topLeft()).adjusted(8, 8, -8, -8);
    int pictures = 0, wrongScreen = 0, barShown = 0;
    QString error;
    ASSERT_TRUE(tarvo::test::scene::forEachVideoFrame(
        movie,
        [&](const tarvo::test::scene::DecodedFrame& frame) {
            ++pictures;
            const auto near = [&](const tarvo::test::scene::Rgb& color) {
                return std::abs(color.red - blue.red()) < 24 && std::abs(color.green - blue.green()) < 24 &&
                       std::abs(color.blue - blue.blue()) < 24;
            };
            if (!near(frame.meanColor(16, 16, 200, 100))) ++wrongScreen;
            if (!near(frame.meanColor(barInMovie.x(), barInMovie.y(), barInMovie.width(), barInMovie.height())))
                ++barShown;
        },
        &error))
        << error.toStdString();
    EXPECT_EQ(pictures, static_cast<int>(probe.video.frameTimes.size()));
    EXPECT_EQ(wrongScreen, 0) << "of " << pictures;
    EXPECT_EQ(barShown, 0) << "of " << pictures << " pictures show the control bar";
}

}  // namespace
