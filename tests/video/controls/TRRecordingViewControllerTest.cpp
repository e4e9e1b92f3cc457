/*
 * Tests the recording bar by driving it against the fakes of BarFixture: a recording engine, a
 * delegate, a speaker, an alert presenter, device lists and a clock set by hand. A test loads the
 * view, presses buttons or calls the bar's methods, then plays the engine's part by calling
 * didStartRecording, didFinishRecording or didStopRecordingWithError itself. The fakes write down
 * what reaches them as short strings, and the take functions hand those over and empty the record,
 * so a check sees only what happened since the previous take. Many tests therefore take and drop
 * the calls of their setup first.
 */
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "tests/video/controls/ControlsFakes.h"
#include "video/controls/ControlButtons.h"
#include "video/controls/RecordingTimeLabel.h"
#include "video/controls/TRProgressBar.h"
#include "video/shell/UserDefaultsHelper.h"

#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>
#include <thread>

namespace tarvo::video {
// Readable names in failure messages.
void PrintTo(TRRecordingViewController::PauseButtonAction action, std::ostream* os) {
    // Indexed by the value of the enumerator, so the names must stay in the order of
    // PauseButtonAction, and a new action needs its name at the same position.
    static const char* names[] = {"pause", "resume", "studioStart"};
    *os << names[int(action)];
}
}  // namespace tarvo::video

namespace {

using namespace tarvo::video;
using tarvo::test::BarFixture;
using Action = TRRecordingViewController::PauseButtonAction;
using Sound = SoundManager::SoundFeedbacks;
using Strings = std::vector<std::string>;

// A round button as the user sees it.
struct Circle {
    bool enabled;
    // The picture's name is compared along with the enabled state because the two change together:
    // a disabled button wears its own "_disabled" picture.
    std::string image;
    // Lets EXPECT_EQ compare whole circles, and through them whole rows, in one check.
    bool operator==(const Circle&) const = default;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// type it prints.
void PrintTo(const Circle& circle, std::ostream* os) {
    *os << (circle.enabled ? "enabled " : "disabled ") << circle.image;
}

struct Row {
    Circle cancel, refresh, pause;
    // The picture alone does not tell what the pause button will do: "record" is shown both for
    // resuming a paused recording and for starting a studio one, and only the action tells them
    // apart.
    Action pauseAction;
    Circle done;
    bool operator==(const Row&) const = default;
};
void PrintTo(const Row& row, std::ostream* os) {
    *os << "{cancel ";
    PrintTo(row.cancel, os);
    *os << ", restart ";
    PrintTo(row.refresh, os);
    *os << ", pause ";
    PrintTo(row.pause, os);
    *os << " (";
    PrintTo(row.pauseAction, os);
    *os << "), done ";
    PrintTo(row.done, os);
    *os << "}";
}

Circle circleOf(const CircleButton* button) { return {button->isEnabled(), button->image().toStdString()}; }

// Reads the buttons afresh at each call and returns values, so a row stays as it was when the bar
// moves on. The view has to be loaded first.
Row rowOf(const TRRecordingViewController& bar) {
    return {circleOf(bar.cancelButton()), circleOf(bar.refreshButton()), circleOf(bar.pauseButton()),
            bar.pauseButtonAction(), circleOf(bar.doneButton())};
}

// Goes through the widget's own mouse handling instead of calling the bar, so a test also covers
// the connection from the button to the bar, and a disabled button does not react.
void click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center()); }

// GoogleTest builds a new fixture object for each test, so settings saved by one test do not reach
// the next. Cases looped over inside one test do share them, which is why such loops set the
// switches they depend on.
class BarTest : public testing::Test {
protected:
    // Set up before the test body runs, and so before a BarFixture makes a bar that reads the
    // settings.
    tarvo::test::TempXdg xdg;
};

