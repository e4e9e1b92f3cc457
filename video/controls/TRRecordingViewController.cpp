/*
 * Runs the control bar of one recording: clicks become calls on the recording engine, and the
 * engine's reports become button states, sounds, alerts and calls on the delegate. view() builds
 * the bar on first use; beginRecording() starts the engine, for a first start as for a restart.
 * The elapsed time is the sum of closed stretches and the running one, and a timer tick stops the
 * recording at its limit. stopped_ is never set back, so a controller serves one session.
 * canceled_ and finalReportSent_ keep late engine reports from the delegate once the outcome is
 * settled.
 */
#include "video/controls/TRRecordingViewController.h"

#include "platform/core/Localization.h"
#include "platform/core/Logger.h"
#include "platform/core/MainThread.h"
#include "platform/ui/OverlayWindow.h"
#include "platform/ui/QtAlertPresenter.h"
#include "platform/ui/ScreenGeometry.h"
#include "video/controls/ControlButtons.h"
#include "video/controls/RecordingTimeLabel.h"
#include "video/controls/TRProgressBar.h"
#include "video/shell/UserDefaultsHelper.h"

#include <QCursor>
#include <QFile>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <atomic>
#include <cmath>
#include <utility>

namespace tarvo::video {
namespace {

plat::Logger logger() { return plat::Logger::forCategory(QStringLiteral("TRRecordingViewController")); }

constexpr int kProgressBarHeight = 6;  // points
constexpr int kStackSpacing = 8;       // points between the bar's controls, and below the progress bar
constexpr int kRowSideInset = 8;       // points left and right of the row
constexpr int kBottomInset = 8;        // points below the row
// Device items sit one level below their menu's header.
const QString kMenuIndent = QStringLiteral("    ");

// The strip behind the controls: the bar's dark grey with slightly rounded corners.
class ControlBarView final : public QWidget {
public:
    static inline const QColor kBackgroundColor = QColor::fromRgb(31, 31, 31);

    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kBackgroundColor);
        painter.drawRoundedRect(QRectF(rect()), TRRecordingViewController::kViewCornerRadius,
                                TRRecordingViewController::kViewCornerRadius);
    }
};

// The RandR monitor of the screen; 0, which no display has, when none matches.
std::uint32_t displayIdOfScreen(QScreen* screen) {
    if (const auto id = plat::ui::displayId(screen)) {
        return *id;
    }
    logger().error(QStringLiteral("No display matches the screen \"%1\".").arg(screen ? screen->name() : QString()));
    return 0;
}

// Menu titles treat '&' as a shortcut marker; a device's own name must show as it is.
QString menuText(const QString& text) { return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }

// A switch shows its animation while on and its still "off" image otherwise.
void showSwitch(ControllerButton* button, bool on, const QStringList& onImages, const QString& offImage) {
    if (!button) {
        return;
    }
    if (on) {
        button->setImages(onImages);
    } else {
        // setImage() also empties the button's image list, and that is what ends the animation.
        button->setImage(offImage);
    }
}

QAction* addHeader(QMenu& menu, const QString& title) {
    QAction* header = menu.addAction(menuText(title));
    header->setEnabled(false);
    return header;
}

QAction* addItem(QMenu& menu, const QString& title, bool checked) {
    QAction* item = menu.addAction(kMenuIndent + menuText(title));
    item->setCheckable(true);
    item->setChecked(checked);
    return item;
}

}  // namespace

TRRecordingViewController::TRRecordingViewController(QObject* parent)
    : TRRecordingViewController(Dependencies{}, parent) {}

