// The road of one recording, in process, on a desktop of the suite's own: a "capture" URL from a
// sender of the maker's team goes through the program's delegate and task queue to a record task,
// whose coordinator (the real one, with the real session windows, bar and engine, and for a window
// the real selection, clicked through XTest) records; the
// bar's Done button stops it, the coordinator hands the movie and both audio tracks to the upload
// (a double, which ends the session as the real one does when it is done), and the record task
// tears the session down. The movie is decoded and checked picture by picture.

#include "platform/core/Defaults.h"
#include "platform/ui/ScreenGeometry.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "tests/support/desktop/PrivateDesktop.h"
#include "tests/video/controls/ControlsFakes.h"
#include "tests/video/coordinator/CoordinatorFakes.h"
#include "tests/video/webcam/SyntheticCamera.h"
#include "video/coordinator/MasterControllerImpl.h"
#include "video/selection/CropController.h"
#include "video/selection/StudioOverlayView.h"
#include "video/shell/AppTaskQueue.h"
#include "video/shell/Constants.h"
#include "video/shell/TRAppDelegate.h"
#include "video/shell/WindowOrderHelper.h"
#include "video/webcam/FaceCamViewController.h"

#include "DecodedVideo.h"
#include "MediaProbe.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QScreen>
#include <QStringList>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace tarvo::video;
using namespace std::chrono_literals;
using tarvo::test::waitUntil;
using tarvo::test::ui::PrivateDesktop;

// How long the recording runs before Done is pressed.
constexpr double kRecordingSeconds = 2.0;
// How far the movie's length may differ from the bar's elapsed time: the first picture comes a
// little after the engine reported its start, and one picture lasts 1/30 s.
constexpr double kLengthSlackSeconds = 0.3;
// A recording's start and its finishing take well under a second; 15 s allow a loaded machine.
constexpr auto kEngineTimeout = 15s;

bool near(const tarvo::test::scene::Rgb& color, const QColor& expected) {
    return std::abs(color.red - expected.red()) < 24 && std::abs(color.green - expected.green()) < 24 &&
           std::abs(color.blue - expected.blue()) < 24;
}

// The program's road from a URL to the upload, with the coordinator's parts a test cannot drive
// (the webcam window, the upload) as doubles. Sounds and alerts stay in the test.
class RecordingRoad {
public:
    // `realSelection`: the selection overlays of the product; otherwise a double. With a `camera`, the
    // product's webcam window on that camera; otherwise a double.
    explicit RecordingRoad(bool realSelection = false, std::shared_ptr<plat::camera::CameraSource> camera = nullptr) {
        EXPECT_TRUE(QDir().mkpath(Constants::videosDirectory()));
        // Both audio tracks are wanted from the start.
        plat::Defaults settings = plat::Defaults::suite(Constants::suitName());
        settings.setBool(QStringLiteral("isMicOn"), true);
        settings.setBool(QStringLiteral("isSystemAudioOn"), true);
        // The record task remembers and activates programs; here nothing else is in front.
        WindowOrderHelper::setShared(std::make_shared<WindowOrderHelper>(workspace_));

        const MasterControllerFactory makeCoordinator = [this, realSelection, camera] {
            MasterControllerImpl::Dependencies deps;
            deps.makeCropController = [this, realSelection]() -> std::unique_ptr<CropControlling> {
                if (realSelection) {
                    CropController::Dependencies selection;
                    selection.openURL = [this](const QUrl& url) {
                        menuURLs.append(url.toString());
                        return true;
                    };
                    return std::make_unique<CropController>(std::move(selection));
                }
                return std::make_unique<tarvo::test::FakeCropController>(cropCalls);
            };
            deps.makeFaceCamViewController = [this, camera]() -> std::unique_ptr<FaceCamViewControlling> {
                if (camera) {
                    FaceCamViewController::Dependencies webcam;
                    webcam.cameraSource = camera;
                    auto controller = std::make_unique<FaceCamViewController>(std::move(webcam));
                    faceCam = controller.get();
                    return controller;
                }
                return std::make_unique<tarvo::test::FakeFaceCam>(faceCamCalls);
            };
            deps.makeUploadController = tarvo::test::fakeUploads(uploads, true);
            deps.makeRecordingViewController = [this] {
                TRRecordingViewController::Dependencies bar;
                bar.alertPresenter = alerts;
                // The feedback sounds would play into the sound server the engine records.
                bar.playSound = [](SoundManager::SoundFeedbacks) {};
                return std::make_unique<TRRecordingViewController>(std::move(bar));
            };
            deps.recordController.alertPresenter = alerts;
            deps.playSound = [](SoundManager::SoundFeedbacks) {};
            coordinator = std::make_shared<MasterControllerImpl>(std::move(deps));
            return coordinator;
        };
        ConfirmationContext confirmation;
        confirmation.alerts = alerts;
        confirmation.workspace = workspace_;
        // No pre or post tasks: they would ask Tarvo Menu and end the process.
        queue_ = std::make_unique<AppTaskQueue>(std::vector<AppTaskPtr>{}, std::vector<AppTaskPtr>{});
        delegate_ = std::make_unique<TRAppDelegate>(*queue_, makeCoordinator, confirmation);
    }
    ~RecordingRoad() {
        // A road that failed half-way ends its session too, and its teardown runs while the parts'
        // logs still exist.
        plat::NotificationCenter::defaultCenter().post(RecordTask::allowTerminateMainTaskNotification);
        waitUntil([&] { return queue_->operationQueue().operationCount() == 0; });
        QCoreApplication::sendPostedEvents();
        WindowOrderHelper::setShared(nullptr);
    }

