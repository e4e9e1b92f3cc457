#pragma once

#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QScreen;
class TROverlayWindow;

namespace plat {
class AlertPresenter;
}

namespace tarvo::video {

class RecordControllerDelegate;

// Starts the recording of one session once its area is known: prepares the temporary movie
// path, puts up the frame window (everything outside the area dimmed, the area outlined and
// live), moves the control bar into a control window placed beside the area, and starts the
// recording through the bar. The frame window goes to the coordinator; the control window stays
// here. Both are shown before the engine starts, so that it leaves them out of the movie, and
// neither takes the keyboard. Main thread only.
class RecordController {
public:
    // The gap between the recorded area and the control window.
    static constexpr qreal kControlWindowGap = 16;  // points

    struct Dependencies {
        std::shared_ptr<plat::AlertPresenter> alertPresenter;  // default: Qt message boxes
        // Gives the front back to the program that had it when the session began.
        // default: the shared WindowOrderHelper's restorePreviousFrontmostApp
        std::function<void()> restorePreviousFrontmostApp;
        std::function<QString()> bundleIdentifier;  // default: the program's
        std::function<int()> maxRecordingTime;      // seconds; default: the user's setting
    };

    RecordController();
    explicit RecordController(Dependencies dependencies);
    ~RecordController();
    RecordController(const RecordController&) = delete;
    RecordController& operator=(const RecordController&) = delete;

    // Not owned; the coordinator outlives its RecordController.
    void setDelegate(RecordControllerDelegate* delegate) { delegate_ = delegate; }
    RecordControllerDelegate* delegate() const { return delegate_; }

    // Once per session: records `rect` (points, in the screen's own coordinates with the origin at
    // its bottom-left corner; the whole screen for a whole-display recording) of `screen`. When
    // the temporary folder cannot be made, the user is told and the bar cancels, which ends the
    // session; nothing is recorded.
    void startRecordingOnScreen(QScreen* screen, const QRectF& rect);

    // The window holding the control bar while recording; none before startRecordingOnScreen.
    TROverlayWindow* controlWindow() const { return controlWindow_.get(); }

    // The folder of this session's temporary movie, `<cache>/<bundle id>/tmp/<bundle id>` (on the
    // disk, never in the memory-backed runtime directory), made private to us when missing; none
    // when it cannot be had.
    static std::optional<QString> temporaryMovieFolder(const QString& bundleIdentifier);
    // A movie file name of its own: a new UUID in upper case, then ".mov".
    static QString newMovieFileName();

    // The control window's frame, in the global space: the first of below, above, left of and
    // right of the area (`area` in the screen's own coordinates), centred on it, that lies wholly
    // on the screen (`screenFrame`, global); else inside the area, centred horizontally, its bottom
    // edge the bar's height less the gap above the area's bottom edge.
    static QRectF controlWindowFrame(const QRectF& screenFrame, const QRectF& area, const QSizeF& barSize);
    // The frame window's frame, in the global space: the screen (`screenFrame`, global) together
    // with every screen Qt has that `area` (in the screen's own coordinates) reaches onto.
    static QRectF frameWindowFrameFor(const QRectF& screenFrame, const QRectF& area);

private:
    void showFolderError(const QString& folder);

    Dependencies deps_;
    RecordControllerDelegate* delegate_ = nullptr;
    std::unique_ptr<TROverlayWindow> controlWindow_;
};

}  // namespace tarvo::video