// The bar's steps in the order a studio recording takes them, pressing the bar's own buttons:
// after each step the round buttons, and what the engine, the coordinator and the speaker got.
TEST_F(BarTest, StateTable) {
    BarFixture f;
    // Counts the runs of the studio handler, which must start one recording however often the
    // studio is configured or the button pressed.
    int studioStarts = 0;
    const Circle cancelOn{true, "cancel"}, cancelOff{false, "cancel_disabled"};
    const Circle refreshOn{true, "refresh"}, refreshOff{false, "refresh_disabled"};
    const Circle pauseOn{true, "pause"}, pauseOff{false, "pause_disabled"}, record{true, "record"};
    const Circle doneOn{true, "check"}, doneOff{false, "check_disabled"};
    const Row recording{cancelOff, refreshOff, pauseOn, Action::pause, doneOn};
    const Row paused{cancelOn, refreshOn, record, Action::resume, doneOn};

    // One row of the table: what is done, then the state of the buttons and everything the three
    // listeners received because of it. An empty list is a check too: that listener must have
    // heard nothing.
    struct Step {
        const char* name;
        std::function<void()> act;
        Row row;
        Strings engine, delegate;
        std::vector<Sound> sounds;
    };
    // The handler calls startRecording itself, as the bar's record button only runs the handler in
    // studio mode. It is made anew on each call, and configureForCropOrWindow in between puts the
    // plain pause button back.
    const auto studio = [&] {
        f.bar->configureForStudio([&] {
            ++studioStarts;
            f.bar->startRecording(600);
        });
    };
    // Takes a getter and not a button, so the widget is looked up when the step runs and not while
    // the table is built, before the view is loaded. The getter is captured by value because the
    // parameter is gone by then.
    const auto press = [&](CircleButton* (TRRecordingViewController::*button)() const) {
        return [&f, button] { click((f.bar.get()->*button)()); };
    };
    // Calls the methods directly, since the disabled buttons would hide whether the bar itself
    // ignores them. The step expects an unchanged row and three empty lists, so a single action
    // that gets through fails it.
    const auto everyActionAfterTheStop = [&] {
        TRRecordingViewController& bar = *f.bar;
        bar.pauseRecording();
        bar.resumeRecording();
        bar.refreshRecording();
        bar.stopRecording();
        bar.toggleMic();
        bar.toggleSystemAudio();
        bar.toggleCamera();
        bar.followMouse();
        bar.changeCamera("usb-Maker_Cam_B-video-index0");
        bar.changeMicrophone("alsa_input.pci-analog");
        bar.configureForStudio([] {});
        bar.startRecording(600);
        bar.cancel();
    };
    const auto started = [&] { f.bar->didStartRecording(); };
    // Reports both sound tracks although neither switch was ever on; the expected event has "-" in
    // both places, so the bar must hold them back.
    const auto finished = [&] { f.bar->didFinishRecording("/tmp/a.mov", "/tmp/a-mic.m4a", "/tmp/a-system.m4a"); };
    const Row ready{cancelOn, refreshOff, pauseOff, Action::pause, doneOff};
    const Row studioReady{cancelOn, refreshOff, record, Action::studioStart, doneOff};
    const Row ended{cancelOff, refreshOff, pauseOff, Action::pause, doneOff};
    // One button serves the steps "record pressed", "pause", "resume" and "pause again"; what a
    // press does depends on the state the step before left behind.
    const auto pause = press(&TRRecordingViewController::pauseButton);
    const auto restart = press(&TRRecordingViewController::refreshButton);

    // The steps share one bar and build on each other, so one cannot be moved or removed without
    // rechecking those after it. For example, "restart" needs the pause before it, because the
    // restart button is disabled while recording.
    const std::vector<Step> steps{
        {"view loaded", [&] { f.bar->view(); }, ready, {"toggleMic off"}, {}, {}},
        {"studio", studio, studioReady, {}, {}, {}},
        {"area", [&] { f.bar->configureForCropOrWindow(); }, ready, {}, {}, {}},
        {"studio again", studio, studioReady, {}, {}, {}},
        // The studio's record button starts the recording, which drops the handler it runs in.
        {"record pressed", pause, recording, {"start"}, {}, {}},
        {"engine started", started, recording, {}, {"didStart"}, {Sound::start}},
        {"pause", pause, paused, {"pause"}, {}, {Sound::pause}},
        {"resume", pause, recording, {"resume"}, {"didResume"}, {}},
        {"pause again", pause, paused, {"pause"}, {}, {Sound::pause}},
        {"restart", restart, recording, {"cancel", "reset", "start"}, {"didResume"}, {}},
        {"engine started again", started, recording, {}, {"didStart"}, {Sound::start}},
        {"done", press(&TRRecordingViewController::doneButton), ended, {"stop"}, {}, {}},
        {"every action after the stop", everyActionAfterTheStop, ended, {}, {}, {}},
        {"finished", finished, ended, {}, {"didFinish /tmp/a.mov - - no-webcam"}, {Sound::stop}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(rowOf(*f.bar), step.row);
        EXPECT_EQ(f.engine->takeCalls(), step.engine);
        EXPECT_EQ(f.delegate.takeEvents(), step.delegate);
        EXPECT_EQ(f.takeSounds(), step.sounds);
    }
    // The studio was configured twice before the start and once more after the stop, and its
    // button was pressed four times, yet the handler ran for the first press only.
    EXPECT_EQ(studioStarts, 1);
    EXPECT_EQ(f.bar->maxRecordingTime(), 600);
    // These controls are not part of Row, so they are checked once, at the end. Naming the list's
    // element type lets buttons of different classes go through one loop as plain widgets.
    for (QWidget* control :
         std::initializer_list<QWidget*>{f.bar->micButton(), f.bar->systemAudioButton(), f.bar->microphoneMenuButton(),
                                         f.bar->cameraButton(), f.bar->cameraMenuButton()}) {
        EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
    }
}

// What the engine is asked to record, and what a recording without a restart does with the
// restart and cancel buttons.
TEST_F(BarTest, EngineWithoutRestartHasNoRestartAndCancelStopsIt) {
    BarFixture f({.resettable = false});
    f.bar->view();
    EXPECT_TRUE(f.bar->refreshButton()->isHidden());
    // The area and the file are given to the bar before the start, because the engine receives
    // them together in the start request checked below.
    f.bar->setSelectedRect(QRectF(10, 20, 300, 200));
    f.bar->setFilePath("/tmp/session/A.mov");
    f.bar->startRecording(60);
    ASSERT_TRUE(f.engine->lastStart);
    EXPECT_EQ(f.engine->lastStart->screenId, 42u);
    EXPECT_EQ(f.engine->lastStart->rect, QRectF(10, 20, 300, 200));
    EXPECT_EQ(f.engine->lastStart->outputFilePath, "/tmp/session/A.mov");
    f.bar->didStartRecording();
    // Pausing is what enables the restart and cancel buttons for an engine that can restart. Here
    // it must leave the restart disabled, and it is needed for the click on cancel below to work.
    click(f.bar->pauseButton());
    EXPECT_FALSE(f.bar->refreshButton()->isEnabled());
    f.bar->refreshRecording();
    // Drops the calls and events of the start and the pause, so that the checks below see the
    // effect of the cancel alone.
    f.engine->takeCalls();
    f.delegate.takeEvents();

    click(f.bar->cancelButton());
    EXPECT_EQ(f.engine->takeCalls(), Strings({"stop"}));
    EXPECT_EQ(f.delegate.takeEvents(), Strings({"didCancel"}));
    EXPECT_TRUE(f.bar->isCanceled());
    // The stopped engine's report of the discarded recording goes nowhere.
    f.bar->didFinishRecording("/tmp/a.mov", std::nullopt, std::nullopt);
    EXPECT_TRUE(f.delegate.events.empty());
    EXPECT_TRUE(f.alerts->requests.empty());
}

// An engine that can delete what it recorded is asked to on a cancel, instead of being stopped
// and leaving its files behind.
TEST_F(BarTest, CancelDiscardsWhereTheEngineCan) {
    BarFixture f({.resettable = false, .discardable = true});
    f.bar->view();
    f.bar->startRecording(60);
    f.bar->didStartRecording();
    f.engine->takeCalls();
    f.delegate.takeEvents();
    // The cancel button is disabled while recording, so the click below needs the pause first. The
    // pause's own engine call is then dropped.
    click(f.bar->pauseButton());
    f.engine->takeCalls();
    click(f.bar->cancelButton());
    EXPECT_EQ(f.engine->takeCalls(), Strings({"discard"}));
    EXPECT_EQ(f.delegate.takeEvents(), Strings({"didCancel"}));
    EXPECT_FALSE(f.bar->doneButton()->isEnabled());
}

// The bar's layout: a dark strip, the 6-point progress bar across its top, one row of controls.
TEST_F(BarTest, TheBarHasItsSizesAndColours) {
    BarFixture f;
    QWidget* view = f.bar->view();
    // 8 + label 45 + four round buttons of 48 + system audio 32 + microphone 32 + caret 16 + camera
    // 32 + caret 16 + 8, with 8 between neighbours; 6 + 8 + 48 + 8 high.
    EXPECT_EQ(view->size(), QSize(8 + 45 + 4 * 48 + 32 + 32 + 16 + 32 + 16 + 8 + 9 * 8, 70));
    // The bar is 453 wide: the parts add up to 381, and the ten controls have nine gaps of 8, or
    // 72, between them.
    EXPECT_EQ(f.bar->progressBar()->geometry(), QRect(0, 0, view->width(), 6));
    // The row of controls starts at 6 + 8 = 14. The label is 14 high and centred in the 48-high
    // row, which puts it (48 - 14) / 2 = 17 further down, at 31.
    EXPECT_EQ(f.bar->recordingTimeLabel()->geometry(), QRect(8, 14 + 17, 45, 14));
    EXPECT_EQ(f.bar->cancelButton()->geometry(), QRect(8 + 45 + 8, 14, 48, 48));
    // QRect::right() is left + width - 1, hence the extra 1: with a width of 453 and a margin of 8
    // the last caret ends at 444.
    EXPECT_EQ(f.bar->cameraMenuButton()->geometry().right(), view->width() - 8 - 1);
    EXPECT_EQ(f.bar->recordingTimeLabel()->text(), "--:--");
    EXPECT_EQ(f.bar->progressBar()->progress(), 0);

    const QImage image = view->grab().toImage();
    // Row 10 lies in the gap between the progress bar (rows 0 to 5) and the controls (from row
    // 14), so it shows the background. Row 3 lies in the progress bar, which at progress 0 shows
    // its body colour even in the middle.
    EXPECT_EQ(image.pixelColor(view->width() / 2, 10), QColor(31, 31, 31));
    EXPECT_EQ(image.pixelColor(view->width() / 2, 3), TRProgressBar::kBodyColor);

    // Leaving out the restart (48 + 8) and system audio (32 + 8) narrows the bar by 96, from 453
    // to 357. The two go in different ways: the restart button still exists but is hidden, while
    // the system audio button is not made at all and its getter returns null.
    BarFixture narrow({.resettable = false, .systemAudio = false});
    EXPECT_EQ(narrow.bar->view()->width(), view->width() - 48 - 8 - 32 - 8);
    EXPECT_EQ(narrow.bar->systemAudioButton(), nullptr);
}

// The displayed time is cut down to whole seconds, never rounded up: at 599.99 the label must read
// 09:59 with the recording still running, and only 600 ends it.
TEST_F(BarTest, ElapsedTimeStopsTheRecordingAtTheLongestRecording) {
    BarFixture f;
    f.bar->view();
    f.bar->startRecording(600);
    // The clock starts at 1000 and not at 0, so the test fails if the bar shows the clock's
    // reading instead of the time since the start.
    f.clock.set(1000);
    f.bar->didStartRecording();
    f.engine->takeCalls();

    f.clock.set(1000 + 59.9);
    f.bar->updateProgressIndicator();
    EXPECT_EQ(f.bar->recordingTimeLabel()->text(), "00:59");
    f.clock.set(1000 + 599.99);
    f.bar->updateProgressIndicator();
    EXPECT_EQ(f.bar->recordingTimeLabel()->text(), "09:59");
    EXPECT_FALSE(f.bar->isStopped());

    // The bar's own 25 ms tick finds the limit.
    f.clock.set(1000 + 600);
    // Nothing calls updateProgressIndicator here; waiting lets the bar's timer run, and the timer
    // has to notice the limit and stop the engine, exactly once.
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return f.bar->isStopped(); }));
    EXPECT_EQ(f.bar->recordingTimeLabel()->text(), "10:00");
    EXPECT_EQ(f.bar->progressBar()->progress(), 1.0);
    EXPECT_EQ(f.engine->takeCalls(), Strings({"stop"}));
    EXPECT_FALSE(f.bar->isTimerRunning());
    EXPECT_FALSE(f.bar->doneButton()->isEnabled());
}

