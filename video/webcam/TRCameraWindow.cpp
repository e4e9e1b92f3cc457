#include "video/webcam/TRCameraWindow.h"

#include "platform/core/Logger.h"
#include "platform/core/MainThread.h"
#include "platform/ui/ScreenGeometry.h"
#include "video/capture/ScreenCapture.h"

#include <QApplication>
#include <QMouseEvent>
#include <QRegion>
#include <QTimer>

#include <atomic>

namespace tarvo::video {

namespace {

plat::Logger& logger() {
    static plat::Logger logger = plat::Logger::forCategory(QStringLiteral("TRCameraWindow"));
    return logger;
}

}  // namespace

// The newest picture on its way from the capture thread to the preview: the capture thread
// replaces it, and posts to the main thread only when no post is on its way, so pictures the main
// thread had no time for are dropped, never queued.
struct TRCameraWindow::FrameMailbox {
    std::mutex mutex;
    QImage newest;
    bool posted = false;
    // Main thread only.
    QPointer<CameraPreviewView> preview;

    void deliver(const std::shared_ptr<FrameMailbox>& self, const QImage& frame) {
        {
            const std::lock_guard lock(mutex);
            newest = frame;
            if (posted) return;
            posted = true;
        }
        plat::runOnMain([self] {
            QImage frame;
            {
                const std::lock_guard lock(self->mutex);
                frame = std::move(self->newest);
                self->newest = QImage();
                self->posted = false;
            }
            if (self->preview) self->preview->setFrame(frame);
        });
    }
};

TRCameraWindow::TRCameraWindow(const QRectF& contentRect, std::shared_ptr<plat::camera::CameraSource> cameraSource)
    : TROverlayWindow(contentRect),
      mailbox_(std::make_shared<FrameMailbox>()),
      videoQueue_(std::make_unique<plat::SerialQueue>(QStringLiteral("videoQueue"))) {
    setWindowTitle(ScreenCapture::kCameraWindowTitle);
    setLevel(plat::ui::window_level::aboveOverlay);
    setAcceptsMouseEvents(true);
    cameraPreview_ = new CameraPreviewView(this);
    mailbox_->preview = cameraPreview_;
    setContentView(cameraPreview_);
    updateRoundShape();

    session_.source = std::move(cameraSource);
    // The default camera is looked up on the queue: listing opens device nodes.
    videoQueue_->async([this] {
        auto device = session_.source ? session_.source->defaultDevice() : std::nullopt;
        const std::lock_guard lock(deviceMutex_);
        if (!session_.device) session_.device = std::move(device);
    });
}

TRCameraWindow::~TRCameraWindow() {
    if (followingMouse_) qApp->removeEventFilter(this);
    videoQueue_->async([this] { session_.stream.reset(); });
    // Runs what was asked before (the stop just queued last) and joins; the capture has ended then.
    videoQueue_.reset();
}

void TRCameraWindow::setFrameOrigin(const QPointF& origin) {
    const QRectF global(origin, frameRect().size());
    setFrame(plat::ui::toWidgetRect(plat::ui::ScreenSpace::current().qtFromGlobal(global)));
}

void TRCameraWindow::moveTopLeftTo(const QPointF& qtPoint) { setFrame(QRect(qtPoint.toPoint(), frame().size())); }

void TRCameraWindow::updateRoundShape() {
    // Outside the circle (less its antialiased edge) the window is cut away: round with or without
    // a compositing manager, and the pointer passes through the corners.
    const QRect content(QPoint(0, 0), frame().size());
    const qreal side = std::min(content.width(), content.height());
    const QRectF circle((content.width() - side) / 2, (content.height() - side) / 2, side, side);
    setClearRegion(QRegion(content) - QRegion(circle.adjusted(-1, -1, 1, 1).toAlignedRect(), QRegion::Ellipse));
}

void TRCameraWindow::resizeEvent(QResizeEvent* event) {
    TROverlayWindow::resizeEvent(event);
    updateRoundShape();
}

void TRCameraWindow::startStream(Session& session, const plat::camera::CameraDevice& device) {
    auto failed = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<FrameMailbox> weakMailbox = mailbox_;
    auto result = session.source->start(
        device,
        [weakMailbox](const QImage& frame) {
            if (auto mailbox = weakMailbox.lock()) mailbox->deliver(mailbox, frame);
        },
        [weakMailbox, failed](const plat::camera::CameraError&) {
            // The camera went away while running: the circle goes dark, and the next start tries again.
            failed->store(true);
            if (auto mailbox = weakMailbox.lock()) mailbox->deliver(mailbox, QImage());
        });
    if (auto* error = std::get_if<plat::camera::CameraError>(&result)) {
        logger().error(QStringLiteral("The camera does not start: %1").arg(error->message));
        session.stream.reset();
        return;
    }
    session.stream = std::move(std::get<std::unique_ptr<plat::camera::CameraStream>>(result));
    streamFailed_ = std::move(failed);
}

void TRCameraWindow::startCaptureSession() {
    cameraPreview_->update();
    wanted_ = true;
    const std::uint64_t generation = ++generation_;
    const QPointer<TRCameraWindow> self(this);
    videoQueue_->async([this, self, generation] {
        const bool running = session_.stream && !(streamFailed_ && streamFailed_->load());
        if (!running && session_.source) {
            session_.stream.reset();
            std::optional<plat::camera::CameraDevice> device;
            {
                const std::lock_guard lock(deviceMutex_);
                device = session_.device;
            }
            if (device) {
                startStream(session_, *device);
            } else {
                logger().notice(QStringLiteral("No camera: the webcam window shows no picture."));
            }
        }
        plat::runOnMain([self, generation] {
            if (!self) return;
            QTimer::singleShot(kOrderFrontDelay, self, [self, generation] {
                if (self) self->didStartCaptureSession(generation);
            });
        });
    });
}

void TRCameraWindow::didStartCaptureSession(std::uint64_t generation) {
    // A hide or another start since then has the last word.
    if (generation == generation_ && wanted_) orderFront();
}

void TRCameraWindow::stopCaptureSession() {
    wanted_ = false;
    ++generation_;
    videoQueue_->async([this] { session_.stream.reset(); });
}

void TRCameraWindow::changeCamera(const plat::camera::CameraDevice& device) {
    videoQueue_->async([this, device] {
        {
            const std::lock_guard lock(deviceMutex_);
            if (session_.device == device) return;
        }
        const bool running = session_.stream && !(streamFailed_ && streamFailed_->load());
        if (running) {
            Session trial{session_.source, nullptr, device};
            auto previousFailed = streamFailed_;
            startStream(trial, device);
            if (!trial.stream) {
                // The camera in use stays.
                streamFailed_ = std::move(previousFailed);
                return;
            }
            session_.stream = std::move(trial.stream);
        }
        const std::lock_guard lock(deviceMutex_);
        session_.device = device;
    });
}

std::optional<plat::camera::CameraDevice> TRCameraWindow::currentCamera() const {
    const std::lock_guard lock(deviceMutex_);
    return session_.device;
}

void TRCameraWindow::syncWithCameraQueue(const std::function<void()>& work) { videoQueue_->sync(work); }

void TRCameraWindow::setCameraLocation(CameraLocationType location) {
    if (location == cameraLocationType_) return;
    cameraLocationType_ = location;
    if (location == CameraLocationType::followMouse) {
        moveTopLeftTo(QCursor::pos());
        if (!followingMouse_) qApp->installEventFilter(this);
        followingMouse_ = true;
    } else {
        if (followingMouse_) qApp->removeEventFilter(this);
        followingMouse_ = false;
    }
}

bool TRCameraWindow::eventFilter(QObject* watched, QEvent* event) {
    // Every pointer move the program receives, over any of its windows; passed on unchanged.
    if (followingMouse_ && event->type() == QEvent::MouseMove) {
        moveTopLeftTo(static_cast<QMouseEvent*>(event)->globalPosition());
    }
    return TROverlayWindow::eventFilter(watched, event);
}

void TRCameraWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        event->accept();
        return;
    }
    TROverlayWindow::mousePressEvent(event);
}

void TRCameraWindow::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        // The window follows with its middle on the pointer.
        const QPointF half(frame().width() / 2.0, frame().height() / 2.0);
        moveTopLeftTo(event->globalPosition() - half);
        event->accept();
        return;
    }
    TROverlayWindow::mouseMoveEvent(event);
}

void TRCameraWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (dragging_ && event->button() == Qt::LeftButton) {
        dragging_ = false;
        event->accept();
        return;
    }
    TROverlayWindow::mouseReleaseEvent(event);
}

}  // namespace tarvo::video