// A dependency left empty gets the program's own default. The defaults have to be in place before
// the rest of the constructor, which already calls three of them: cameras, makeRecorder and
// defaultMicrophone.
TRRecordingViewController::TRRecordingViewController(Dependencies dependencies, QObject* parent)
    : QObject(parent), deps_(std::move(dependencies)) {
    if (!deps_.makeRecorder) {
        deps_.makeRecorder = [](ScreenRecorderDelegate* delegate) { return makeScreenRecorder(delegate); };
    }
    if (!deps_.alertPresenter) {
        deps_.alertPresenter = std::make_shared<plat::QtAlertPresenter>();
    }
    if (!deps_.playSound) {
        deps_.playSound = [](SoundManager::SoundFeedbacks sound) { SoundManager::shared().playWithSound(sound); };
    }
    if (!deps_.clock) {
        // A plain pointer: the clock is not owned here, and one that is passed in has to outlive
        // this controller.
        deps_.clock = &plat::HostClock::shared();
    }
    if (!deps_.microphones) {
        deps_.microphones = [] { return plat::audio::microphones(); };
    }
    if (!deps_.defaultMicrophone) {
        deps_.defaultMicrophone = [] { return plat::audio::defaultMicrophone(); };
    }
    if (!deps_.cameras) {
        deps_.cameras = [] { return plat::camera::cameras(); };
    }
    if (!deps_.displayId) {
        deps_.displayId = displayIdOfScreen;
    }

    // The timer only refreshes the display and tests the limit. The elapsed time comes from the
    // clock, so late ticks do not falsify it.
    timer_.setInterval(kTickInterval);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &TRRecordingViewController::updateProgressIndicator);

    isMicOn_ = UserDefaultsHelper::isMicOn();
    isSystemAudioOn_ = UserDefaultsHelper::isSystemAudioOn();
    if (auto cameras = deps_.cameras(); !cameras.empty()) {
        selectedCamera_ = std::move(cameras.front());
    }
    screenRecorder_ = deps_.makeRecorder(this);
    if (!screenRecorder_) {
        // Fail closed: a start reports that nothing can be recorded, as any engine that cannot run.
        screenRecorder_ = std::make_unique<UnavailableRecorder>(this, QStringLiteral("No recording engine was made."));
    }
    // A second view of the same engine object, not an owner; null when the engine cannot start
    // over. Whether there is a restart button, and how cancel() works, depends on it.
    resettable_ = dynamic_cast<ResettableRecorder*>(screenRecorder_.get());
    selectedMicrophone_ = deps_.defaultMicrophone();
}

// The engine is destroyed here in the body rather than with the members, because it was given this
// controller as its delegate: a report made while it shuts down still finds the members alive.
// Deleting a null pointer does nothing, so it does not matter if no menu or view was ever made.
TRRecordingViewController::~TRRecordingViewController() {
    timer_.stop();
    delete shownMenu_.data();
    delete view_.data();
    screenRecorder_.reset();
}

QStringList TRRecordingViewController::micImages() {
    return {QStringLiteral("mic_0"), QStringLiteral("mic_1"), QStringLiteral("mic_2"), QStringLiteral("mic_3")};
}

QStringList TRRecordingViewController::soundImages() {
    return {QStringLiteral("sound_0"), QStringLiteral("sound_1"), QStringLiteral("sound_2"), QStringLiteral("sound_3")};
}

QWidget* TRRecordingViewController::view() {
    if (!viewBuilt_) {
        // Set before building, so that a call to view() from within the build returns instead of
        // building again. The flag, not the pointer, decides: a bar that was deleted later is not
        // rebuilt.
        viewBuilt_ = true;
        loadView();
        viewDidLoad();
    }
    return view_;
}