    // A request from a program of the maker's team: no one is asked.
    void open(const QString& url) {
        URLRequestSender sender;
        sender.isTarvo = true;
        delegate_->openURLs({url}, sender);
    }

    TRRecordingViewController* bar() const { return coordinator ? coordinator->recordingViewController() : nullptr; }

    // Waits until the bar has recorded for `seconds`, then presses Done and waits for the upload.
    // Answers the bar's elapsed time at the press.
    std::optional<double> recordFor(double seconds) {
        if (!waitUntil([&] { return bar() && bar()->isTimerRunning(); }, kEngineTimeout)) {
            ADD_FAILURE() << "the recording never started; alerts: " << alerts->shown();
            return std::nullopt;
        }
        if (!waitUntil([&] { return bar()->elapsedSeconds() >= seconds; })) {
            ADD_FAILURE() << "the recording stopped early; alerts: " << alerts->shown();
            return std::nullopt;
        }
        const double elapsed = bar()->elapsedSeconds();
        QTest::mouseClick(bar()->doneButton(), Qt::LeftButton, {}, bar()->doneButton()->rect().center());
        if (!waitUntil([&] { return !uploads.empty(); }, kEngineTimeout)) {
            ADD_FAILURE() << "nothing reached the upload; alerts: " << alerts->shown();
            return std::nullopt;
        }
        return elapsed;
    }

    std::shared_ptr<tarvo::test::ScriptedAlerts> alerts = std::make_shared<tarvo::test::ScriptedAlerts>();
    std::vector<std::string> cropCalls;
    std::vector<std::string> faceCamCalls;
    // The product's webcam window, when the road has one; the coordinator owns it.
    FaceCamViewController* faceCam = nullptr;
    std::vector<tarvo::test::UploadRequest> uploads;
    // What the real selection opened in Tarvo Menu.
    QStringList menuURLs;
    // Made on the main thread for the record task; kept here too, so that its windows can be
    // looked at after the task has ended.
    std::shared_ptr<MasterControllerImpl> coordinator;

private:
    std::shared_ptr<tarvo::test::FakeWorkspace> workspace_ = std::make_shared<tarvo::test::FakeWorkspace>();
    std::unique_ptr<AppTaskQueue> queue_;
    std::unique_ptr<TRAppDelegate> delegate_;
};

// A part of the movie's picture (y down) and the colour it shows.
struct MoviePart {
    QRect rect;
    QColor color;
};