// The first part adds up as 30 seconds before the pause, nothing from 30 to 90, then 10 more up to
// 100, which makes 40. The progress is the same time over the longest recording, 40 / 600.
TEST_F(BarTest, PausesAreNotCountedAndARestartCountsAgainFromZero) {
    BarFixture f;
    f.bar->view();
    f.bar->startRecording(600);
    f.bar->didStartRecording();
    f.clock.set(30);
    f.bar->pauseRecording();
    f.clock.set(90);
    // An update during a pause must keep the label at 00:30 although the clock has moved on by a
    // minute.
    f.bar->updateProgressIndicator();
    EXPECT_EQ(f.bar->recordingTimeLabel()->text(), "00:30");
    f.bar->resumeRecording();
    f.clock.set(100);
    f.bar->updateProgressIndicator();
    EXPECT_EQ(f.bar->recordingTimeLabel()->text(), "00:40");
    EXPECT_DOUBLE_EQ(f.bar->progressBar()->progress(), 40.0 / 600);

    f.bar->pauseRecording();
    // The restart comes at 200 and the engine reports its start at 205. At 207 the label must say
    // 7 seconds, counted from the restart, and not 2, counted from the report; the 40 seconds
    // recorded before are forgotten.
    f.clock.set(200);
    f.bar->refreshRecording();
    f.clock.set(205);
    f.bar->didStartRecording();
    f.clock.set(207);
    f.bar->updateProgressIndicator();
    // The moments between the restart and the engine's start stay counted.
    EXPECT_EQ(f.bar->recordingTimeLabel()->text(), "00:07");
}

