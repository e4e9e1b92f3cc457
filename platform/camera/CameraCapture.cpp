/*
 * Opens a V4L2 capture node, agrees on a format and buffers with it, and hands converted pictures
 * to a handler from a dedicated thread. start() follows a fixed order: check capabilities, set the
 * format, build the converter, map and queue the buffers, switch streaming on, make the wake-up
 * descriptor. A step that fails ends it with a CameraError, after unmapping what was mapped. On
 * success the resources move into a V4l2Stream, whose thread dequeues, converts, delivers and
 * requeues until it is woken to stop or the camera fails. Destroying the stream joins that thread
 * before releasing anything it uses.
 */
#include "platform/camera/CameraCapture.h"

#include "platform/camera/CameraFrameConverter.h"
#include "platform/camera/VideoNode.h"
#include "platform/core/Logger.h"
#include "platform/core/ThreadName.h"
#include "platform/core/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

namespace plat::camera {

namespace {

Logger& logger() {
    static Logger logger = Logger::forCategory(QStringLiteral("CameraCapture"));
    return logger;
}

// MAP_FAILED, not null, marks an entry that was never mapped, so a partly filled list can go
// through unmap().
struct MappedBuffer {
    void* start = MAP_FAILED;
    std::size_t length = 0;
};

// One open camera streaming into mmap buffers, read by its own thread.
class V4l2Stream final : public CameraStream {
public:
    // Expects a node that is already streaming with its buffers queued. The thread starts in the
    // body, so onFrame or onError may run before the caller of start() has its result.
    V4l2Stream(UniqueFd fd, std::vector<MappedBuffer> buffers, std::unique_ptr<CameraFrameConverter> converter,
               UniqueFd wake, QString path, CameraSource::FrameHandler onFrame, CameraSource::ErrorHandler onError)
        : fd_(std::move(fd)),
          buffers_(std::move(buffers)),
          converter_(std::move(converter)),
          wake_(std::move(wake)),
          path_(std::move(path)),
          onFrame_(std::move(onFrame)),
          onError_(std::move(onError)) {
        thread_ = std::thread([this] { run(); });
    }

    // Wakes the thread out of its endless poll and waits for it, which includes a handler call in
    // progress. A handler must therefore not destroy its own stream: a thread cannot join itself.
    ~V4l2Stream() override {
        const std::uint64_t one = 1;
        // The eventfd counter cannot overflow from one write; the thread reads it only to wake.
        [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
        thread_.join();
        // Streaming ends before the buffers are unmapped, and only after the join, so the thread
        // never meets a stopped queue or a vanished mapping. The descriptors close later still,
        // with the members.
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        detail::ioctlRetrying(fd_.get(), VIDIOC_STREAMOFF, &type);
        unmap(buffers_);
    }

    // Static because start() also needs it for failures before a stream exists. Emptying the list
    // makes a second call do nothing.
    static void unmap(std::vector<MappedBuffer>& buffers) {
        for (MappedBuffer& buffer : buffers) {
            if (buffer.start != MAP_FAILED) ::munmap(buffer.start, buffer.length);
        }
        buffers.clear();
    }

private:
    // The thread's whole life: it ends on a wake-up or after the first failure, and the object
    // then keeps its buffers until it is destroyed.
    void run() {
        nameCurrentThread(QStringLiteral("camera"));
        for (;;) {
            pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                fail(V4l2CameraSource::errorFromErrno(errno, QStringLiteral("Waiting for the camera")));
                return;
            }
            // Checked before the camera's events, so a stop wins over pictures that are already
            // waiting.
            if (fds[1].revents) return;
            if (!(fds[0].revents & (POLLIN | POLLERR | POLLHUP))) continue;
            bool dequeued = false;
            if (!takeNewest(&dequeued)) return;
            // An error condition with nothing to dequeue would wake the poll for ever.
            if (!dequeued && (fds[0].revents & (POLLERR | POLLHUP))) {
                fail(V4l2CameraSource::errorFromErrno(EIO, QStringLiteral("Waiting for the camera")));
                return;
            }
        }
    }

