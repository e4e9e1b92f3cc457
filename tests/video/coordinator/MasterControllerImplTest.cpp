// The session coordinator with the real session windows and bars on fake engines, and doubles for
// the selection, the webcam window and the upload. The offscreen platform has two screens of odd
// and even sizes: the primary one, 1366 × 768, and one of 1365 × 767 to its right and lower down,
// so that whole-display recordings show the even rule and the global space (y up from the primary
// screen's bottom edge) differs from Qt's. The suite brings its own main(), which sets the screens
// up before the application object exists.

#include "platform/core/MainThread.h"
#include "platform/ui/ScreenGeometry.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "tests/video/controls/ControlsFakes.h"
#include "tests/video/controls/OffscreenScreens.h"
#include "tests/video/coordinator/CoordinatorFakes.h"
#include "video/coordinator/MasterControllerImpl.h"
#include "video/selection/CropController.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarvo::video;
using tarvo::test::describe;
using tarvo::test::screenAt;
using Calls = std::vector<std::string>;

// The suite's own screens: the primary one has even sides, the second odd ones.
constexpr QRect kEvenScreen(0, 0, 1366, 768);
constexpr QRect kOddScreen(1366, 100, 1365, 767);
// The second screen in the global space: its bottom edge lies 99 points below the primary's.
constexpr QRectF kOddScreenGlobal(1366, -99, 1365, 767);

// One coordinator with its parts. Its bars run on fake engines, their sounds and alerts go
// nowhere; what the parts were asked is kept per part.
struct Session {
    explicit Session(const std::function<void(MasterControllerImpl::Dependencies&)>& adjust = {}) {
        MasterControllerImpl::Dependencies deps;
        deps.makeCropController = [this] {
            auto made = std::make_unique<tarvo::test::FakeCropController>(cropCalls);
            crop = made.get();
            return made;
        };
        deps.makeFaceCamViewController = [this] { return std::make_unique<tarvo::test::FakeFaceCam>(faceCamCalls); };
        deps.makeUploadController = tarvo::test::fakeUploads(uploads);
        deps.makeRecordingViewController = [this] { return makeBar(); };
        deps.recordController.alertPresenter = alerts;
        deps.recordController.restorePreviousFrontmostApp = [] {};
        deps.restorePreviousFrontmostApp = [this] { ++restores; };
        deps.playSound = [this](SoundManager::SoundFeedbacks sound) { sounds.push_back(sound); };
        if (adjust) adjust(deps);
        coordinator = std::make_unique<MasterControllerImpl>(std::move(deps));
    }

    std::unique_ptr<TRRecordingViewController> makeBar() {
        TRRecordingViewController::Dependencies deps;
        deps.makeRecorder = [this](ScreenRecorderDelegate*) -> std::unique_ptr<ScreenRecorderType> {
            auto made = std::make_unique<tarvo::test::FakeRecorder>();
            engine = made.get();
            return made;
        };
        deps.alertPresenter = alerts;
        deps.playSound = [](SoundManager::SoundFeedbacks) {};
        deps.clock = &clock;
        deps.microphones = [] { return std::vector<plat::audio::Microphone>{}; };
        deps.defaultMicrophone = []() -> std::optional<plat::audio::Microphone> { return std::nullopt; };
        deps.cameras = [] { return std::vector<plat::camera::CameraDevice>{}; };
        deps.displayId = [](QScreen*) { return std::uint32_t(42); };
        return std::make_unique<TRRecordingViewController>(std::move(deps));
    }

    TRRecordingViewController* bar() const { return coordinator->recordingViewController(); }
    TROverlayWindow* controlWindow() const { return coordinator->recordController().controlWindow(); }
    std::string barFrame() const { return describe(bar()->frameInScreenCoordinate()); }

    Calls cropCalls;
    Calls faceCamCalls;
    std::vector<tarvo::test::UploadRequest> uploads;
    std::vector<SoundManager::SoundFeedbacks> sounds;
    int restores = 0;
    tarvo::test::FakeClock clock;
    std::shared_ptr<tarvo::test::ScriptedAlerts> alerts = std::make_shared<tarvo::test::ScriptedAlerts>();
    tarvo::test::FakeCropController* crop = nullptr;
    tarvo::test::FakeRecorder* engine = nullptr;
    tarvo::test::SessionEnds ends;
    std::unique_ptr<MasterControllerImpl> coordinator;
};