void TRRecordingViewController::loadView() {
    auto* root = new ControlBarView();
    view_ = root;

    progressBar_ = new TRProgressBar(root);
    progressBar_->setFixedHeight(kProgressBarHeight);
    recordingTimeLabel_ = new RecordingTimeLabel(root);
    recordingTimeLabel_->setText(kNoTimeText);

    cancelButton_ = new CircleButton(root);
    cancelButton_->setImage(QStringLiteral("cancel_disabled"));
    connect(cancelButton_, &ControlButton::clicked, this, &TRRecordingViewController::cancel);
    refreshButton_ = new CircleButton(root);
    refreshButton_->setImage(QStringLiteral("refresh_disabled"));
    connect(refreshButton_, &ControlButton::clicked, this, &TRRecordingViewController::refreshRecording);
    pauseButton_ = new CircleButton(root);
    pauseButton_->setImage(QStringLiteral("pause"));
    connect(pauseButton_, &ControlButton::clicked, this, &TRRecordingViewController::onPauseButton);
    doneButton_ = new CircleButton(root);
    doneButton_->setImage(QStringLiteral("check"));
    connect(doneButton_, &ControlButton::clicked, this, &TRRecordingViewController::stopRecording);

    micButton_ = new ControllerButton(root);
    showSwitch(micButton_, isMicOn_, micImages(), QStringLiteral("mic_muted"));
    // A switch that is on from the start counts as a track that was used; finishWithFiles() passes
    // on or deletes the track's file by this flag.
    hasMicAudioTrack_ = isMicOn_;
    connect(micButton_, &ControlButton::clicked, this, &TRRecordingViewController::toggleMic);

    cameraButton_ = new ControllerButton(root);
    cameraButton_->setImage(QStringLiteral("camera_off"));
    connect(cameraButton_, &ControlButton::clicked, this, &TRRecordingViewController::toggleCamera);
    cameraMenuButton_ = new ShowMenuButton(root);
    cameraMenuButton_->setImage(QStringLiteral("caret_up"));
    connect(cameraMenuButton_, &ControlButton::clicked, this, &TRRecordingViewController::showCameraMenu);
    microphoneMenuButton_ = new ShowMenuButton(root);
    microphoneMenuButton_->setImage(QStringLiteral("caret_up"));
    connect(microphoneMenuButton_, &ControlButton::clicked, this, &TRRecordingViewController::showMicrophoneMenu);

    if (screenRecorder_->isSystemAudioRecordingSupported()) {
        systemAudioButton_ = new ControllerButton(root);
        showSwitch(systemAudioButton_, isSystemAudioOn_, soundImages(), QStringLiteral("sound_muted"));
        hasSystemAudioTrack_ = isSystemAudioOn_;
        connect(systemAudioButton_, &ControlButton::clicked, this, &TRRecordingViewController::toggleSystemAudio);
    }

    auto* row = new QHBoxLayout();
    row->setContentsMargins(kRowSideInset, 0, kRowSideInset, 0);
    row->setSpacing(kStackSpacing);
    const auto add = [row](QWidget* control) { row->addWidget(control, 0, Qt::AlignVCenter); };
    add(recordingTimeLabel_);
    add(cancelButton_);
    if (resettable_) {
        add(refreshButton_);
    } else {
        // Engines that cannot start over in place have no restart.
        refreshButton_->setEnabled(false);
        refreshButton_->hide();
    }
    add(pauseButton_);
    add(doneButton_);
    if (systemAudioButton_) {
        add(systemAudioButton_);
    }
    add(micButton_);
    add(microphoneMenuButton_);
    add(cameraButton_);
    add(cameraMenuButton_);

    auto* column = new QVBoxLayout(root);
    column->setContentsMargins(0, 0, 0, kBottomInset);
    column->setSpacing(kStackSpacing);
    column->addWidget(progressBar_);
    column->addLayout(row);
    // The bar is always its fitting size.
    column->setSizeConstraint(QLayout::SetFixedSize);
    root->adjustSize();
}

void TRRecordingViewController::viewDidLoad() {
    screenRecorder_->toggleMic(isMicOn_);
    setCircle(cancelButton_, true, QStringLiteral("cancel"));
    setPauseButton(false, QStringLiteral("pause_disabled"), PauseButtonAction::pause);
    setCircle(doneButton_, false, QStringLiteral("check_disabled"));
    setRefreshButtonEnabled(false);
}

// Changes only what it is given: no value for enabled leaves that state alone, and an empty image
// name keeps the artwork. didStartRecording() passes false and no image, which locks the cancel
// button and leaves its look as it is.
void TRRecordingViewController::setCircle(CircleButton* button, std::optional<bool> enabled, const QString& image) {
    if (!button) {
        return;
    }
    if (enabled) {
        button->setEnabled(*enabled);
    }
    if (!image.isEmpty()) {
        button->setImage(image);
    }
}

// One button serves as record, pause and resume. The action is stored along with the image so that
// a click does what the button shows; change the two together here and not through setCircle(),
// unless the button is just being disabled.
void TRRecordingViewController::setPauseButton(std::optional<bool> enabled, const QString& image,
                                               PauseButtonAction action) {
    pauseAction_ = action;
    setCircle(pauseButton_, enabled, image);
}

void TRRecordingViewController::setRefreshButtonEnabled(bool enabled) {
    if (resettable_) {
        setCircle(refreshButton_, enabled, enabled ? QStringLiteral("refresh") : QStringLiteral("refresh_disabled"));
    }
}

void TRRecordingViewController::onPauseButton() {
    switch (pauseAction_) {
        case PauseButtonAction::pause:
            pauseRecording();
            break;
        case PauseButtonAction::resume:
            resumeRecording();
            break;
        case PauseButtonAction::studioStart:
            studioStart();
            break;
    }
}

// Turns the pause button into a record button whose click runs the handler. beginRecording() drops
// the handler, so it cannot start a second recording.
void TRRecordingViewController::configureForStudio(std::function<void()> studioStartHandler) {
    if (stopped_) {
        return;
    }
    studioStartHandler_ = std::move(studioStartHandler);
    setPauseButton(true, QStringLiteral("record"), PauseButtonAction::studioStart);
}