    // Dequeues every picture that is ready, gives the older ones straight back to the driver and
    // delivers the newest; `dequeued` tells whether there was any. False once the camera failed.
    bool takeNewest(bool* dequeued) {
        // The picture kept so far; its buffer belongs to this thread until requeue() gives it
        // back. With buffers 0, 1 and 2 ready, 0 and 1 go back unread as their successors arrive,
        // and 2 is converted.
        std::optional<v4l2_buffer> newest;
        for (;;) {
            v4l2_buffer buffer{};
            buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buffer.memory = V4L2_MEMORY_MMAP;
            if (detail::ioctlRetrying(fd_.get(), VIDIOC_DQBUF, &buffer) != 0) {
                // An empty queue is the normal way out of the loop. This relies on the node being
                // non-blocking; otherwise the call would wait here, where the wake-up is not seen.
                if (errno == EAGAIN) break;
                // Saved first, because the ioctl in requeue() can overwrite errno.
                const int error = errno;
                if (newest) requeue(*newest);
                fail(V4l2CameraSource::errorFromErrno(error, QStringLiteral("Reading a picture")));
                return false;
            }
            if (buffer.index >= buffers_.size()) continue;
            if (newest) requeue(*newest);
            newest = buffer;
        }
        *dequeued = newest.has_value();
        if (!newest) return true;
        // A picture the driver marks as damaged is not delivered, but it still counts as dequeued
        // and its buffer still goes back, so the capture carries on.
        if (!(newest->flags & V4L2_BUF_FLAG_ERROR)) {
            const MappedBuffer& mapped = buffers_[newest->index];
            // The driver's byte count is capped at the mapping's length, so the converter cannot
            // be sent past the end of the buffer.
            const std::size_t used = std::min<std::size_t>(newest->bytesused, mapped.length);
            const QImage image = converter_->convert(static_cast<const std::uint8_t*>(mapped.start), used);
            if (!image.isNull()) onFrame_(image);
        }
        // Only after conversion and delivery, since the driver may refill the memory as soon as it
        // has the buffer. A slow handler thus holds one buffer back for as long as it runs.
        requeue(*newest);
        return true;
    }

    // Works on a copy, because the ioctl may write to the structure. A refusal is logged and does
    // not end the capture; the driver merely has one buffer fewer to fill.
    void requeue(v4l2_buffer buffer) {
        if (detail::ioctlRetrying(fd_.get(), VIDIOC_QBUF, &buffer) != 0) {
            logger().info(QStringLiteral("Could not give a buffer back to %1: %2")
                              .arg(path_, QString::fromLocal8Bit(std::strerror(errno))));
        }
    }

    // Every path that calls this leaves run() right afterwards, which is what keeps the error
    // handler to a single call and lets no picture follow it.
    void fail(const CameraError& error) {
        logger().error(error.message);
        if (onError_) onError_(error);
    }

    UniqueFd fd_;
    std::vector<MappedBuffer> buffers_;
    std::unique_ptr<CameraFrameConverter> converter_;
    UniqueFd wake_;
    QString path_;
    CameraSource::FrameHandler onFrame_;
    CameraSource::ErrorHandler onError_;
    std::thread thread_;  // last: it starts once everything it uses exists
};

}  // namespace

V4l2CameraSource::V4l2CameraSource(DeviceFolders folders, int shortSideLimit)
    : folders_(std::move(folders)), shortSideLimit_(shortSideLimit) {}

std::optional<CameraDevice> V4l2CameraSource::defaultDevice() { return defaultCamera(folders_); }

// Sorts errno values into the kinds a caller can act on and builds the log message around `what`.
// EBUSY with "Setting the picture format (/dev/video0)" gives Kind::busy and "Setting the picture
// format (/dev/video0): the camera is in use by another program (…).", with the system's text in
// the brackets.
CameraError V4l2CameraSource::errorFromErrno(int error, const QString& what) {
    const QString reason = QString::fromLocal8Bit(std::strerror(error));
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return {CameraError::Kind::gone, QStringLiteral("%1: the camera is gone (%2).").arg(what, reason)};
        case EBUSY:
            return {CameraError::Kind::busy,
                    QStringLiteral("%1: the camera is in use by another program (%2).").arg(what, reason)};
        case EACCES:
        case EPERM:
            return {CameraError::Kind::noAccess,
                    QStringLiteral("%1: this user may not open the camera (%2).").arg(what, reason)};
        case EINVAL:
        case ENOTTY:
            return {CameraError::Kind::unsupported,
                    QStringLiteral("%1: the device does not capture as a camera does (%2).").arg(what, reason)};
        default:
            return {CameraError::Kind::failed, QStringLiteral("%1: %2.").arg(what, reason)};
    }
}

std::optional<std::uint32_t> V4l2CameraSource::choosePixelFormat(const std::vector<std::uint32_t>& offered) {
    // The order of this list is the preference: a node offering YUYV first and Motion-JPEG second
    // still gets Motion-JPEG.
    for (const std::uint32_t wanted : {CameraFrameConverter::kMotionJpeg, CameraFrameConverter::kYuyv}) {
        if (std::find(offered.begin(), offered.end(), wanted) != offered.end()) return wanted;
    }
    return std::nullopt;
}

