#pragma once

#include "platform/camera/CameraCapture.h"
#include "platform/core/SerialQueue.h"
#include "video/controls/CameraLocationType.h"
#include "video/controls/TROverlayWindow.h"
#include "video/webcam/CameraPreviewView.h"

#include <QPointer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tarvo::video {

// The webcam window: a borderless round window titled "Camera" above the selection overlays (so
// the engine keeps it in the movie while it leaves the program's other windows out, and the
// window finder passes over it), showing its own camera's picture in a CameraPreviewView. It takes
// the mouse (a drag centres it on the pointer) but never the keyboard. Its frame is in the global
// space (points, y up from the primary screen's bottom-left corner).
//
// The camera starts and stops on the window's queue ("videoQueue"), one after the other in the
// order they were asked for, so a camera switched off is never left running. The window comes to
// the front 300 ms after its camera started, unless it was hidden or started again meanwhile.
// Main thread only, but for what runs on the queue.
class TRCameraWindow final : public TROverlayWindow {
    Q_OBJECT
public:
    // How long after the camera started the window comes to the front: a camera's first pictures
    // take about that long, so the circle shows a picture rather than the empty preview.
    static constexpr std::chrono::milliseconds kOrderFrontDelay{300};

    // A hidden window covering `contentRect` (global space) with its camera chosen: the source's
    // default camera.
    TRCameraWindow(const QRectF& contentRect, std::shared_ptr<plat::camera::CameraSource> cameraSource);
    ~TRCameraWindow() override;

    CameraPreviewView* cameraPreview() const { return cameraPreview_; }

    // The window's bottom-left corner in the global space.
    void setFrameOrigin(const QPointF& origin);

    // Starts the camera on the queue; the window comes to the front kOrderFrontDelay after it started.
    void startCaptureSession();
    // Stops the camera on the queue, after whatever was asked of it before.
    void stopCaptureSession();
    // Whether the camera is wanted on (started and not stopped since).
    bool isCaptureWanted() const { return wanted_; }

    // Uses `device` from now on. While the camera runs, the new one is started first and the old one
    // kept when it cannot start; while it is off, the choice waits for the next start.
    void changeCamera(const plat::camera::CameraDevice& device);
    // The camera in use or chosen for the next start; none without a camera.
    std::optional<plat::camera::CameraDevice> currentCamera() const;

    CameraLocationType cameraLocation() const { return cameraLocationType_; }
    // Following the mouse puts the window's top-left corner on the pointer at every move the
    // program receives; the corner placement stops that. The same placement again changes nothing.
    void setCameraLocation(CameraLocationType location);
    bool isFollowingMouse() const { return followingMouse_; }

    // Runs `work` on the camera's queue after everything asked before it, and waits (tests: the
    // camera's start and stop are done when this returns).
    void syncWithCameraQueue(const std::function<void()>& work = [] {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // What the queue owns: the camera and the device. Touched on the queue only, but for the
    // newest picture, which the capture thread leaves and the main thread takes.
    struct Session {
        std::shared_ptr<plat::camera::CameraSource> source;
        std::unique_ptr<plat::camera::CameraStream> stream;
        std::optional<plat::camera::CameraDevice> device;
    };
    struct FrameMailbox;

    void didStartCaptureSession(std::uint64_t generation);
    void moveTopLeftTo(const QPointF& qtPoint);
    void updateRoundShape();
    // Opens the session's camera on the queue; the capture's pictures go to the mailbox.
    void startStream(Session& session, const plat::camera::CameraDevice& device);

    CameraPreviewView* cameraPreview_ = nullptr;
    CameraLocationType cameraLocationType_ = CameraLocationType::corner;
    bool followingMouse_ = false;
    bool dragging_ = false;
    bool wanted_ = false;
    // Counts starts and stops: an order to the front is for the start of its generation only.
    std::uint64_t generation_ = 0;
    mutable std::mutex deviceMutex_;  // guards session_.device for currentCamera()
    std::shared_ptr<FrameMailbox> mailbox_;
    Session session_;
    // Set by the running capture's thread when the camera failed (queue only, but for that).
    std::shared_ptr<std::atomic<bool>> streamFailed_;
    // Last: destroyed first, running what was queued (the final stop included) before the rest goes.
    std::unique_ptr<plat::SerialQueue> videoQueue_;
};

}  // namespace tarvo::video