// The movie shows each part's colour there on every picture, at `size`, and lasts about `elapsed`
// seconds.
void expectMovie(const QString& movie, const QSize& size, double elapsed, const std::vector<MoviePart>& parts) {
    const auto probe = tarvo::test::probeMedia(movie);
    ASSERT_TRUE(probe.hasVideo) << movie.toStdString();
    EXPECT_EQ(probe.video.codec, QStringLiteral("h264"));
    EXPECT_EQ(QSize(probe.video.width, probe.video.height), size);
    ASSERT_GE(probe.video.frameTimes.size(), 2U);
    const double seconds = probe.video.frameTimes.back() - probe.video.frameTimes.front() + 1.0 / 30;
    EXPECT_NEAR(seconds, elapsed, kLengthSlackSeconds);

    int pictures = 0, wrong = 0;
    QString error;
    ASSERT_TRUE(tarvo::test::scene::forEachVideoFrame(
        movie,
        [&](const tarvo::test::scene::DecodedFrame& frame) {
            ++pictures;
            for (const MoviePart& part : parts) {
                // Less a margin that compression smears.
                const QRect inner = part.rect.adjusted(8, 8, -8, -8);
                if (!near(frame.meanColor(inner.x(), inner.y(), inner.width(), inner.height()), part.color)) {
                    ++wrong;
                    break;
                }
            }
        },
        &error))
        << error.toStdString();
    EXPECT_EQ(pictures, static_cast<int>(probe.video.frameTimes.size()));
    EXPECT_EQ(wrong, 0) << "of " << pictures << " pictures do not show the other program";
}

// Each audio track is a file of its own with sound of about the movie's length.
tarvo::test::AudioTrack expectAudioTrack(const std::optional<QString>& track, double elapsed) {
    EXPECT_TRUE(track.has_value());
    if (!track) return {};
    EXPECT_EQ(QFileInfo(*track).absolutePath(), QFileInfo(Constants::videosDirectory()).absoluteFilePath());
    const auto probe = tarvo::test::probeMedia(*track);
    EXPECT_TRUE(probe.hasAudio) << track->toStdString();
    EXPECT_FALSE(probe.hasVideo);
    EXPECT_NEAR(probe.audio.seconds(), elapsed, 1.0) << track->toStdString();
    return probe.audio;
}

// The harness's default microphone plays a tone; nothing plays into its sound output.
void expectAudioTracks(const tarvo::test::UploadRequest& upload, double elapsed) {
    const tarvo::test::AudioTrack mic = expectAudioTrack(upload.mic, elapsed);
    EXPECT_GT(mic.rms(0, mic.seconds()), 0.05) << "the microphone track is silent";
    expectAudioTrack(upload.systemAudio, elapsed);
}

TEST(CoordinatorRecording, ADisplayRequestRecordsThatDisplayAndHandsTheThreeFilesToTheUpload) {
    tarvo::test::TempXdg xdg;
    PrivateDesktop& desktop = *PrivateDesktop::current();
    // Another program fills the second display (the smaller one, left of the primary).
    const QColor green(0x30, 0xa0, 0x50);
    desktop.showManagedWindow(PrivateDesktop::kLeftMonitor, green.rgb() & 0xffffff);
    QScreen* second = plat::ui::orderedScreens().value(1);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->geometry(), PrivateDesktop::kLeftMonitor);

    RecordingRoad road;
    road.open(QStringLiteral("tarvo-video://capture?target=display&display=2"));
    const auto elapsed = road.recordFor(kRecordingSeconds);
    ASSERT_TRUE(elapsed);
    ASSERT_EQ(road.uploads.size(), 1U);
    const tarvo::test::UploadRequest& upload = road.uploads.front();
    EXPECT_TRUE(road.alerts->requests.empty()) << road.alerts->shown();

    // The record task tears the session down once the upload ended it.
    ASSERT_TRUE(waitUntil([&] { return road.cropCalls == std::vector<std::string>{"stop"}; }))
        << testing::PrintToString(road.cropCalls);
    ASSERT_TRUE(road.coordinator);
    TROverlayWindow* frame = road.coordinator->frameWindow();
    TROverlayWindow* control = road.coordinator->recordController().controlWindow();
    ASSERT_TRUE(frame && control);
    EXPECT_FALSE(frame->isVisible());
    EXPECT_FALSE(control->isVisible());

    // The whole second display, in the global space: left of the primary one, its top edge 100
    // points below the primary's.
    const QRect primary = PrivateDesktop::kPrimaryMonitor;
    const QRect left = PrivateDesktop::kLeftMonitor;
    EXPECT_EQ(upload.captureRect,
              QRectF(left.x() - primary.x(), primary.height() - left.bottom() - 1, left.width(), left.height()));
    EXPECT_TRUE(upload.onMainThread);
    EXPECT_EQ(upload.frameWindow.data(), frame);
    EXPECT_FALSE(upload.hasWebcam);
    EXPECT_TRUE(road.faceCamCalls == std::vector<std::string>{"hide"}) << testing::PrintToString(road.faceCamCalls);

    EXPECT_EQ(QFileInfo(upload.video).absolutePath(), QFileInfo(Constants::videosDirectory()).absoluteFilePath());
    expectMovie(upload.video, left.size(), *elapsed, {{QRect(QPoint(), left.size()), green}});
    expectAudioTracks(upload, *elapsed);
}

