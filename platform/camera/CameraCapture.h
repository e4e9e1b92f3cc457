#pragma once

#include "platform/camera/CameraDevices.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace plat::camera {

// Why a camera does not deliver pictures.
struct CameraError {
    enum class Kind {
        gone,         // the device is not there (unplugged, or never was)
        busy,         // another program records from it
        noAccess,     // this user may not open it
        unsupported,  // not a camera, or no picture format we read
        failed,       // anything else the driver answered
    };
    Kind kind = Kind::failed;
    QString message;  // for the log, in English
};

// A camera delivering pictures. Destroying it stops the capture: once the destructor returned,
// no handler runs any more.
class CameraStream {
public:
    virtual ~CameraStream() = default;
};

// Where pictures come from. The program's source is the V4L2 one below; tests give theirs.
class CameraSource {
public:
    // The newest picture, called on the capture's own thread; late pictures are dropped before
    // they get here, so a slow receiver only ever sees the newest.
    using FrameHandler = std::function<void(const QImage& frame)>;
    // Called once, on the capture's thread, when a running capture fails (the camera unplugged);
    // no picture comes after it.
    using ErrorHandler = std::function<void(const CameraError& error)>;
    using StartResult = std::variant<std::unique_ptr<CameraStream>, CameraError>;

    virtual ~CameraSource() = default;
    // The camera used when none was chosen; none when there is no camera.
    virtual std::optional<CameraDevice> defaultDevice() = 0;
    // Opens `device` and starts its pictures; the error when it cannot. May block for as long as the
    // driver takes to start (call it off the main thread).
    virtual StartResult start(const CameraDevice& device, FrameHandler onFrame, ErrorHandler onError) = 0;
};

// Cameras through V4L2: the node opened non-blocking (a character device of the video major only),
// 1280 × 720 asked for in Motion-JPEG or YUYV (the driver may answer another size), four mmap
// buffers, a thread named "camera" that polls the node and keeps only the newest picture of those
// ready, converted with CameraFrameConverter (shorter side at most `shortSideLimit` pixels).
class V4l2CameraSource final : public CameraSource {
public:
    static constexpr int kRequestedWidth = 1280;        // pixels
    static constexpr int kRequestedHeight = 720;        // pixels
    static constexpr unsigned kBufferCount = 4;         // enough for the driver to fill while we convert one
    static constexpr int kDefaultShortSideLimit = 480;  // pixels: the 160-point preview at 3× and then some

    explicit V4l2CameraSource(DeviceFolders folders = {}, int shortSideLimit = kDefaultShortSideLimit);

    std::optional<CameraDevice> defaultDevice() override;
    StartResult start(const CameraDevice& device, FrameHandler onFrame, ErrorHandler onError) override;

    // The error for what errno said when `what` failed.
    static CameraError errorFromErrno(int error, const QString& what);
    // The pixel format to ask for, of those a node offers (V4L2 fourcc codes); none when neither.
    static std::optional<std::uint32_t> choosePixelFormat(const std::vector<std::uint32_t>& offered);

private:
    DeviceFolders folders_;
    int shortSideLimit_;
};

}  // namespace plat::camera