using MasterControllerImplTest = tarvo::test::OffscreenScreensTest;

// Tarvo Menu names a screen by its 1-based place in the shared order; anything else records the
// main screen. Each screen is recorded whole, with even sides.
TEST_F(MasterControllerImplTest, WholeDisplayRecordingTakesTheNumberedScreenElseTheMainOne) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* name;
        std::optional<std::int64_t> number;
        int screen;
    };
    const Case cases[] = {
        {"no number", std::nullopt, 0},
        {"1", 1, 0},
        {"2", 2, 1},
        {"3, past the last", 3, 0},
        {"0", 0, 0},
        {"-1", -1, 0},
        {"the smallest", kMin, 0},
        {"the largest", kMax, 0},
    };
    // 1366 × 768 is recorded as it is; 1365 × 767 one point narrower and lower.
    const QRectF localArea[] = {{0, 0, 1366, 768}, {0, 0, 1364, 766}};
    const QRectF captureRect[] = {{0, 0, 1366, 768}, {kOddScreenGlobal.topLeft(), QSizeF(1364, 766)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        QScreen* screen = screenAt(c.screen);
        s.coordinator->startWholeDisplayRecording(c.number);

        ASSERT_NE(s.bar(), nullptr);
        EXPECT_EQ(s.bar()->screen(), screen);
        EXPECT_EQ(s.bar()->delegate(), s.coordinator.get());
        EXPECT_EQ(s.coordinator->captureRect(), captureRect[c.screen]);
        ASSERT_TRUE(s.engine->lastStart);
        EXPECT_EQ(s.engine->lastStart->screen, screen);
        EXPECT_EQ(s.engine->lastStart->rect, localArea[c.screen]);
        ASSERT_NE(s.coordinator->frameWindow(), nullptr);
        EXPECT_EQ(s.coordinator->frameWindow()->frame(), screen->geometry());
        EXPECT_TRUE(s.cropCalls.empty()) << "no selection for a whole display";
        EXPECT_EQ(s.ends.count(), 0U);
    }
}

TEST_F(MasterControllerImplTest, WithoutAMainScreenTheFirstIsRecordedAndWithoutAnyTheSessionEnds) {
    {
        SCOPED_TRACE("no main screen");
        Session s([](MasterControllerImpl::Dependencies& deps) {
            deps.screens = [] { return QList<QScreen*>{screenAt(1), screenAt(0)}; };
            deps.mainScreen = [] { return nullptr; };
        });
        s.coordinator->startWholeDisplayRecording(std::nullopt);
        ASSERT_NE(s.bar(), nullptr);
        EXPECT_EQ(s.bar()->screen(), screenAt(1));
    }
    {
        SCOPED_TRACE("no screen at all");
        tarvo::test::LogCapture log;
        Session s([](MasterControllerImpl::Dependencies& deps) {
            deps.screens = [] { return QList<QScreen*>{}; };
            deps.mainScreen = [] { return nullptr; };
        });
        s.coordinator->startWholeDisplayRecording(1);
        EXPECT_EQ(log.errors(), QStringList{QStringLiteral("No screen available for whole display recording.")});
        EXPECT_TRUE(s.ends.postedBy<MasterControllerImpl>({s.coordinator.get()}));
        EXPECT_EQ(s.bar(), nullptr);
        EXPECT_EQ(s.coordinator->frameWindow(), nullptr);
        EXPECT_EQ(s.controlWindow(), nullptr);
    }
}