// The window road: the selection in window mode over every screen, a click on another program's
// window, and that window recorded whole, at even sizes, also where it straddles two monitors: they
// share one X screen, whose framebuffer the recording reads.
TEST(CoordinatorRecording, AWindowRequestRecordsTheWindowClicked) {
    tarvo::test::TempXdg xdg;
    PrivateDesktop& desktop = *PrivateDesktop::current();
    // Another program's window of odd size that straddles the primary display's left edge, 70
    // pixels of it on the left display; its centre lies on the primary display, so it belongs there.
    // The part on the left display shows a blue panel.
    const QRect primary = PrivateDesktop::kPrimaryMonitor;
    const QRect window(primary.x() - 70, 150, 301, 201);
    const QColor orange(0xe0, 0x80, 0x20), blue(0x30, 0x60, 0xc0);
    const xcb_window_t other = desktop.showManagedWindow(window, orange.rgb() & 0xffffff);
    desktop.client().showWindow(QRect(0, 0, 70, 201), blue.rgb() & 0xffffff, other);
    // The whole window relative to the primary display: x 70 left of its left edge; y up from its
    // bottom edge: 480 - (150 + 201) = 129. The even form lowers both odd sizes by one.
    const QRectF recorded(-70, 129, 300, 200);
    ASSERT_EQ(tarvo::test::ui::onPrimary(window), QRectF(-70, 129, 301, 201));

    RecordingRoad road(true);
    road.open(QStringLiteral("tarvo-video://capture?target=window"));
    // One overlay window per screen.
    const auto overlaysShown = [] {
        int shown = 0;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<TROverlayWindow*>(widget) && widget->isVisible()) ++shown;
        }
        return shown;
    };
    ASSERT_TRUE(waitUntil([&] { return overlaysShown() == 2; }));
    tarvo::test::ui::syncQt();
    // On the part of the window that lies on the primary display.
    const QPoint onWindow(primary.x() + 60, window.center().y());
    desktop.movePointer(onWindow);
    desktop.click(onWindow);

    const auto elapsed = road.recordFor(kRecordingSeconds);
    ASSERT_TRUE(elapsed);
    const tarvo::test::UploadRequest& upload = road.uploads.front();
    EXPECT_TRUE(road.alerts->requests.empty()) << road.alerts->shown();
    // The primary display is the global space's origin.
    EXPECT_EQ(upload.captureRect, recorded);
    EXPECT_TRUE(upload.onMainThread);
    expectMovie(upload.video, recorded.size().toSize(), *elapsed,
                {{QRect(0, 0, 70, 200), blue}, {QRect(70, 0, 230, 200), orange}});
    expectAudioTracks(upload, *elapsed);
    ASSERT_TRUE(waitUntil([&] { return overlaysShown() == 0; })) << "the session's windows stayed";
    // Tarvo Menu is told to close its hint when the window was picked and again at the teardown,
    // which may come after the windows have gone.
    EXPECT_TRUE(waitUntil([&] { return road.menuURLs.size() >= 2; }));
    EXPECT_EQ(road.menuURLs, (QStringList{QStringLiteral("tarvo-menu://close-onboarding"),
                                          QStringLiteral("tarvo-menu://close-onboarding")}));
}