void TRRecordingViewController::configureForCropOrWindow() {
    if (stopped_) {
        return;
    }
    studioStartHandler_ = nullptr;
    setPauseButton(false, QStringLiteral("pause_disabled"), PauseButtonAction::pause);
}

// The frame is that of the widget holding the bar, not of the bar itself. Both branches give Qt
// coordinates, which the last line turns into the global space.
QRectF TRRecordingViewController::frameInScreenCoordinate() const {
    if (!view_ || !view_->parentWidget()) {
        return {};
    }
    const QWidget* holder = view_->parentWidget();
    // A window's frame leaves out the shadow around its content.
    const auto* window = qobject_cast<const plat::ui::OverlayWindow*>(holder);
    const QRect frame = window ? window->frame() : QRect(holder->mapToGlobal(QPoint(0, 0)), holder->size());
    return plat::ui::ScreenSpace::current().globalFromQt(QRectF(frame));
}

void TRRecordingViewController::studioStart() {
    if (stopped_ || !studioStartHandler_) {
        return;
    }
    // The handler may start the recording, which drops the handler: run a copy.
    const auto handler = studioStartHandler_;
    handler();
}

void TRRecordingViewController::startRecording(double maxRecordingTimeSeconds) {
    if (stopped_) {
        logger().notice(QStringLiteral("A start after the recording ended is ignored."));
        return;
    }
    // Kept for restarts: refreshRecording() goes straight to beginRecording(), so the new take
    // runs under the same limit.
    maxRecordingTime_ = maxRecordingTimeSeconds;
    beginRecording();
}

// The buttons change before the engine is called. An engine that fails at once may report from
// inside startRecording(), and the report's endActions() then has the last word; in the other
// order, pause and done would be enabled again after the failure. The timer is left to
// didStartRecording() and refreshRecording().
void TRRecordingViewController::beginRecording() {
    studioStartHandler_ = nullptr;
    setCircle(cancelButton_, false, QStringLiteral("cancel_disabled"));
    setRefreshButtonEnabled(false);
    setPauseButton(true, QStringLiteral("pause"), PauseButtonAction::pause);
    setCircle(doneButton_, true, QStringLiteral("check"));
    screenRecorder_->startRecording(screen_, deps_.displayId(screen_), selectedRect_, filePath_, isMicOn_,
                                    isSystemAudioOn_);
}

// On a first start the clock begins here, with the engine's report, and not at the press, so the
// time the engine needs to get going is not counted.
void TRRecordingViewController::didStartRecording() {
    if (stopped_) {
        logger().notice(QStringLiteral("The engine started after the recording ended; ignored."));
        return;
    }
    setCircle(cancelButton_, false, {});
    if (progressBar_) {
        progressBar_->setProgress(0);
    }
    startTimer();
    if (delegate_) {
        delegate_->recordingViewControllerDidStartRecording(*this);
    }
    deps_.playSound(SoundManager::SoundFeedbacks::start);
}

// While a recording runs, cancel and restart are locked; they open in a pause and close again on
// resume. No value for enabled leaves the pause button usable, now as the resume button.
// stopTimer() adds the stretch just recorded to the total.
void TRRecordingViewController::pauseRecording() {
    if (stopped_) {
        return;
    }
    setCircle(cancelButton_, true, QStringLiteral("cancel"));
    setRefreshButtonEnabled(true);
    setPauseButton(std::nullopt, QStringLiteral("record"), PauseButtonAction::resume);
    screenRecorder_->pauseRecording();
    stopTimer();
    deps_.playSound(SoundManager::SoundFeedbacks::pause);
}

// The mirror of pauseRecording(). The timer opens a new stretch on top of the total, so the pause
// itself is not counted: 10 seconds, a pause of 60 and 5 seconds more show 00:15.
void TRRecordingViewController::resumeRecording() {
    if (stopped_) {
        return;
    }
    setCircle(cancelButton_, false, QStringLiteral("cancel_disabled"));
    setRefreshButtonEnabled(false);
    setPauseButton(std::nullopt, QStringLiteral("pause"), PauseButtonAction::pause);
    screenRecorder_->resumeRecording();
    startTimer();
    if (delegate_) {
        delegate_->recordingViewControllerDidResumeRecording(*this);
    }
}

