#pragma once

#include "platform/media/SampleBuffer.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace plat::audio {

// A source that is not the monitor of a sink. `uniqueID` is the source's name (stable across
// restarts of the server), `localizedName` its description.
struct Microphone {
    QString uniqueID;
    QString localizedName;
    bool isDefault = false;
    bool operator==(const Microphone&) const = default;
};

// The server's microphones, the default one first; nullopt when the server cannot be reached (or
// does not answer) within `timeout`. Never spawns a server.
std::optional<std::vector<Microphone>> queryMicrophones(
    std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
// The same, empty when the server cannot be reached or has no microphone.
std::vector<Microphone> microphones(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
std::optional<Microphone> defaultMicrophone(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

// Records one source of the sound server on PulseAudio's threaded main loop and hands out
// interleaved buffers in `format` (the server converts; a planar `format` is split here), each
// stamped on HostClock with the time its first frame was captured: dated by its position in the
// stream from the server's latest timing report made after the server began writing to the
// stream (how much it had written, how long the sound waits in the device and on the way), then
// frames are counted from that anchor, which moves only when it drifts more than 20 ms from the
// measured time (never back over frames already stamped: those are dropped instead). Stamps
// follow the server's word, so a source that delivers in large bursts hands out buffers captured
// before start(), and a source that begins late is stamped from when it began. A hole in the
// stream becomes silence.
//
// System audio is the monitor of the default sink. With `excludeCurrentProcess` it is made of one
// monitor stream per playback stream of other processes (followed as they come and go; a stream
// without a process, such as a module's, counts as another's), mixed into 20 ms buffers on the
// capture's own timeline, so that this process's own sounds stay out; the mixed buffers keep
// coming (as silence) while nothing plays. The mix waits for its inputs up to a deadline (100 ms,
// longer when the sink hands its monitor the sound late), so it runs behind by about that much.
// The default sink is the one at start().
class AudioCaptureStream {
public:
    enum class Source { microphone, systemAudio };
    struct Options {
        Source source = Source::microphone;
        QString deviceID;  // a microphone's uniqueID; empty: the default source
        bool excludeCurrentProcess = true;
        AudioFormat format{44100, 2, SampleFormat::f32, true};
    };
    // Both run on the sound server's thread. They may call stop() and setVolume(), but must not
    // start() or destroy the stream, nor wait for a thread that does.
    using BufferHandler = std::function<void(const SampleBuffer&)>;
    // Once, when the server goes away, or the stream fails (a device chosen by name that goes
    // away ends the capture here, rather than having the server move it to another device).
    using ErrorHandler = std::function<void(const QString& error)>;

    AudioCaptureStream();
    ~AudioCaptureStream();  // stops
    AudioCaptureStream(const AudioCaptureStream&) = delete;
    AudioCaptureStream& operator=(const AudioCaptureStream&) = delete;

    // Connects and starts recording; false with `error` set when the server cannot be reached,
    // the device does not exist or the stream fails to start (within a few seconds). Handlers run
    // only once it has succeeded; a failed start calls neither. Not from the stream's own handlers.
    bool start(const Options& options, BufferHandler onBuffer, ErrorHandler onError, QString* error);
    // Hands out the sound captured up to the call (a microphone or a whole sink's monitor: a source
    // that delivers seconds at a time hands it over that late; at most a few seconds are waited
    // for), then stops; nothing captured after the call is handed out, and no handler runs after
    // it returns. Safe to call more than once, from any thread; from the stream's own handler it
    // only ends delivery at once (the server's thread is let go later).
    void stop();
    bool isRunning() const;
    // 0 mutes what is handed out, 1 passes it unchanged (the capture connection's volume).
    void setVolume(float volume);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace plat::audio
