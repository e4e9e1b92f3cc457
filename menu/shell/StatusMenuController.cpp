/*
 * Keeps one status item and at most one popover, and decides when that popover opens, is replaced
 * and goes away. Requests to show something end in replaceAndShow, which drops the popover held
 * before the presenter makes the next one. Cards shown through showCard also arm a one-shot timer
 * that may close them. Two repeating timers run beside this: one steps the spinner icon during
 * uploads, the other waits at start for a tray host and opens the main menu if none comes.
 */
#include "menu/shell/StatusMenuController.h"

#include "menu/uploads/UploadListModel.h"
#include "platform/core/Logger.h"
#include "platform/ui/StatusItem.h"
#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"

#include <QCursor>
#include <QDeadlineTimer>

#include <utility>

namespace tarvo::menu {
namespace {

plat::Logger logger() { return plat::Logger::forCategory(QStringLiteral("StatusMenuController")); }

}  // namespace

StatusMenuController::StatusMenuController(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      statusItem_(std::move(dependencies.statusItem)),
      presenter_(std::move(dependencies.presenter)),
      views_(std::move(dependencies.views)),
      icons_(std::move(dependencies.icons)),
      pointerPosition_(dependencies.pointerPosition ? std::move(dependencies.pointerPosition)
                                                    : std::function<QPoint()>([] { return QCursor::pos(); })),
      filesDropped_(std::move(dependencies.filesDropped)),
      timing_(dependencies.timing) {
    // These three are used without a null check from here on; uploads and pointerPosition may be
    // left out.
    Q_ASSERT(statusItem_ && presenter_ && views_);
    statusItem_->setIcon(icons_.menuIcon);
    statusItem_->setToolTip(build::text(build::kMenuBundleName));
    connect(statusItem_.get(), &plat::ui::StatusItem::clicked, this, &StatusMenuController::toggleMenu);

    spinner_.setInterval(timing_.spinnerStep);
    connect(&spinner_, &QTimer::timeout, this, &StatusMenuController::showSpinnerStep);
    if (dependencies.uploads != nullptr) {
        // The current value at once, then every change.
        connect(dependencies.uploads, &UploadListModel::isUploadingChanged, this, &StatusMenuController::setUploading);
        setUploading(dependencies.uploads->isUploading());
    }

    // With the default timing the host is looked for every 100 ms, and the first look at or after
    // 3000 ms gives up. The deadline is on the steady clock, so a change of the system time does
    // not move it.
    if (!statusItem_->isAvailable()) {
        trayHostWatch_.setInterval(timing_.trayHostPoll);
        trayHostDeadline_ = std::chrono::steady_clock::now() + timing_.trayHostGrace;
        connect(&trayHostWatch_, &QTimer::timeout, this, &StatusMenuController::lookForTrayHost);
        trayHostWatch_.start();
    }
}

StatusMenuController::~StatusMenuController() {
    if (popover_ != nullptr) {
        // Cleared first, so that deleting the popover cannot call back while the controller is
        // being destroyed.
        popover_->onDidClose = nullptr;
        delete popover_.data();
    }
}

void StatusMenuController::lookForTrayHost() {
    if (statusItem_->isAvailable()) {
        trayHostWatch_.stop();
        return;
    }
    if (std::chrono::steady_clock::now() < trayHostDeadline_) return;
    // Stopped before the menu opens, so that the window comes up once and not again at the next
    // tick.
    trayHostWatch_.stop();
    logger().notice(QStringLiteral("No tray host: the menu opens as a window"));
    showMainMenu();
}

bool StatusMenuController::opensMenuAsWindow() const { return !statusItem_->isAvailable(); }

void StatusMenuController::toggleMenu() {
    if (popover_ != nullptr && popover_->isVisible()) {
        dropPopover();
        return;
    }
    showMainMenu();
}

void StatusMenuController::showMainMenu() { showInPopover(views_->mainMenu(*this, *this)); }

void StatusMenuController::activate() {
    // popoverKind_ keeps its value after a popover is dropped, so it counts only together with a
    // popover that is held and visible.
    if (popover_ != nullptr && popover_->isVisible() && popoverKind_ == RootView::Kind::mainMenu &&
        popover_->opening() != PopoverOpening::byItself) {
        popover_->raise();
        popover_->activateWindow();
        return;
    }
    showMainMenu();
}

void StatusMenuController::showInPopover(const RootView& view) {
    // Availability is asked at each opening, so a tray host that comes up late gets the popover
    // under the item from the next opening on.
    replaceAndShow(view, opensMenuAsWindow() ? PopoverOpening::asWindow : PopoverOpening::byUser);
}

void StatusMenuController::replaceAndShow(const RootView& view, PopoverOpening opening) {
    dropPopover();
    present(view, opening);
}

void StatusMenuController::present(const RootView& view, PopoverOpening opening) {
    // The controller takes over the popover returned here: dropPopover or the destructor deletes
    // it. On nullptr nothing is held, as the previous popover has already been dropped.
    PopoverWrapper* shown = presenter_->present(view, opening, statusItem_->anchor());
    if (shown != nullptr) shown->onFilesDropped = filesDropped_;
    popover_ = shown;
    popoverKind_ = view.kind;
}

void StatusMenuController::dropPopover() {
    if (popover_ == nullptr) return;
    QPointer<PopoverWrapper> dropped = popover_;
    // Forgotten before close(), so that code run by the closing finds no popover held and a nested
    // dropPopover returns at once. The local QPointer notices if close() itself deletes the
    // widget.
    popover_ = nullptr;
    dropped->close();
    // Later: the click that closes it may still be on its way through one of its buttons.
    if (dropped != nullptr) dropped->deleteLater();
}

void StatusMenuController::closePopover() { dropPopover(); }

void StatusMenuController::resizePopoverAsync() {
    // Queued, so the fitting runs from the event loop after the caller has returned; by then the
    // popover may be gone, which resizePopover checks.
    QMetaObject::invokeMethod(this, &StatusMenuController::resizePopover, Qt::QueuedConnection);
}

void StatusMenuController::resizePopover() {
    if (popover_ != nullptr) popover_->fitToContent();
}

// With a lifetime of 3000 ms, a card shown at 0 and replaced at 2000 leaves its timer to fire at
// 3000 and do nothing; the second card's own timer fires at 5000.
void StatusMenuController::showCard(const RootView& card) {
    replaceAndShow(card, PopoverOpening::byItself);
    const QPointer<PopoverWrapper> armedFor = popover_;
    QTimer::singleShot(timing_.cardLifetime, this, [this, armedFor] {
        // Only the card this was armed for: what replaced it meanwhile is someone else's.
        if (armedFor == nullptr || armedFor != popover_) return;
        // The pointer is looked at once and the timer is not armed again: a card spared here stays
        // until something closes or replaces it.
        if (!isMouseInsidePopover()) closePopover();
    });
}

void StatusMenuController::showUploadCompleted(const QUrl& url, const QString& filePath, const TApp& app) {
    showCard(views_->uploadCompleted(url, filePath, app, [self = QPointer(this)] {
        if (self != nullptr) self->closePopover();
    }));
}

void StatusMenuController::showError(const QString& message, qint64 code, const TApp& app,
                                     const QString& recordingFolder, const QStringList& keptFiles) {
    showCard(views_->error(TrError{message, code, recordingFolder, keptFiles}, app));
}

void StatusMenuController::showNotUploaded(NotUploadedReason reason, const std::vector<FileToUpload>& files) {
    showCard(views_->notUploaded(reason, files));
}

void StatusMenuController::showSignUpReminder() {
    // The popover held goes first, so that no second popover is left on screen.
    replaceAndShow(views_->signUpReminder(), PopoverOpening::byItself);
}

void StatusMenuController::showUploadSelection(const std::vector<FileToUpload>& files) {
    showInPopover(views_->uploadSelection(*this, files));
}

void StatusMenuController::showUploadConfirmation(const std::vector<FileToUpload>& files,
                                                  std::function<void(UploadConfirmation answer)> answered) {
    showInPopover(views_->uploadConfirmation(*this, files, std::move(answered)));
}

void StatusMenuController::setUploading(bool uploading) {
    // Without frames the menu icon stays. This check also protects showSpinnerStep, which indexes
    // the frames and divides by their number.
    if (uploading && !icons_.spinnerFrames.empty()) {
        // A repeated true leaves a running spinner at its current frame instead of jumping back to
        // the first.
        if (!spinner_.isActive()) {
            spinnerFrame_ = 0;
            showSpinnerStep();
            spinner_.start();
        }
        return;
    }
    spinner_.stop();
    statusItem_->setIcon(icons_.menuIcon);
}

void StatusMenuController::showSpinnerStep() {
    statusItem_->setIcon(icons_.spinnerFrames[spinnerFrame_]);
    // Wraps to the start: with 12 frames, 11 is followed by (11 + 1) % 12 = 0.
    spinnerFrame_ = (spinnerFrame_ + 1) % icons_.spinnerFrames.size();
}

bool StatusMenuController::isMouseInsidePopover() const {
    if (popover_ == nullptr || !popover_->isVisible()) return false;
    // Built in global coordinates to match pointerPosition_. A popover at (100, 50) of size 300 x
    // 200 contains x from 100 to 399 and y from 50 to 249.
    const QRect frame(popover_->mapToGlobal(QPoint(0, 0)), popover_->size());
    return frame.contains(pointerPosition_());
}

}  // namespace tarvo::menu