TEST_F(BarTest, TimeLabelFormat) {
    // Covers cutting down to whole seconds, a time below zero shown as zero, and minutes that run
    // past 59 without turning into hours: 6000.5 seconds are 100 minutes.
    const std::pair<double, const char*> cases[] = {{0, "00:00"},      {59.9, "00:59"},    {60, "01:00"},
                                                    {600, "10:00"},    {6000.5, "100:00"}, {-0.5, "00:00"},
                                                    {3599.99, "59:59"}};
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(TRRecordingViewController::formatRecordingTimeSec(seconds), text) << seconds;
    }
}

// The microphone flips only on a yes, which may come later and from another thread; the flip is
// saved and told to the engine, and a track once recorded is handed on even when switched off.
TEST_F(BarTest, MicrophoneWaitsForTheAnswer) {
    BarFixture f;
    // With no answer set, the fake delegate keeps the handlers in pendingMicAnswers, and the test
    // decides when each is called.
    f.delegate.micAnswer.reset();
    f.bar->view();
    // Drops the "toggleMic off" that loading the view sends to the engine.
    f.engine->takeCalls();
    EXPECT_EQ(f.bar->micButton()->image(), "mic_muted");

    click(f.bar->micButton());
    EXPECT_EQ(f.delegate.takeEvents(), Strings({"decideMic"}));
    EXPECT_FALSE(f.bar->isMicOn());
    f.delegate.answerMic(false);
    EXPECT_FALSE(f.bar->isMicOn());
    EXPECT_EQ(f.bar->micButton()->image(), "mic_muted");
    EXPECT_TRUE(f.engine->takeCalls().empty());

    click(f.bar->micButton());
    // Taken out of the queue by hand, because answerMic would call it on this thread.
    auto handler = std::move(f.delegate.pendingMicAnswers.front());
    f.delegate.pendingMicAnswers.clear();
    // The thread is joined before the wait, so both answers are in before the flip is looked for.
    // Since a yes flips the switch, a second one that counted would turn it off again and add a
    // "toggleMic off" to the engine's calls.
    std::thread([&] {
        handler(true);
        handler(true);  // a second answer counts for nothing
    }).join();
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return f.bar->isMicOn(); }));
    EXPECT_EQ(f.bar->micButton()->images(), TRRecordingViewController::micImages());
    EXPECT_TRUE(UserDefaultsHelper::isMicOn());
    EXPECT_EQ(f.engine->takeCalls(), Strings({"toggleMic on"}));

    click(f.bar->micButton());
    // The answer means "go ahead", not "on": a yes while the microphone is on switches it off.
    f.delegate.answerMic(true);
    EXPECT_FALSE(f.bar->isMicOn());
    EXPECT_FALSE(UserDefaultsHelper::isMicOn());
    EXPECT_EQ(f.engine->takeCalls(), Strings({"toggleMic off"}));

    // An answer for a bar that has gone is dropped.
    click(f.bar->micButton());
    // Kept until the bar has been deleted, and called at the end of the test.
    auto late = std::move(f.delegate.pendingMicAnswers.front());
    f.delegate.pendingMicAnswers.clear();

    f.bar->startRecording(600);
    f.bar->didStartRecording();
    f.bar->stopRecording();
    f.delegate.takeEvents();
    // The microphone was on for a while, though before this recording began, and that is enough
    // for its track to be handed on. System audio was never on, so its place holds "-".
    f.bar->didFinishRecording("/tmp/a.mov", "/tmp/a-mic.m4a", "/tmp/a-system.m4a");
    EXPECT_EQ(f.delegate.takeEvents(), Strings({"didFinish /tmp/a.mov /tmp/a-mic.m4a - no-webcam"}));
    f.bar.reset();
    // The handler outlives the bar and must find that out by itself. A flip that still went
    // through would save the microphone as on, which the next line would catch.
    late(true);
    EXPECT_FALSE(UserDefaultsHelper::isMicOn());
}