// Throws the take away and starts a new one in the same session; unlike cancel(), it leaves
// stopped_ false. The engine is cancelled and reset before beginRecording() starts it again, and
// the total is zeroed before the timer starts, or the old take would count towards the limit.
void TRRecordingViewController::refreshRecording() {
    if (stopped_ || !resettable_) {
        return;
    }
    resettable_->cancelRecording();
    resettable_->resetRecordingStatus();
    resetTimer();
    beginRecording();
    startTimer();
    if (delegate_) {
        delegate_->recordingViewControllerDidResumeRecording(*this);
    }
}

// Shared by the done button, the time limit and cancel() for an engine that can only stop. It just
// asks the engine to end; the files come with didFinishRecording(), which still gets through
// because finalReportSent_ is not set here.
void TRRecordingViewController::stopRecording() {
    if (stopped_) {
        return;
    }
    screenRecorder_->stopRecording();
    stopTimer();
    endActions();
}

void TRRecordingViewController::cancel() {
    if (stopped_) {
        return;
    }
    // Set before the engine is touched, since the engine may report from inside the calls below
    // and both final reports test this flag.
    canceled_ = true;
    if (resettable_) {
        resettable_->cancelRecording();
        stopTimer();
        endActions();
    } else if (auto* discardable = dynamic_cast<DiscardableRecorder*>(screenRecorder_.get())) {
        // The engine stops and deletes what it recorded; it reports nothing.
        discardable->discardRecording();
        stopTimer();
        endActions();
    } else {
        // Without a way to discard, the engine stops; its report is dropped as cancelled.
        stopRecording();
    }
    finalReportSent_ = true;
    if (delegate_) {
        delegate_->recordingViewControllerDidCancelRecording(*this);
    }
}

// Locks the bar for good: the methods behind the buttons and menu items return at once when
// stopped_ is true. An open menu is closed too, as its items could no longer do anything.
void TRRecordingViewController::endActions() {
    stopped_ = true;
    setCircle(cancelButton_, false, QStringLiteral("cancel_disabled"));
    setRefreshButtonEnabled(false);
    setCircle(pauseButton_, false, QStringLiteral("pause_disabled"));
    setCircle(doneButton_, false, QStringLiteral("check_disabled"));
    for (QWidget* control : {static_cast<QWidget*>(systemAudioButton_), static_cast<QWidget*>(micButton_),
                             static_cast<QWidget*>(microphoneMenuButton_), static_cast<QWidget*>(cameraButton_),
                             static_cast<QWidget*>(cameraMenuButton_)}) {
        if (control) {
            control->setEnabled(false);
        }
    }
    if (shownMenu_) {
        shownMenu_->close();
    }
}

// Lets the first final report through and drops the rest. If a finished report is followed by an
// error, the delegate gets the files once and the error only reaches the log. The claim also locks
// the bar, for an engine that ended without being asked to.
bool TRRecordingViewController::claimFinalReport(const char* report) {
    if (finalReportSent_) {
        logger().notice(
            QStringLiteral("The recording was reported already; the %1 report is dropped.").arg(QLatin1String(report)));
        return false;
    }
    finalReportSent_ = true;
    endActions();
    return true;
}

void TRRecordingViewController::didFinishRecording(const std::optional<QString>& videoFilePath,
                                                   const std::optional<QString>& micAudioFilePath,
                                                   const std::optional<QString>& systemAudioFilePath) {
    // Tested before the claim: a cancelled recording has no outcome but the cancellation, even if
    // the report arrives while cancel() is still running and finalReportSent_ is not yet set.
    if (canceled_) {
        logger().info(QStringLiteral("The recording was cancelled; its files are not passed on."));
        return;
    }
    if (!claimFinalReport("finished")) {
        return;
    }
    if (videoFilePath && !videoFilePath->isEmpty()) {
        finishWithFiles(*videoFilePath, micAudioFilePath, systemAudioFilePath);
    } else {
        failWithoutVideo();
    }
}

