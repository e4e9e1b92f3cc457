#pragma once

#include "platform/core/SerialQueue.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

#include <QRect>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// The screen-stream façade the recording engine is written against: what can be shared (displays
// and windows), a filter of one display without some windows, a stream configuration, and a stream
// that hands out screen frames, system audio and microphone audio on queues the caller names.
namespace plat::capture {

struct StreamError {
    QString message;
};

// A display; `frame` is in points in the global top-left space (Qt's), `width` and `height` in points.
struct ShareableDisplay {
    std::uint32_t displayID = 0;
    QString name;
    QRect frame;
    int width() const { return frame.width(); }
    int height() const { return frame.height(); }
};

struct ShareableWindow {
    std::uint32_t windowID = 0;
    // The bundle identifier of the application that owns the window; nullopt when the owner is
    // not known. Only this program's own windows are attributed to a bundle identifier.
    std::optional<QString> owningBundleIdentifier;
    std::optional<QString> title;
    QRect frame;
    bool isOnScreen = true;
};

struct ShareableContent {
    std::vector<ShareableDisplay> displays;
    std::vector<ShareableWindow> windows;
};

struct ContentFilter {
    std::uint32_t displayID = 0;
    std::vector<std::uint32_t> excludedWindows;
};

struct StreamConfiguration {
    QRectF sourceRect;  // display-local points, top-left origin
    int width = 0;      // output pixels
    int height = 0;
    MediaTime minimumFrameInterval = MediaTime::make(1, 30);
    bool showsCursor = true;
    bool scalesToFit = true;
    bool capturesAudio = false;
    int sampleRate = 44100;
    int channelCount = 2;
    bool excludesCurrentProcessAudio = false;
    bool captureMicrophone = false;
    QString microphoneCaptureDeviceID;  // empty: the default microphone
};

enum class StreamOutputType { screen, audio, microphone };

// Stand-in for the stream's delegate: told once when the stream stops by itself because of an error.
using StreamStopHandler = std::function<void(const StreamError&)>;
// Called on the queue given for the output.
using StreamOutputHandler = std::function<void(const SampleBuffer&, StreamOutputType)>;

class Stream {
public:
    virtual ~Stream() = default;
    // Buffers of `type` go to `handler` on `queue`. The queue must outlive the stream's capture.
    virtual std::optional<StreamError> addStreamOutput(StreamOutputType type, SerialQueue& queue,
                                                       StreamOutputHandler handler) = 0;
    // Blocking: returns once the capture runs, or with the reason it does not.
    virtual std::optional<StreamError> startCapture() = 0;
    // Blocking: no output handler is queued after it returns.
    virtual std::optional<StreamError> stopCapture() = 0;
    // Applies a changed configuration to a running capture (e.g. the microphone switched on).
    virtual void updateConfiguration(const StreamConfiguration& configuration) = 0;
};

// The capture system of the session: what is on screen and streams over it.
class CaptureSystem {
public:
    virtual ~CaptureSystem() = default;
    virtual std::variant<ShareableContent, StreamError> fetchShareableContent(bool excludingDesktopWindows,
                                                                              bool onScreenWindowsOnly) = 0;
    virtual std::unique_ptr<Stream> makeStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                               StreamStopHandler onStopWithError) = 0;
};

}  // namespace plat::capture