TEST_F(BarTest, SettingsDecideTheSwitchesAtTheStart) {
    // Saved before the fixture is made, so that the bar meets them as settings from an earlier
    // session.
    UserDefaultsHelper::setIsMicOn(true);
    UserDefaultsHelper::setIsSystemAudioOn(true);
    BarFixture f;
    f.bar->view();
    EXPECT_EQ(f.bar->micButton()->images(), TRRecordingViewController::micImages());
    EXPECT_EQ(f.bar->systemAudioButton()->images(), TRRecordingViewController::soundImages());
    // Loading the view tells the engine about the microphone only; the system audio switch first
    // reaches it with the start request.
    EXPECT_EQ(f.engine->takeCalls(), Strings({"toggleMic on"}));
    f.bar->startRecording(600);
    EXPECT_TRUE(f.engine->lastStart->isMicOn);
    EXPECT_TRUE(f.engine->lastStart->isSystemAudioOn);

    // Unlike the microphone, system audio flips at once without asking the delegate, which is why
    // the events at the end hold nothing but didFinish.
    click(f.bar->systemAudioButton());
    EXPECT_EQ(f.bar->systemAudioButton()->image(), "sound_muted");
    EXPECT_TRUE(f.bar->systemAudioButton()->images().isEmpty());
    EXPECT_FALSE(UserDefaultsHelper::isSystemAudioOn());
    click(f.bar->systemAudioButton());
    EXPECT_TRUE(UserDefaultsHelper::isSystemAudioOn());
    click(f.bar->systemAudioButton());
    EXPECT_EQ(f.engine->takeCalls(),
              Strings({"start", "toggleSystemAudio off", "toggleSystemAudio on", "toggleSystemAudio off"}));
    // System audio is off by now but was on earlier, so its track is still handed on.
    f.bar->didFinishRecording("/tmp/a.mov", "/tmp/a-mic.m4a", "/tmp/a-system.m4a");
    EXPECT_EQ(f.delegate.takeEvents(), Strings({"didFinish /tmp/a.mov /tmp/a-mic.m4a /tmp/a-system.m4a no-webcam"}));
}