// For a recording that broke off. Video written up to then is handed on as after a normal end, but
// with an alert first; without video the outcome is a failure. Only a full disk is named to the
// user, other errors get a general text.
void TRRecordingViewController::didStopRecordingWithError(const QString& error,
                                                          const std::optional<QString>& videoFilePath,
                                                          const std::optional<QString>& micAudioFilePath,
                                                          const std::optional<QString>& systemAudioFilePath) {
    logger().error(QStringLiteral("The recording stopped with an error: %1").arg(error));
    if (canceled_) {
        // The user discarded this recording: nothing to warn about, nothing to upload.
        return;
    }
    if (!claimFinalReport("error")) {
        return;
    }
    // A full disk is something the user can act on: they are told that it is why.
    const std::optional<QString> reason =
        error == kOutOfRoomError ? std::optional(plat::L(QStringLiteral("The disk is full."))) : std::nullopt;
    if (videoFilePath && !videoFilePath->isEmpty()) {
        // The engine may have ended by itself, with no stopRecording() before it, so the timer can
        // still be running.
        stopTimer();
        showAlert(plat::L(QStringLiteral("Recording stopped unexpectedly.")),
                  reason
                      ? *reason + QLatin1Char(' ') +
                            plat::L(QStringLiteral(
                                "What was recorded until then is kept, and uploaded if there is room to convert it."))
                      : plat::L(QStringLiteral("The captured video will be uploaded.")));
        finishWithFiles(*videoFilePath, micAudioFilePath, systemAudioFilePath);
    } else {
        failWithoutVideo(reason);
    }
}

void TRRecordingViewController::finishWithFiles(const QString& videoFilePath,
                                                const std::optional<QString>& micAudioFilePath,
                                                const std::optional<QString>& systemAudioFilePath) {
    // Only the tracks that were switched on at some time in the session are passed on. The engine
    // writes a track that stayed off as silence; nothing would ever use or delete it, so it goes.
    const auto mic = hasMicAudioTrack_ ? micAudioFilePath : std::nullopt;
    // The flags remember the whole session, not the last state: a microphone that was on for a
    // while and then switched off still has its file passed on.
    const auto system = hasSystemAudioTrack_ ? systemAudioFilePath : std::nullopt;
    for (const auto& [track, isPassedOn] :
         {std::pair{micAudioFilePath, hasMicAudioTrack_}, std::pair{systemAudioFilePath, hasSystemAudioTrack_}}) {
        if (track && !isPassedOn) {
            QFile::remove(*track);
        }
    }
    // A copy, so that nothing after the delegate call reads a member: the sound is still played if
    // the delegate lets go of this controller in that call.
    const auto playSound = deps_.playSound;
    if (delegate_) {
        delegate_->recordingViewControllerDidFinishRecording(*this, videoFilePath, mic, system, hasWebcam_);
    }
    playSound(SoundManager::SoundFeedbacks::stop);
}

// To the delegate a failure looks like a cancellation, as there are no files to pass on. canceled_
// stays false; the claim made by the caller keeps later reports out.
void TRRecordingViewController::failWithoutVideo(const std::optional<QString>& reason) {
    stopTimer();
    showAlert(plat::L(QStringLiteral("Failed to save the video.")),
              reason.value_or(plat::L(QStringLiteral("An error occurred during recording."))));
    if (delegate_) {
        delegate_->recordingViewControllerDidCancelRecording(*this);
    }
}

void TRRecordingViewController::showAlert(const QString& message, const QString& information) {
    plat::AlertRequest request;
    request.messageText = message;
    request.informativeText = information;
    request.buttons = {plat::L(QStringLiteral("OK"))};
    request.defaultButton = 0;
    request.escapeButton = 0;
    deps_.alertPresenter->present(request);
}

void TRRecordingViewController::toggleMic() {
    if (stopped_) {
        return;
    }
    requestMicFlip(MicRequest::button);
}

// Asks the delegate before the microphone changes; the switch, its image and the engine stay as
// they are until a yes arrives. The callback is written for an answer that comes at once or later,
// on another thread, more than once, or after this controller is gone.
void TRRecordingViewController::requestMicFlip(MicRequest request) {
    if (!delegate_) {
        logger().notice(QStringLiteral("No one decides about the microphone; it stays as it is."));
        return;
    }
    // Shared by all copies of the callback. exchange() gives back the old value, so only the first
    // answer gets past it; a second yes would flip the microphone back.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    QPointer<TRRecordingViewController> self(this);
    delegate_->recordingViewControllerWithDecideEnableMic(*this, [self, answered, request](bool granted) {
        if (answered->exchange(true)) {
            return;
        }
        // The controller is looked up when this runs on the main thread, not when the answer
        // arrives, as it can be destroyed between the two.
        auto apply = [self, granted, request] {
            if (self) {
                self->applyMicDecision(granted, request);
            }
        };
        if (plat::isMainThread()) {
            apply();
        } else {
            plat::runOnMain(std::move(apply));
        }
    });
}

