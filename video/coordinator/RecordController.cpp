#include "video/coordinator/RecordController.h"

#include "platform/core/Localization.h"
#include "platform/core/Logger.h"
#include "platform/core/Paths.h"
#include "platform/ui/QtAlertPresenter.h"
#include "platform/ui/ScreenGeometry.h"
#include "video/controls/TROverlayWindow.h"
#include "video/controls/TRRecordingViewController.h"
#include "video/coordinator/RecordControllerDelegate.h"
#include "video/coordinator/TRFrameView.h"
#include "video/shell/BundleInfo.h"
#include "video/shell/TRUUID.h"
#include "video/shell/UserDefaultsHelper.h"
#include "video/shell/WindowOrderHelper.h"

#include <QDir>
#include <QRegion>
#include <QScreen>

namespace tarvo::video {
namespace {

plat::Logger logger() { return plat::Logger::forCategory(QStringLiteral("RecordController")); }

QRectF globalFrameOf(const QScreen* screen) {
    return screen ? plat::ui::ScreenSpace::current().globalFromQt(QRectF(screen->geometry())) : QRectF();
}

}  // namespace

RecordController::RecordController() : RecordController(Dependencies{}) {}

RecordController::RecordController(Dependencies dependencies) : deps_(std::move(dependencies)) {
    if (!deps_.alertPresenter) {
        deps_.alertPresenter = std::make_shared<plat::QtAlertPresenter>();
    }
    if (!deps_.restorePreviousFrontmostApp) {
        deps_.restorePreviousFrontmostApp = [] { WindowOrderHelper::shared().restorePreviousFrontmostApp(); };
    }
    if (!deps_.bundleIdentifier) {
        deps_.bundleIdentifier = [] { return BundleInfo::bundleIdentifier(); };
    }
    if (!deps_.maxRecordingTime) {
        deps_.maxRecordingTime = [] { return UserDefaultsHelper::videoRecordingDurationSec(); };
    }
}

RecordController::~RecordController() = default;

std::optional<QString> RecordController::temporaryMovieFolder(const QString& bundleIdentifier) {
    // On disk: a movie and its MP4 twin soon outgrow the memory-backed runtime directory.
    const auto temporary = plat::Paths::diskTemporaryDirectory(bundleIdentifier);
    if (!temporary) {
        return std::nullopt;
    }
    const QString folder = QDir(*temporary).filePath(bundleIdentifier);
    if (!plat::Paths::ensurePrivateDirectory(folder)) {
        return std::nullopt;
    }
    return folder;
}

QString RecordController::newMovieFileName() { return TRUUID::UUID().UUIDString() + QStringLiteral(".mov"); }

QRectF RecordController::controlWindowFrame(const QRectF& screenFrame, const QRectF& area, const QSizeF& barSize) {
    const qreal gx = screenFrame.x() + area.x();
    const qreal gy = screenFrame.y() + area.y();
    const qreal w = area.width();
    const qreal h = area.height();
    const qreal fw = barSize.width();
    const qreal fh = barSize.height();
    const QPointF candidates[] = {
        {gx + (w - fw) / 2, gy - kControlWindowGap - fh},  // below, centred
        {gx + (w - fw) / 2, gy + h + kControlWindowGap},   // above, centred
        {gx - fw - kControlWindowGap, gy + (h - fh) / 2},  // left, centred vertically
        {gx + w + kControlWindowGap, gy + (h - fh) / 2},   // right, centred vertically
    };
    for (const QPointF& origin : candidates) {
        const QRectF frame(origin, barSize);
        if (screenFrame.contains(frame)) {
            return frame;
        }
    }
    // Inside the area, centred: its bottom edge lies the bar's height less the gap above the area's
    // bottom edge, where the control window has always been put when nothing else fits.
    return {QPointF(gx + (w - fw) / 2, gy + fh - kControlWindowGap), barSize};
}

QRectF RecordController::frameWindowFrameFor(const QRectF& screenFrame, const QRectF& area) {
    const QRectF globalArea = area.translated(screenFrame.topLeft());
    QRectF frame = screenFrame;
    for (const QScreen* other : plat::ui::orderedScreens()) {
        if (const QRectF otherFrame = globalFrameOf(other); otherFrame.intersects(globalArea)) {
            frame = frame.united(otherFrame);
        }
    }
    return frame;
}

void RecordController::startRecordingOnScreen(QScreen* screen, const QRectF& rect) {
    deps_.restorePreviousFrontmostApp();

    TRRecordingViewController* bar = delegate_ ? delegate_->recordingViewController() : nullptr;
    if (!bar) {
        logger().error(QStringLiteral("There is no control bar to record with; nothing is recorded."));
        // As a recording that failed to start: the user is told, and the session ends.
        plat::AlertRequest request;
        request.messageText = plat::L(QStringLiteral("Failed to save the video."));
        request.informativeText = plat::L(QStringLiteral("An error occurred during recording."));
        request.buttons = {plat::L(QStringLiteral("OK"))};
        request.defaultButton = 0;
        request.escapeButton = 0;
        deps_.alertPresenter->present(request);
        if (delegate_) {
            delegate_->recordingCouldNotStart();
        }
        return;
    }

    const QString bundleIdentifier = deps_.bundleIdentifier();
    const auto folder = temporaryMovieFolder(bundleIdentifier);
    if (!folder) {
        showFolderError(
            QDir(plat::Paths::diskTemporaryDirectoryCandidate(bundleIdentifier)).filePath(bundleIdentifier));
        // A movie in a folder that does not exist would record nothing: the session ends here, as
        // a cancel, without an upload.
        bar->cancel();
        return;
    }
    const QString moviePath = QDir(*folder).filePath(newMovieFileName());
    const QRectF screenFrame = globalFrameOf(screen);

    // The frame window covers the screen, and the screens beside it that the area reaches onto (a
    // window straddling two monitors is recorded whole); its outline runs one point outside the area.
    const QRectF frameWindowFrame = frameWindowFrameFor(screenFrame, rect);
    auto frameWindow = std::make_unique<TROverlayWindow>(frameWindowFrame);
    frameWindow->setAcceptsMouseEvents(false);
    auto* frameView = new TRFrameView;
    frameWindow->setContentView(frameView);
    frameView->setFrameRect(rect.translated(screenFrame.topLeft() - frameWindowFrame.topLeft())
                                .adjusted(-TRFrameView::kOutlineWidth, -TRFrameView::kOutlineWidth,
                                          TRFrameView::kOutlineWidth, TRFrameView::kOutlineWidth));
    frameWindow->setClearRegion(QRegion(frameView->clearRect()));
    TROverlayWindow* frame = frameWindow.get();
    delegate_->setFrameWindow(std::move(frameWindow));

    bar->setScreen(screen);
    bar->setSelectedRect(rect);
    bar->setFilePath(moviePath);
    QWidget* barView = bar->view();

    controlWindow_ =
        std::make_unique<TROverlayWindow>(controlWindowFrame(screenFrame, rect, QSizeF(barView->sizeHint())), true);
    controlWindow_->setMovableByBackground(true);
    controlWindow_->setShadowCornerRadius(TRRecordingViewController::kViewCornerRadius);
    // Out of the selection's holder, if it was in one.
    controlWindow_->setContentView(barView);

    // In front, but not key: a key window here holds the keyboard, and while recording the user
    // types into the programs being recorded. Both windows are on the screen before the engine
    // starts: it leaves the windows of this program that it finds then out of the movie.
    frame->orderFront();
    controlWindow_->orderFront();
    bar->startRecording(deps_.maxRecordingTime());
}

void RecordController::showFolderError(const QString& folder) {
    logger().error(QStringLiteral("The folder for the recording could not be made: %1").arg(folder));
    plat::AlertRequest request;
    request.style = plat::AlertStyle::critical;
    request.messageText = plat::L(QStringLiteral("The folder for the recording could not be created."));
    request.informativeText = folder;
    request.buttons = {plat::L(QStringLiteral("OK"))};
    request.defaultButton = 0;
    request.escapeButton = 0;
    deps_.alertPresenter->present(request);
}

}  // namespace tarvo::video