CameraSource::StartResult V4l2CameraSource::start(const CameraDevice& device, FrameHandler onFrame,
                                                  ErrorHandler onError) {
    const QString& path = device.devicePath;
    const auto failure = [&path](int error, const QString& step) {
        return errorFromErrno(error, QStringLiteral("%1 (%2)").arg(step, path));
    };
    UniqueFd fd = detail::openVideoNode(path, O_RDWR);
    if (!fd.isValid()) {
        // ENODEV from opening would be reported as a camera that is gone; as ENOTTY it falls under
        // Kind::unsupported instead. Other errors keep their own meaning.
        return failure(errno == ENODEV ? ENOTTY : errno, QStringLiteral("Opening the camera"));
    }

    v4l2_capability capability{};
    if (detail::ioctlRetrying(fd.get(), VIDIOC_QUERYCAP, &capability) != 0) {
        return failure(errno, QStringLiteral("Asking the camera what it is"));
    }
    const __u32 caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    // Streaming is required as well as capture, because the mmap buffer queue used below depends
    // on it.
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
        return failure(ENOTTY, QStringLiteral("Checking the camera streams video"));
    }

    std::vector<std::uint32_t> offered;
    // The driver lists its formats by index and refuses the first index past the end, which stops
    // the loop. A node that refuses index 0 leaves the list empty and is turned down below as
    // unsupported.
    for (__u32 index = 0;; ++index) {
        v4l2_fmtdesc description{};
        description.index = index;
        description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (detail::ioctlRetrying(fd.get(), VIDIOC_ENUM_FMT, &description) != 0) break;
        offered.push_back(description.pixelformat);
    }
    const auto pixelFormat = choosePixelFormat(offered);
    if (!pixelFormat) {
        return CameraError{CameraError::Kind::unsupported,
                           QStringLiteral("The camera %1 offers neither Motion-JPEG nor YUYV.").arg(path)};
    }

    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = kRequestedWidth;
    format.fmt.pix.height = kRequestedHeight;
    format.fmt.pix.pixelformat = *pixelFormat;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (detail::ioctlRetrying(fd.get(), VIDIOC_S_FMT, &format) != 0) {
        return failure(errno, QStringLiteral("Setting the picture format"));
    }
    QString converterError;
    // VIDIOC_S_FMT writes back what the driver settled on, so the converter is built from the
    // answer and not from the request. If 640 × 480 comes back for 1280 × 720, pictures are read
    // as 640 × 480; a substituted pixel format the converter cannot read is refused here.
    auto converter = CameraFrameConverter::make(format.fmt.pix.pixelformat,
                                                QSize(int(format.fmt.pix.width), int(format.fmt.pix.height)),
                                                int(format.fmt.pix.bytesperline), shortSideLimit_, &converterError);
    if (!converter) {
        return CameraError{CameraError::Kind::unsupported, QStringLiteral("%1 (%2)").arg(converterError, path)};
    }

    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (detail::ioctlRetrying(fd.get(), VIDIOC_REQBUFS, &request) != 0) {
        return failure(errno, QStringLiteral("Asking for capture buffers"));
    }
    if (request.count == 0) {
        return CameraError{CameraError::Kind::failed, QStringLiteral("The camera %1 gave no buffers.").arg(path)};
    }
    // The driver may grant a different number of buffers than requested, so the list follows the
    // count it wrote back.
    std::vector<MappedBuffer> buffers(request.count);
    // The error is built as the argument, before this body runs, so errno is read before munmap
    // can change it.
    const auto unmapOnFailure = [&buffers](CameraError error) {
        V4l2Stream::unmap(buffers);
        return error;
    };
    for (__u32 index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = index;
        if (detail::ioctlRetrying(fd.get(), VIDIOC_QUERYBUF, &buffer) != 0) {
            return unmapOnFailure(failure(errno, QStringLiteral("Looking up a capture buffer")));
        }
        void* start = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), buffer.m.offset);
        if (start == MAP_FAILED) {
            return unmapOnFailure(failure(errno, QStringLiteral("Mapping a capture buffer")));
        }
        // Recorded before queueing, so that a refused VIDIOC_QBUF unmaps this buffer along with
        // the earlier ones.
        buffers[index] = {start, buffer.length};
        // Each buffer is handed over empty before streaming starts, so the driver has somewhere to
        // put its first pictures.
        if (detail::ioctlRetrying(fd.get(), VIDIOC_QBUF, &buffer) != 0) {
            return unmapOnFailure(failure(errno, QStringLiteral("Queueing a capture buffer")));
        }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (detail::ioctlRetrying(fd.get(), VIDIOC_STREAMON, &type) != 0) {
        return unmapOnFailure(failure(errno, QStringLiteral("Starting the camera")));
    }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.isValid()) {
        // Kept aside because stopping the stream is another system call that may change errno. The
        // stop itself is needed since the camera is already running, and it comes before the
        // unmapping.
        const int error = errno;
        detail::ioctlRetrying(fd.get(), VIDIOC_STREAMOFF, &type);
        return unmapOnFailure(failure(error, QStringLiteral("Making the capture thread's wake-up")));
    }
    logger().info(
        QStringLiteral("Camera %1 runs at %2 × %3.").arg(path).arg(format.fmt.pix.width).arg(format.fmt.pix.height));
    return std::make_unique<V4l2Stream>(std::move(fd), std::move(buffers), std::move(converter), std::move(wake), path,
                                        std::move(onFrame), std::move(onError));
}

}  // namespace plat::camera