// The studio road: a "capture" URL with the studio target, the frame set to 16:9 with the popup
// and to 320 points wide with the width field, the webcam window switched on from the bar (on a
// synthetic camera), and the bar's record button. The movie has the frame's size and shows the
// other program's window with the webcam's round, mirrored picture in its bottom-right corner: the
// webcam window is recorded, the program's other windows are not.
TEST(CoordinatorRecording, AStudioRequestRecordsTheFramedAreaWithTheWebcamWindowInIt) {
    tarvo::test::TempXdg xdg;
    PrivateDesktop& desktop = *PrivateDesktop::current();
    const QRect primary = PrivateDesktop::kPrimaryMonitor;
    const QColor green(0x30, 0xa0, 0x50);
    desktop.showManagedWindow(primary, green.rgb() & 0xffffff);
    desktop.movePointer(primary.center());
    // The camera is ours to use, whatever this machine has.
    tarvo::test::ScriptedPermissions permissions;
    permissions.camera = AuthorizationStatus::authorized;

    auto camera = std::make_shared<tarvo::test::SyntheticCameraSource>();
    RecordingRoad road(true, camera);
    road.open(QStringLiteral("tarvo-video://capture?target=studio"));
    StudioOverlayView* studio = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!qobject_cast<TROverlayWindow*>(widget) || !widget->isVisible()) continue;
            if (auto* view = widget->findChild<StudioOverlayView*>(); view && view->isVisible()) studio = view;
        }
        return studio && road.bar();
    }));
    tarvo::test::ui::syncQt();
    // The 640 × 480 screen's default frame (80, 80, 480, 320); 16:9 keeps its top edge at 400.
    emit studio->aspectRatioPopup()->activated(4);
    ASSERT_EQ(studio->selectionRect(), QRectF(80, 130, 480, 270));
    QLineEdit* width = studio->widthField();
    width->setFocus();
    width->selectAll();
    QTest::keyClicks(width, QStringLiteral("320"));
    QTest::keyClick(width, Qt::Key_Return);
    const QRectF frame(80, 220, 320, 180);
    ASSERT_EQ(studio->selectionRect(), frame);

    // The webcam window: inside the frame's bottom-right corner, 10 points from its edges.
    QTest::mouseClick(road.bar()->cameraButton(), Qt::LeftButton, {}, road.bar()->cameraButton()->rect().center());
    ASSERT_TRUE(waitUntil([&] { return road.faceCam && road.faceCam->cameraWindow(); }));
    TRCameraWindow* webcam = road.faceCam->cameraWindow();
    ASSERT_TRUE(waitUntil([&] { return webcam->isVisible() && !webcam->cameraPreview()->frame().isNull(); }));
    EXPECT_EQ(webcam->frameRect(), QRectF(230, 230, 160, 160));

    QTest::mouseClick(road.bar()->pauseButton(), Qt::LeftButton, {}, road.bar()->pauseButton()->rect().center());
    const auto elapsed = road.recordFor(kRecordingSeconds);
    ASSERT_TRUE(elapsed);
    const tarvo::test::UploadRequest& upload = road.uploads.front();
    EXPECT_TRUE(road.alerts->requests.empty()) << road.alerts->shown();
    EXPECT_EQ(upload.captureRect, frame);
    EXPECT_TRUE(upload.hasWebcam);

    const auto probe = tarvo::test::probeMedia(upload.video);
    ASSERT_TRUE(probe.hasVideo);
    EXPECT_EQ(QSize(probe.video.width, probe.video.height), QSize(320, 180));
    // The circle's middle lies at (230, 90) of the movie (y down): the camera's blue right half
    // shows on its left, its red left half on its right; the other program around it, also in the
    // corners of the window's square (from (150, 10)), which the round window leaves out.
    int pictures = 0, wrong = 0;
    QString error;
    ASSERT_TRUE(tarvo::test::scene::forEachVideoFrame(
        upload.video,
        [&](const tarvo::test::scene::DecodedFrame& picture) {
            ++pictures;
            const bool right = near(picture.meanColor(185, 80, 20, 20), QColor(0x30, 0x50, 0xd0)) &&
                               near(picture.meanColor(255, 80, 20, 20), QColor(0xd0, 0x30, 0x30)) &&
                               near(picture.meanColor(20, 20, 60, 140), green) &&
                               near(picture.meanColor(151, 11, 5, 5), green);
            if (!right) ++wrong;
        },
        &error))
        << error.toStdString();
    EXPECT_GT(pictures, 0);
    EXPECT_EQ(wrong, 0) << "of " << pictures << " pictures do not show the webcam over the other program";
    // The session's end hides the webcam window and stops its camera.
    ASSERT_TRUE(waitUntil([&] { return !webcam->isVisible(); }));
    webcam->syncWithCameraQueue();
    EXPECT_EQ(camera->running(), 0);
}

}  // namespace