// The answer says yes or no to a flip, not which state to take: the new state is the opposite of
// the one at this moment. stopped_ is tested again because the recording can end while the answer
// is awaited.
void TRRecordingViewController::applyMicDecision(bool granted, MicRequest request) {
    if (!granted || stopped_) {
        return;
    }
    isMicOn_ = !isMicOn_;
    hasMicAudioTrack_ = hasMicAudioTrack_ || isMicOn_;
    showSwitch(micButton_, isMicOn_, micImages(), QStringLiteral("mic_muted"));
    UserDefaultsHelper::setIsMicOn(isMicOn_);
    screenRecorder_->toggleMic(isMicOn_);
    // Only a microphone the camera switched on goes off with the camera; a choice made on the
    // microphone button is the user's own.
    isMicOnAutomatically_ = request == MicRequest::cameraOn && isMicOn_;
}

void TRRecordingViewController::toggleSystemAudio() {
    if (stopped_) {
        return;
    }
    isSystemAudioOn_ = !isSystemAudioOn_;
    hasSystemAudioTrack_ = hasSystemAudioTrack_ || isSystemAudioOn_;
    showSwitch(systemAudioButton_, isSystemAudioOn_, soundImages(), QStringLiteral("sound_muted"));
    UserDefaultsHelper::setIsSystemAudioOn(isSystemAudioOn_);
    screenRecorder_->toggleSystemAudio(isSystemAudioOn_);
}

// The camera changes at once and does not wait for the microphone. With the microphone off,
// switching the camera on asks for it; a yes marks it as automatic, and switching the camera off
// then asks to turn it off again. Pressing the microphone button off and on in between clears the
// mark, and the microphone stays on.
void TRRecordingViewController::toggleCamera() {
    if (stopped_) {
        return;
    }
    if (isCameraOn_) {
        if (cameraButton_) {
            cameraButton_->setImage(QStringLiteral("camera_off"));
        }
        isCameraOn_ = false;
        if (isMicOn_ && isMicOnAutomatically_) {
            requestMicFlip(MicRequest::cameraOff);
        }
    } else {
        if (cameraButton_) {
            cameraButton_->setImage(QStringLiteral("camera_on"));
        }
        isCameraOn_ = true;
        // Stays true when the camera goes off again: the finished report says whether a camera was
        // on at some time.
        hasWebcam_ = true;
        if (!isMicOn_) {
            requestMicFlip(MicRequest::cameraOn);
        }
    }
    if (delegate_) {
        delegate_->toggleCameraWindow(isCameraOn_, screen_);
    }
}

std::unique_ptr<QMenu> TRRecordingViewController::makeCameraMenu() {
    auto menu = std::make_unique<QMenu>();
    addHeader(*menu, plat::L(QStringLiteral("Camera Position")));
    connect(
        addItem(*menu, plat::L(QStringLiteral("Recording Area Corner")), cameraLocation_ == CameraLocationType::corner),
        &QAction::triggered, this, &TRRecordingViewController::setCameraCorner);
    connect(
        addItem(*menu, plat::L(QStringLiteral("Mouse-following")), cameraLocation_ == CameraLocationType::followMouse),
        &QAction::triggered, this, &TRRecordingViewController::followMouse);
    menu->addSeparator();
    addHeader(*menu, plat::L(QStringLiteral("Camera Devices")));
    for (const auto& camera : deps_.cameras()) {
        QAction* item = addItem(*menu, camera.localizedName,
                                selectedCamera_ && selectedCamera_->localizedName == camera.localizedName);
        item->setData(camera.uniqueID);
        // The id is copied into the lambda, because the list of cameras lives only as long as this
        // loop and the item is chosen later.
        connect(item, &QAction::triggered, this, [this, id = camera.uniqueID] { changeCamera(id); });
    }
    return menu;
}

std::unique_ptr<QMenu> TRRecordingViewController::makeMicrophoneMenu() {
    auto menu = std::make_unique<QMenu>();
    menu->addSeparator();
    addHeader(*menu, plat::L(QStringLiteral("Microphone Devices")));
    for (const auto& microphone : deps_.microphones()) {
        QAction* item = addItem(*menu, microphone.localizedName,
                                selectedMicrophone_ && selectedMicrophone_->localizedName == microphone.localizedName);
        item->setData(microphone.uniqueID);
        connect(item, &QAction::triggered, this, [this, id = microphone.uniqueID] { changeMicrophone(id); });
    }
    return menu;
}