// A still capture offers no bar and only the free area, and cannot succeed: the shutter sounds, the
// failure is said, and the session ends.
TEST_F(MasterControllerImplTest, AStillCaptureHasNoBarOffersOnlyTheAreaAndAlwaysEndsTheSession) {
    tarvo::test::LogCapture log;
    Session s;
    s.coordinator->startStillCapture();
    EXPECT_EQ(s.coordinator->captureType(), CaptureType::still);
    EXPECT_EQ(s.cropCalls, Calls{"start 0"});
    ASSERT_EQ(s.crop->delegate, s.coordinator.get());
    EXPECT_EQ(s.crop->delegate->allowedSelectionModes(*s.crop), std::vector<SelectionMode>{SelectionMode::crop});
    EXPECT_EQ(s.crop->delegate->recordingControllerView(screenAt(0)), nullptr);
    EXPECT_EQ(s.bar(), nullptr);

    testing::internal::CaptureStdout();
    s.crop->delegate->didSelectArea(screenAt(1), {10.5, 20.5, 100.5, 50.5}, {1376, 696, 100, 50});
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(s.sounds, std::vector<SoundManager::SoundFeedbacks>{SoundManager::SoundFeedbacks::shutter});
    EXPECT_EQ(printed, "Failed to capture screen.\n");
    EXPECT_EQ(log.errors(), QStringList{QStringLiteral("Failed to capture and save image.")});
    EXPECT_TRUE(s.ends.postedBy<MasterControllerImpl>({s.coordinator.get()}));
    EXPECT_EQ(s.cropCalls, (Calls{"start 0", "stop"}));
    EXPECT_EQ(s.coordinator->frameWindow(), nullptr) << "nothing was recorded";
    EXPECT_TRUE(s.uploads.empty());
}

// A video selection in window mode: the bar sits in the selection's holder, hides while an area is
// dragged, comes back with the chosen area, which is recorded as selected, and the selection closes.
TEST_F(MasterControllerImplTest, AChosenAreaIsRecordedAsSelectedAndTheSelectionCloses) {
    Session s;
    s.coordinator->startVideoCapture(SelectionMode::window);
    EXPECT_EQ(s.coordinator->captureType(), CaptureType::video);
    EXPECT_EQ(s.cropCalls, Calls{"start 1"});
    CropControllerDelegate& delegate = *s.crop->delegate;
    EXPECT_EQ(delegate.allowedSelectionModes(*s.crop),
              (std::vector<SelectionMode>{SelectionMode::crop, SelectionMode::window, SelectionMode::studio}));

    QWidget* view = delegate.recordingControllerView(screenAt(1));
    ASSERT_NE(view, nullptr);
    ASSERT_NE(s.bar(), nullptr);
    EXPECT_EQ(view, s.bar()->view());
    EXPECT_EQ(s.bar()->screen(), screenAt(1));
    EXPECT_EQ(view->size(), view->sizeHint());
    // The selection's holder.
    QWidget holder;
    holder.setGeometry(1500, 300, 600, 200);
    view->setParent(&holder);
    view->show();
    holder.show();

    const QRectF dragged(1400, 100, 300, 200);
    delegate.didDragSelection(dragged);
    EXPECT_TRUE(view->isHidden());
    EXPECT_EQ(s.faceCamCalls, Calls{"update - " + describe(dragged) + " " + s.barFrame()});

    const QRectF local(10.5, 20.25, 301, 201);
    const QRectF global(1376, -79, 300, 200);
    delegate.didSelectArea(screenAt(1), local, global);
    EXPECT_EQ(s.coordinator->captureRect(), global);
    ASSERT_TRUE(s.engine->lastStart);
    EXPECT_EQ(s.engine->lastStart->screen, screenAt(1));
    EXPECT_EQ(s.engine->lastStart->rect, local) << "the area as selected; the engine makes it even";
    ASSERT_NE(s.controlWindow(), nullptr);
    EXPECT_EQ(s.controlWindow()->contentView(), view);
    EXPECT_TRUE(view->isVisible()) << "the bar came back";
    EXPECT_EQ(s.cropCalls, (Calls{"start 1", "stop"}));
    EXPECT_EQ(s.ends.count(), 0U);
}