// The camera switches a microphone on only when it was off, and off again only when the camera
// switched it on and no one has touched it since.
TEST_F(BarTest, CameraTakesTheMicrophoneAlong) {
    // The events cover the whole case, from the first click on the camera to the last.
    // whileCameraOn may be empty, and the loop tests it before the call, as calling an empty
    // std::function throws.
    struct Case {
        const char* name;
        bool micOnBefore;
        std::function<void(BarFixture&)> whileCameraOn;
        bool micOnAfter;
        Strings events;
    };
    // The first and third cases expect the same events for different reasons. In the first, the
    // second "decideMic" is the camera switching the microphone off again; in the third it is the
    // user switching it on by hand, after which the camera leaves it alone.
    const Case cases[] = {
        {"microphone off before", false, {}, false, {"decideMic", "cameraWindow on", "decideMic", "cameraWindow off"}},
        {"microphone on before", true, {}, true, {"cameraWindow on", "cameraWindow off"}},
        {"microphone refused, then switched on by hand",
         false,
         [](BarFixture& f) {
             f.delegate.micAnswer = true;
             click(f.bar->micButton());
         },
         true,
         {"decideMic", "cameraWindow on", "decideMic", "cameraWindow off"}},
        {"microphone switched off and on by hand",
         false,
         [](BarFixture& f) {
             // Off and on again ends where it began, but the microphone now counts as the user's
             // choice, so switching the camera off asks nothing further: three "decideMic" in all,
             // not four.
             click(f.bar->micButton());
             click(f.bar->micButton());
         },
         true,
         {"decideMic", "cameraWindow on", "decideMic", "decideMic", "cameraWindow off"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaultsHelper::setIsMicOn(c.micOnBefore);
        BarFixture f;
        f.bar->view();
        // The delegate's answer depends on the word "refused" in the case's name, so renaming a
        // case can change what it tests.
        f.delegate.micAnswer = std::string(c.name).find("refused") == std::string::npos;
        click(f.bar->cameraButton());
        EXPECT_TRUE(f.bar->isCameraOn());
        EXPECT_EQ(f.bar->cameraButton()->image(), "camera_on");
        if (c.whileCameraOn) {
            c.whileCameraOn(f);
        }
        click(f.bar->cameraButton());
        EXPECT_FALSE(f.bar->isCameraOn());
        EXPECT_EQ(f.bar->cameraButton()->image(), "camera_off");
        EXPECT_EQ(f.bar->isMicOn(), c.micOnAfter);
        EXPECT_FALSE(f.bar->isMicOnAutomatically());
        // Still true with the camera switched off: having been on once is enough.
        EXPECT_TRUE(f.bar->hasWebcam());
        EXPECT_EQ(f.delegate.takeEvents(), c.events);
    }
}

// Turns a menu into a list that one EXPECT_EQ can compare. Disabled items are marked as headers,
// and the text is trimmed so that indentation does not count.
QStringList titles(const QMenu& menu) {
    QStringList list;
    for (const QAction* action : menu.actions()) {
        QString title = action->isSeparator() ? "---" : action->text().trimmed();
        if (!action->isEnabled()) title += " (header)";
        if (action->isChecked()) title += " (checked)";
        list << title;
    }
    return list;
}

// Returns the first match, or null, and the callers use the result unchecked. Items without data
// read as an empty string, so searching for one would find a header or a separator.
QAction* itemWithData(const QMenu& menu, const QString& data) {
    for (QAction* action : menu.actions()) {
        if (action->data().toString() == data) return action;
    }
    return nullptr;
}

TEST_F(BarTest, CameraMenuOffersPositionsAndTheCamerasPresent) {
    BarFixture f;
    // A second camera with the name of the first but another id. Both entries are expected with a
    // check mark, so the mark follows the name, while choosing an entry goes by its id.
    f.cameras.push_back({"usb-Other_Cam_A-video-index0", "Cam A", "/dev/video4"});
    // A single "&" in a menu text marks a shortcut letter and is not drawn, so the device's name
    // has to appear with the sign doubled.
    f.cameras.push_back({"bus:pci-1", "Capture & Play", "/dev/video6"});
    f.bar->view();
    EXPECT_EQ(f.bar->selectedCamera()->uniqueID, "usb-Maker_Cam_A-video-index0");

    const auto menu = f.bar->makeCameraMenu();
    EXPECT_EQ(titles(*menu), QStringList({"Camera Position (header)", "Recording Area Corner (checked)",
                                          "Mouse-following", "---", "Camera Devices (header)", "Cam A (checked)",
                                          "Cam B", "Cam A (checked)", "Capture && Play"}));
    // Entry 2 is "Mouse-following", after the header and the corner position. The check mark is
    // then read from a newly made menu, as each menu shows the state at the time it was made.
    menu->actions().at(2)->trigger();
    EXPECT_EQ(f.bar->cameraLocation(), CameraLocationType::followMouse);
    EXPECT_EQ(titles(*f.bar->makeCameraMenu()).mid(1, 2),
              QStringList({"Recording Area Corner", "Mouse-following (checked)"}));
    itemWithData(*menu, "usb-Maker_Cam_B-video-index0")->trigger();
    EXPECT_EQ(f.bar->selectedCamera()->uniqueID, "usb-Maker_Cam_B-video-index0");

    // A camera unplugged between opening the menu and choosing it is not chosen.
    f.cameras.erase(f.cameras.begin());
    // The old menu still has the entry, so the bar must look the camera up again when it is
    // chosen. The selection stays on Cam B, and the delegate hears of one camera change, not two.
    itemWithData(*menu, "usb-Maker_Cam_A-video-index0")->trigger();
    EXPECT_EQ(f.bar->selectedCamera()->uniqueID, "usb-Maker_Cam_B-video-index0");
    EXPECT_EQ(f.delegate.takeEvents(), Strings({"location 1", "camera usb-Maker_Cam_B-video-index0"}));
}

TEST_F(BarTest, WithoutACameraTheMenuListsNoneAndTheToggleStillReports) {
    BarFixture f({.noCameras = true});
    f.bar->view();
    EXPECT_FALSE(f.bar->selectedCamera());
    // Skips the position header and its two entries, which leaves the device header with nothing
    // below it.
    EXPECT_EQ(titles(*f.bar->makeCameraMenu()).mid(3), QStringList({"---", "Camera Devices (header)"}));
    click(f.bar->cameraButton());
    EXPECT_EQ(f.delegate.takeEvents(), Strings({"decideMic", "cameraWindow on"}));
}

TEST_F(BarTest, MicrophoneMenuChoosesTheEnginesMicrophone) {
    BarFixture f;
    f.bar->view();
    f.engine->takeCalls();
    EXPECT_EQ(f.bar->selectedMicrophone()->uniqueID, "alsa_input.usb-mic");
    const auto menu = f.bar->makeMicrophoneMenu();
    EXPECT_EQ(titles(*menu),
              QStringList({"---", "Microphone Devices (header)", "USB Microphone (checked)", "Built-in Audio"}));
    itemWithData(*menu, "alsa_input.pci-analog")->trigger();
    EXPECT_EQ(f.bar->selectedMicrophone()->uniqueID, "alsa_input.pci-analog");
    EXPECT_EQ(f.engine->takeCalls(), Strings({"microphone alsa_input.pci-analog"}));

    // Removes the built-in microphone, the last of the list, while the open menu still offers it.
    // Choosing it must not reach the engine.
    f.microphones.pop_back();
    itemWithData(*menu, "alsa_input.pci-analog")->trigger();
    EXPECT_TRUE(f.engine->takeCalls().empty());
}

TEST_F(BarTest, MenusPopUpFromTheirCaretsAndCloseAtTheStop) {
    BarFixture f;
    QWidget* view = f.bar->view();
    // The menus are placed by the caret's position on the screen, so the view has to be a shown
    // window before the carets are clicked.
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    click(f.bar->cameraMenuButton());
    // A QPointer turns null when the bar deletes the menu, so the test can watch for the deletion
    // without holding a dangling pointer.
    const QPointer<QMenu> cameraMenu = f.bar->shownMenu();
    ASSERT_TRUE(cameraMenu);
    EXPECT_TRUE(cameraMenu->isVisible());
    // Two headers, two positions, a separator and the fixture's two cameras. The microphone menu
    // below has four entries: a separator, a header and two devices.
    EXPECT_EQ(cameraMenu->actions().size(), 7);
    // Its top-left corner at the caret's bottom-left corner.
    const QWidget* caret = f.bar->cameraMenuButton();
    EXPECT_EQ(cameraMenu->pos(), caret->mapToGlobal(QPoint(0, caret->height())));

    // Pressing the other caret replaces the menu.
    click(f.bar->microphoneMenuButton());
    const QPointer<QMenu> microphoneMenu = f.bar->shownMenu();
    ASSERT_TRUE(microphoneMenu);
    EXPECT_TRUE(microphoneMenu->isVisible());
    EXPECT_FALSE(cameraMenu->isVisible());
    EXPECT_EQ(microphoneMenu->actions().size(), 4);

    f.bar->startRecording(600);
    f.bar->stopRecording();
    EXPECT_FALSE(microphoneMenu->isVisible());
    // The menus disappear from the screen at once but are deleted later, when the event loop runs,
    // so the deletion has to be waited for.
    EXPECT_TRUE(tarvo::test::waitUntil([&] { return cameraMenu.isNull() && microphoneMenu.isNull(); }));
    // Once stopped, the bar must not open a menu even when asked directly and not through the
    // disabled caret.
    f.bar->showCameraMenu();
    EXPECT_FALSE(f.bar->shownMenu());
}

// What the user is told and what the coordinator gets when a recording ends badly.
TEST_F(BarTest, FailuresEndTheSessionOnce) {
    // The alerts are compared as title and text joined by " / ".
    const std::string failed = "Failed to save the video. / An error occurred during recording.";
    const std::string unexpected = "Recording stopped unexpectedly. / The captured video will be uploaded.";
    // Lists what the user is told, what the delegate gets and what is heard. The first report
    // settles the session: a video leads to didFinish and the stop sound, none to didCancel
    // without a sound, and later reports change nothing.
    struct Case {
        const char* name;
        BarFixture::Options options;
        std::function<void(TRRecordingViewController&)> act;
        Strings alerts, events;
        std::vector<Sound> sounds;
    };
    const Case cases[] = {
        {"error with a video",
         {},
         [](auto& bar) { bar.didStopRecordingWithError("lost", "/tmp/a.mov", "/tmp/m.m4a", std::nullopt); },
         {unexpected},
         {"didFinish /tmp/a.mov - - no-webcam"},
         {Sound::stop}},
        {"error without a video",
         {},
         [](auto& bar) { bar.didStopRecordingWithError("lost", std::nullopt, std::nullopt, std::nullopt); },
         {failed},
         {"didCancel"},
         {}},
        // A full disk is said to be the reason.
        {"a full disk, with a video",
         {},
         [](auto& bar) { bar.didStopRecordingWithError(kOutOfRoomError, "/tmp/a.mov", std::nullopt, std::nullopt); },
         {"Recording stopped unexpectedly. / The disk is full. What was recorded until then is kept, and uploaded if "
          "there is room to "
          "convert it."},
         {"didFinish /tmp/a.mov - - no-webcam"},
         {Sound::stop}},
        {"a full disk, without a video",
         {},
         [](auto& bar) { bar.didStopRecordingWithError(kOutOfRoomError, std::nullopt, std::nullopt, std::nullopt); },
         {"Failed to save the video. / The disk is full."},
         {"didCancel"},
         {}},
        {"finished without a video",
         {},
         [](auto& bar) { bar.didFinishRecording(std::nullopt, "/tmp/m.m4a", std::nullopt); },
         {failed},
         {"didCancel"},
         {}},
        {"cancel, then finished",
         {},
         [](auto& bar) {
             // Pauses first, as the user has to before the cancel button is enabled; that is where
             // the pause sound in the expected list comes from.
             bar.pauseRecording();
             bar.cancel();
             bar.didFinishRecording("/tmp/a.mov", std::nullopt, std::nullopt);
         },
         {},
         {"didCancel"},
         {Sound::pause}},
        {"cancel, then an error",
         {},
         [](auto& bar) {
             bar.pauseRecording();
             bar.cancel();
             bar.didStopRecordingWithError("lost", "/tmp/a.mov", std::nullopt, std::nullopt);
         },
         {},
         {"didCancel"},
         {Sound::pause}},
        {"error, then finished",
         {},
         [](auto& bar) {
             // The error has already ended the session with an alert and didCancel, so the video
             // in the later report must not turn it into a finished one.
             bar.didStopRecordingWithError("lost", std::nullopt, std::nullopt, std::nullopt);
             bar.didFinishRecording("/tmp/a.mov", std::nullopt, std::nullopt);
         },
         {failed},
         {"didCancel"},
         {}},
        {"finished twice",
         {},
         [](auto& bar) {
             // Only the first report counts: b.mov must not appear in the events, nor the stop
             // sound a second time.
             bar.stopRecording();
             bar.didFinishRecording("/tmp/a.mov", std::nullopt, std::nullopt);
             bar.didFinishRecording("/tmp/b.mov", std::nullopt, std::nullopt);
         },
         {},
         {"didFinish /tmp/a.mov - - no-webcam"},
         {Sound::stop}},
        {"no engine can run: its report comes later",
         {.unavailable = true},
         [](auto& bar) { bar.startRecording(600); },
         {failed},
         {"didCancel"},
         {}},
        {"no engine was made",
         {.noEngine = true},
         [](auto& bar) { bar.startRecording(600); },
         {failed},
         {"didCancel"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BarFixture f(c.options);
        f.bar->view();
        // Without a fake engine the start is left to the case's own step, because its failure
        // alert and events are what the case checks and must not be dropped with the setup's.
        if (f.engine) {
            f.bar->startRecording(600);
            f.bar->didStartRecording();
        }
        // Drops the didStart event and the start sound, so the table lists only what the case's
        // step causes.
        f.delegate.takeEvents();
        f.takeSounds();
        c.act(*f.bar);
        // An engine that cannot run reports so later, through the event loop, so the end of the
        // session is waited for before anything is compared.
        EXPECT_TRUE(tarvo::test::waitUntil([&] { return f.bar->isStopped(); }));
        EXPECT_EQ(f.alerts->texts(), c.alerts);
        EXPECT_EQ(f.delegate.takeEvents(), c.events);
        EXPECT_EQ(f.takeSounds(), c.sounds);
        EXPECT_TRUE(f.bar->isStopped());
        EXPECT_FALSE(f.bar->isTimerRunning());
        EXPECT_FALSE(f.bar->pauseButton()->isEnabled());
    }
}

// A track the user never switched on holds only silence: it is neither passed on nor left behind.
TEST_F(BarTest, ATrackThatStayedOffIsDeletedAndNotPassedOn) {
    // The switches are set through the saved settings before the bar is made and are not touched
    // afterwards, so a track's switch is either on for the whole recording or never on.
    struct Case {
        const char* name;
        bool micOn, systemAudioOn;
        bool stoppedByAnError;
    };
    const Case cases[] = {
        {"both off", false, false, false},
        {"the microphone on", true, false, false},
        {"system audio on, stopped by an error", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaultsHelper::setIsMicOn(c.micOn);
        UserDefaultsHelper::setIsSystemAudioOn(c.systemAudioOn);
        QTemporaryDir folder;
        const QString movie = folder.filePath(QStringLiteral("a.mov"));
        const QString mic = folder.filePath(QStringLiteral("a-mic.m4a"));
        const QString system = folder.filePath(QStringLiteral("a-system.m4a"));
        // Real, empty files, because the test checks which of them are still on the disk
        // afterwards. Each case gets its own folder, which is removed at the end of the round.
        for (const QString& path : {movie, mic, system}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        BarFixture f;
        f.bar->view();
        f.bar->startRecording(600);
        f.bar->didStartRecording();
        f.delegate.takeEvents();
        f.bar->stopRecording();
        // The rule for the tracks has to hold for both kinds of report, so one case ends with an
        // error that still delivers a video.
        if (c.stoppedByAnError) {
            f.bar->didStopRecordingWithError(QStringLiteral("lost"), movie, mic, system);
        } else {
            f.bar->didFinishRecording(movie, mic, system);
        }
        const auto passedOn = [](bool on, const QString& path) { return on ? path.toStdString() : std::string("-"); };
        EXPECT_EQ(f.delegate.takeEvents(), Strings({"didFinish " + movie.toStdString() + " " + passedOn(c.micOn, mic) +
                                                    " " + passedOn(c.systemAudioOn, system) + " no-webcam"}));
        // The video is kept in each case; a sound file remains exactly when its switch was on,
        // which is also when its path was handed on.
        EXPECT_TRUE(QFile::exists(movie));
        EXPECT_EQ(QFile::exists(mic), c.micOn);
        EXPECT_EQ(QFile::exists(system), c.systemAudioOn);
    }
}

// The coordinator finds the bar's holder to place the webcam beside it.
TEST_F(BarTest, FrameIsThatOfWhatHoldsTheBar) {
    BarFixture f;
    // Before the view is loaded or held by a window there is no frame to report, and the result is
    // a null rectangle.
    EXPECT_TRUE(f.bar->frameInScreenCoordinate().isNull());
    QWidget holder;
    holder.setGeometry(100, 200, 500, 90);
    // Gives the view to the holder as its child, so from here on the frame is the holder's whole
    // 500 by 90 and not the size of the bar itself.
    f.bar->view()->setParent(&holder);
    holder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
    // In the global space: y up from the primary screen's bottom edge.
    const int screenHeight = QGuiApplication::primaryScreen()->geometry().height();
    // Qt counts y downwards from the top, so the holder's bottom edge is at 200 + 90 = 290. On a
    // screen 1080 high its y in the global space is 1080 - 290 = 790.
    EXPECT_EQ(f.bar->frameInScreenCoordinate(), QRectF(100, screenHeight - 200 - 90, 500, 90));
    // The holder may delete the bar's view; the bar goes on without it.
    delete f.bar->view();
    // A whole recording is run without the view, so each step that would update a button, the
    // label or the progress bar has to cope with their being gone.
    f.bar->startRecording(600);
    f.bar->didStartRecording();
    f.bar->stopRecording();
    f.bar->didFinishRecording("/tmp/a.mov", std::nullopt, std::nullopt);
    EXPECT_EQ(f.delegate.events.back(), "didFinish /tmp/a.mov - - no-webcam");
}

}  // namespace