void TRRecordingViewController::showCameraMenu() {
    if (!stopped_) {
        showMenu(makeCameraMenu(), cameraMenuButton_);
    }
}

void TRRecordingViewController::showMicrophoneMenu() {
    if (!stopped_) {
        showMenu(makeMicrophoneMenu(), microphoneMenuButton_);
    }
}

void TRRecordingViewController::showMenu(std::unique_ptr<QMenu> menu, QWidget* button) {
    if (shownMenu_) {
        shownMenu_->close();
    }
    // From here Qt owns the menu and deletes it on closing. popup() returns while the menu is
    // still open, so a unique_ptr kept here would destroy it before the user could choose.
    QMenu* shown = menu.release();
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shownMenu_ = shown;
    // The menu's top-left corner at the button's bottom-left corner.
    shown->popup(button ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos());
}

void TRRecordingViewController::setCameraCorner() {
    if (stopped_) {
        return;
    }
    cameraLocation_ = CameraLocationType::corner;
    if (delegate_) {
        delegate_->onChangeCameraLocation(cameraLocation_);
    }
}

void TRRecordingViewController::followMouse() {
    if (stopped_) {
        return;
    }
    cameraLocation_ = CameraLocationType::followMouse;
    if (delegate_) {
        delegate_->onChangeCameraLocation(cameraLocation_);
    }
}

// The devices are read again, since the camera can be unplugged between opening the menu and
// choosing. If no id matches, the earlier choice stays and the delegate hears nothing.
void TRRecordingViewController::changeCamera(const QString& uniqueID) {
    if (stopped_) {
        return;
    }
    for (const auto& camera : deps_.cameras()) {
        if (camera.uniqueID == uniqueID) {
            selectedCamera_ = camera;
            if (delegate_) {
                delegate_->onChangeCamera(camera);
            }
            return;
        }
    }
    logger().notice(QStringLiteral("The chosen camera is gone; the choice is ignored."));
}

void TRRecordingViewController::changeMicrophone(const QString& uniqueID) {
    if (stopped_) {
        return;
    }
    for (const auto& microphone : deps_.microphones()) {
        if (microphone.uniqueID == uniqueID) {
            selectedMicrophone_ = microphone;
            screenRecorder_->setSelectedMicrophone(microphone);
            return;
        }
    }
    logger().notice(QStringLiteral("The chosen microphone is gone; the choice is ignored."));
}

// Closing a running stretch first lets this be called twice in a row, as when a restart and then
// the engine's start report both call it: the time so far joins the total and counting goes on.
void TRRecordingViewController::startTimer() {
    stopTimer();
    recordStartedAt_ = deps_.clock->now();
    timer_.start();
}

// Adds the running stretch to the total. An active timer stands for an open stretch, here and in
// elapsedSeconds(); without the test, a second call would add the same stretch twice.
void TRRecordingViewController::stopTimer() {
    if (!timer_.isActive()) {
        return;
    }
    timer_.stop();
    currentRecordedTime_ += (deps_.clock->now() - recordStartedAt_).seconds();
}

// The order matters: stopTimer() adds to the total, so zeroing has to follow it.
void TRRecordingViewController::resetTimer() {
    stopTimer();
    currentRecordedTime_ = 0;
}

double TRRecordingViewController::elapsedSeconds() const {
    const double running = timer_.isActive() ? (deps_.clock->now() - recordStartedAt_).seconds() : 0.0;
    return running + currentRecordedTime_;
}

// Fractions are cut off and minutes do not turn into hours: 59.9 gives 00:59, 125.7 gives 02:05
// and 3725 gives 62:05.
QString TRRecordingViewController::formatRecordingTimeSec(double seconds) {
    // Elapsed time on the monotonic clock is never negative; anything odd shows as zero.
    const long long whole = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    return QString::asprintf("%02lld:%02lld", whole / 60, whole % 60);
}

void TRRecordingViewController::updateProgressIndicator() {
    const double elapsed = elapsedSeconds();
    if (recordingTimeLabel_) {
        recordingTimeLabel_->setText(formatRecordingTimeSec(elapsed));
    }
    // A limit that is not a positive number of seconds allows no recording at all.
    const double share = maxRecordingTime_ > 0 ? elapsed / maxRecordingTime_ : 1.0;
    if (progressBar_) {
        progressBar_->setProgress(share);
    }
    if (share >= 1.0) {
        stopRecording();
    }
}

}  // namespace tarvo::video