// The bar's reports during the recording: the start brings the control window forward (without the
// keyboard), a resume hands the front back, camera choices go to the webcam window with the
// recorded area and the bar's place, and a cancel hides the camera and ends the session.
TEST_F(MasterControllerImplTest, TheBarsReportsReachTheWindowsTheWebcamAndTheSession) {
    Session s;
    s.coordinator->startWholeDisplayRecording(2);
    TROverlayWindow* control = s.controlWindow();
    ASSERT_NE(control, nullptr);
    control->orderOut();

    s.bar()->didStartRecording();
    EXPECT_TRUE(control->isVisible());
    EXPECT_FALSE(control->isKeyWindow()) << "a key window would take the keyboard from the recorded programs";

    s.bar()->pauseRecording();
    s.bar()->resumeRecording();
    EXPECT_EQ(s.restores, 1);

    const std::string place = describe(s.coordinator->captureRect()) + " " + s.barFrame();
    s.coordinator->onChangeCameraLocation(CameraLocationType::followMouse);
    s.coordinator->onChangeCamera({QStringLiteral("usb-cam"), QStringLiteral("Cam"), QStringLiteral("/dev/video0")});
    s.coordinator->toggleCameraWindow(false, screenAt(1));
    s.bar()->cancel();
    EXPECT_EQ(s.faceCamCalls, (Calls{"update 1 " + place, "change usb-cam", "toggle off SECOND " + place, "hide"}));
    EXPECT_TRUE(s.ends.postedBy<MasterControllerImpl>({nullptr})) << "a cancel ends the session with no object";
    EXPECT_TRUE(s.uploads.empty());
}

TEST_F(MasterControllerImplTest, StudioModeConfiguresTheBarOnlyWhenThereIsOne) {
    Session s;
    s.coordinator->startVideoCapture(SelectionMode::studio);
    CropControllerDelegate& delegate = *s.crop->delegate;

    delegate.didEnterStudioMode(*s.crop);
    EXPECT_EQ(s.bar(), nullptr) << "no bar is made for studio mode";

    delegate.recordingControllerView(screenAt(0));
    ASSERT_NE(s.bar(), nullptr);
    delegate.didEnterStudioMode(*s.crop);
    EXPECT_EQ(s.bar()->pauseButtonAction(), TRRecordingViewController::PauseButtonAction::studioStart);
    s.bar()->studioStart();
    EXPECT_EQ(s.cropCalls, (Calls{"start 2", "startStudioRecording"}));

    const QRectF frame(200, 150, 640, 360);
    delegate.studioSelectionDidChange(*s.crop, frame);
    EXPECT_EQ(s.faceCamCalls, Calls{"update - " + describe(frame) + " " + s.barFrame()});
    // The camera switched on while the frame is set goes by the frame, not beside the bar (which lies
    // in the studio overlay covering the screen).
    s.faceCamCalls.clear();
    tarvo::test::ScriptedPermissions permissions;
    permissions.camera = AuthorizationStatus::authorized;
    s.coordinator->toggleCameraWindow(true, screenAt(0));
    s.coordinator->onChangeCameraLocation(CameraLocationType::corner);
    EXPECT_EQ(s.faceCamCalls,
              (Calls{"toggle on " + screenAt(0)->name().toStdString() + " " + describe(frame) + " " + s.barFrame(),
                     "update 0 " + describe(frame) + " " + s.barFrame()}));

    delegate.didLeaveStudioMode(*s.crop);
    EXPECT_EQ(s.bar()->pauseButtonAction(), TRRecordingViewController::PauseButtonAction::pause);
    s.faceCamCalls.clear();
    s.coordinator->onChangeCameraLocation(CameraLocationType::corner);
    EXPECT_EQ(s.faceCamCalls, Calls{"update 0 - " + s.barFrame()}) << "the frame counts only in studio mode";
}

// The finished recording goes to a new upload with the frame window, now hidden, and the setting store; tracks
// the recording does not have arrive as none, an unknown area as the zero rectangle. Without an
// upload the session ends, leaving the files.
TEST_F(MasterControllerImplTest, TheFinishedRecordingGoesToTheUpload) {
    struct Case {
        const char* name;
        bool wholeDisplay;
        std::optional<QString> mic, systemAudio;
        bool hasWebcam;
        bool hasUpload;
    };
    const Case cases[] = {
        {"every track, a whole display", true, QStringLiteral("/v/mic.m4a"), QStringLiteral("/v/system.m4a"), true,
         true},
        {"no tracks, no area", false, std::nullopt, std::nullopt, false, true},
        {"no upload", true, std::nullopt, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarvo::test::LogCapture log;
        Session s([&c](MasterControllerImpl::Dependencies& deps) {
            if (!c.hasUpload) deps.makeUploadController = nullptr;
        });
        if (c.wholeDisplay) {
            s.coordinator->startWholeDisplayRecording(1);
            ASSERT_TRUE(s.controlWindow() && s.controlWindow()->isVisible());
        } else {
            s.coordinator->startVideoCapture(SelectionMode::crop);
            s.crop->delegate->recordingControllerView(screenAt(0));
        }
        s.coordinator->recordingViewControllerDidFinishRecording(*s.bar(), QStringLiteral("/v/movie.mov"), c.mic,
                                                                 c.systemAudio, c.hasWebcam);

        EXPECT_EQ(s.faceCamCalls, Calls{"hide"});
        if (s.controlWindow()) {
            EXPECT_FALSE(s.controlWindow()->isVisible());
        }
        // The frame leaves with the bar: the conversion and the upload leave the screen to the user.
        if (s.coordinator->frameWindow()) {
            EXPECT_FALSE(s.coordinator->frameWindow()->isVisible());
        }
        if (!c.hasUpload) {
            EXPECT_TRUE(s.uploads.empty());
            EXPECT_TRUE(s.ends.postedBy<MasterControllerImpl>({s.coordinator.get()}));
            EXPECT_EQ(log.errors().size(), 1);
            continue;
        }
        ASSERT_EQ(s.uploads.size(), 1U);
        const auto& upload = s.uploads.front();
        EXPECT_EQ(upload.video, QStringLiteral("/v/movie.mov"));
        EXPECT_EQ(upload.mic, c.mic);
        EXPECT_EQ(upload.systemAudio, c.systemAudio);
        EXPECT_EQ(upload.hasWebcam, c.hasWebcam);
        EXPECT_EQ(upload.captureRect, c.wholeDisplay ? QRectF(kEvenScreen) : QRectF(0, 0, 0, 0));
        EXPECT_EQ(upload.frameWindow.data(), s.coordinator->frameWindow());
        EXPECT_EQ(upload.settingStore, s.coordinator->settingStore());
        EXPECT_NE(upload.settingStore, nullptr);
        EXPECT_NE(s.coordinator->uploadController(), nullptr);
        EXPECT_EQ(s.ends.count(), 0U) << "the upload ends the session when it is done";
    }
}

TEST_F(MasterControllerImplTest, TeardownClosesTheFrameAndControlWindowsAndStopsTheSelection) {
    Session s;
    s.coordinator->startVideoCapture(SelectionMode::crop);
    s.crop->delegate->recordingControllerView(screenAt(0));
    s.crop->delegate->didSelectArea(screenAt(0), {100, 100, 400, 300}, {100, 368, 400, 300});
    TROverlayWindow* frame = s.coordinator->frameWindow();
    TROverlayWindow* control = s.controlWindow();
    ASSERT_TRUE(frame && control);
    ASSERT_TRUE(frame->isVisible() && control->isVisible());

    s.coordinator->tearDownSession();
    EXPECT_FALSE(frame->isVisible());
    EXPECT_FALSE(control->isVisible());
    EXPECT_EQ(s.cropCalls, (Calls{"start 0", "stop", "stop"})) << "stopped on the choice, and again at the end";

    // A session that never got that far tears down all the same.
    Session early;
    early.coordinator->tearDownSession();
    EXPECT_EQ(early.cropCalls, Calls{"stop"});
}

// The bar owns its view; the real selection holds it only while it lies in the holder or the studio
// frame, and hands it back when it stops. However the session ends and whatever goes first, the
// view stays the bar's until the bar goes, and the overlay windows go without it.
TEST_F(MasterControllerImplTest, EveryTeardownOrderLeavesTheBarsViewToTheBar) {
    enum class End { areaSelected, escape, coordinatorReleased };
    struct Case {
        const char* name;
        bool inStudio;  // the bar in the studio frame rather than in its holder
        End end;
    };
    const Case cases[] = {
        {"an area selected, then the session ended", false, End::areaSelected},
        {"Escape with the bar in its holder", false, End::escape},
        {"Escape with the bar in the studio frame", true, End::escape},
        {"the coordinator let go during the selection, the bar in its holder", false, End::coordinatorReleased},
        {"the coordinator let go during the selection, the bar in the studio frame", true, End::coordinatorReleased},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CropController* selection = nullptr;
        Session s([&](MasterControllerImpl::Dependencies& deps) {
            deps.makeCropController = [&selection] {
                CropController::Dependencies parts;
                parts.studioViews = std::make_shared<tarvo::test::FakeStudioViews>();
                parts.openURL = [](const QUrl&) { return false; };
                parts.mouseLocation = [] { return QPointF(683, 384); };  // the primary screen's middle
                WindowFinder::Dependencies finder;
                finder.windows = [] { return std::vector<plat::x11::OnScreenWindow>{}; };
                parts.windowFinder = std::make_shared<const WindowFinder>(std::move(finder));
                auto made = std::make_unique<CropController>(std::move(parts));
                selection = made.get();
                return made;
            };
        });
        s.coordinator->startVideoCapture(SelectionMode::crop);
        ASSERT_NE(selection->recordingOverlay(), nullptr);
        const ScreenOverlay overlay = *selection->recordingOverlay();
        std::vector<QPointer<TROverlayWindow>> windows;
        for (const ScreenOverlay& each : selection->screenOverlays()) windows.push_back(each.window);
        ASSERT_NE(s.bar(), nullptr);
        const QPointer<QWidget> view = s.bar()->view();
        ASSERT_EQ(view->parentWidget(), overlay.draggableView.data());
        if (c.inStudio) {
            selection->switchMode(SelectionMode::studio);
            ASSERT_EQ(view->parentWidget(), overlay.studioContent.data());
        }

        switch (c.end) {
            case End::areaSelected:
                selection->cropViewDidFinishDraggingRect(*overlay.cropView, {100, 100, 400, 300});
                ASSERT_NE(s.controlWindow(), nullptr);
                EXPECT_EQ(view->window(), s.controlWindow()) << "the recording took the bar";
                break;
            case End::escape:
                tarvo::test::sendKey(overlay.window->contentView(), Qt::Key_Escape);
                EXPECT_TRUE(s.ends.postedBy<CropControlling>({selection}));
                break;
            case End::coordinatorReleased:
                break;
        }
        if (c.end != End::coordinatorReleased) {
            s.coordinator->tearDownSession();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            for (const auto& window : windows) EXPECT_FALSE(window) << "the overlay windows are gone";
            ASSERT_TRUE(view) << "the view is the bar's";
            if (c.end == End::escape) {
                EXPECT_EQ(view->parentWidget(), nullptr) << "handed back to the bar";
            }
        }
        s.coordinator.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(view) << "the bar took its view along";
        for (const auto& window : windows) EXPECT_FALSE(window) << "the overlay windows are gone";
    }
}

// Microphone and camera. An authorised device is used at once. Otherwise the selection and the
// frame window go down to the normal level while the desktop is asked (it may show something), and
// the answer, from whatever thread it comes, is handled on the main thread: the bar gets it, the
// webcam window shows only on a yes, and the windows come back up.
TEST_F(MasterControllerImplTest, PermissionAnswersAreHandledOnTheMainThreadWithTheWindowsLoweredWhileAsking) {
    enum class Device { microphone, camera };
    enum class Answer { none, yes, no };
    struct Case {
        const char* name;
        Device device;
        AuthorizationStatus status;
        Answer answer;         // the desktop's answer to a request
        bool fromOtherThread;  // whether it comes on a thread of its own
        bool granted;          // the outcome
    };
    const Case cases[] = {
        {"microphone authorised", Device::microphone, AuthorizationStatus::authorized, Answer::none, false, true},
        {"microphone asked, yes", Device::microphone, AuthorizationStatus::notDetermined, Answer::yes, false, true},
        {"microphone asked, no, from another thread", Device::microphone, AuthorizationStatus::notDetermined,
         Answer::no, true, false},
        {"microphone denied", Device::microphone, AuthorizationStatus::denied, Answer::none, false, false},
        {"camera authorised", Device::camera, AuthorizationStatus::authorized, Answer::none, false, true},
        {"camera asked, yes, from another thread", Device::camera, AuthorizationStatus::notDetermined, Answer::yes,
         true, true},
        {"camera asked, no", Device::camera, AuthorizationStatus::notDetermined, Answer::no, false, false},
        {"camera restricted", Device::camera, AuthorizationStatus::restricted, Answer::none, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarvo::test::ScriptedPermissions permissions;
        (c.device == Device::microphone ? permissions.microphone : permissions.camera) = c.status;
        Session s;
        s.coordinator->startVideoCapture(SelectionMode::crop);
        s.crop->delegate->recordingControllerView(screenAt(0));
        s.crop->delegate->didSelectArea(screenAt(0), {100, 100, 400, 300}, {100, 368, 400, 300});
        TROverlayWindow* frame = s.coordinator->frameWindow();
        ASSERT_NE(frame, nullptr);
        s.cropCalls.clear();
        std::optional<int> levelWhileAsking;
        permissions.onAsk = [&] { levelWhileAsking = frame->level(); };

        std::vector<std::string> answers;  // the bar's microphone answers
        const std::string place = describe(s.coordinator->captureRect()) + " " + s.barFrame();
        if (c.device == Device::microphone) {
            s.coordinator->recordingViewControllerWithDecideEnableMic(*s.bar(), [&answers](bool granted) {
                answers.push_back(std::string(granted ? "yes" : "no") + (plat::isMainThread() ? "" : " off main"));
            });
        } else {
            s.coordinator->toggleCameraWindow(true, screenAt(0));
        }

        const bool asks = c.status != AuthorizationStatus::authorized;
        if (c.answer != Answer::none) {
            ASSERT_EQ(permissions.pending.size(), 1U);
            EXPECT_EQ(levelWhileAsking, plat::ui::window_level::normal);
            EXPECT_EQ(s.cropCalls, Calls{"priority low"});
            EXPECT_TRUE(answers.empty() && s.faceCamCalls.empty()) << "used before the answer";
            if (c.fromOtherThread) {
                std::thread desktop([&] { permissions.answer(c.answer == Answer::yes); });
                desktop.join();
            } else {
                permissions.answer(c.answer == Answer::yes);
            }
        } else {
            EXPECT_TRUE(permissions.pending.empty());
        }
        if (asks) {
            // Answers are handled on the main thread's next turn, after the windows came back up.
            ASSERT_TRUE(tarvo::test::waitUntil([&] { return s.cropCalls.size() == 2; }));
            EXPECT_EQ(s.cropCalls, (Calls{"priority low", "priority high"}));
            EXPECT_EQ(frame->level(), plat::ui::window_level::overlay);
        } else {
            EXPECT_TRUE(s.cropCalls.empty());
        }
        // Denied and restricted devices are explained in an alert; nothing is asked.
        EXPECT_EQ(permissions.alerts->requests.size(),
                  c.status == AuthorizationStatus::denied || c.status == AuthorizationStatus::restricted ? 1U : 0U);
        if (c.device == Device::microphone) {
            EXPECT_EQ(answers, Calls{c.granted ? "yes" : "no"});
        } else {
            EXPECT_EQ(s.faceCamCalls, c.granted ? Calls{"toggle on PRIMARY " + place} : Calls{})
                << "the webcam window shows only when the camera may be used";
        }
    }
}

// A camera answer that comes after the session ended neither shows the camera nor raises windows.
TEST_F(MasterControllerImplTest, ACameraAnswerAfterTheSessionEndedShowsNothing) {
    tarvo::test::ScriptedPermissions permissions;
    permissions.camera = AuthorizationStatus::notDetermined;
    Session s;
    s.coordinator->startWholeDisplayRecording(1);
    s.coordinator->toggleCameraWindow(true, screenAt(0));
    ASSERT_EQ(permissions.pending.size(), 1U);
    s.coordinator->tearDownSession();
    s.cropCalls.clear();

    permissions.answer(true);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(s.faceCamCalls.empty());
    EXPECT_TRUE(s.cropCalls.empty());
    EXPECT_EQ(s.coordinator->frameWindow()->level(), plat::ui::window_level::normal);
}

}  // namespace

int main(int argc, char** argv) {
    return tarvo::test::runTestsOnOffscreenScreens(
        argc, argv, {{QStringLiteral("PRIMARY"), kEvenScreen}, {QStringLiteral("SECOND"), kOddScreen}});
}
