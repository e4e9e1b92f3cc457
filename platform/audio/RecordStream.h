#pragma once

#include "platform/audio/CaptureClock.h"

#include <QString>

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace plat::audio {

// One record stream of a context, read with peek/drop as soon as data is there. Each run of
// frames is stamped (ns on CLOCK_MONOTONIC) with the time its first frame was captured, dated by
// its position in the stream from the server's latest timing report (TimingReport); a
// CaptureClock then keeps the stamps contiguous. Data stays queued until a report made after the
// server began writing to the stream is there: some sources deliver seconds at once, others begin
// long after the stream connected, and a report from before the first byte cannot tell when that
// byte was captured. Everything here runs with the loop's lock held (callbacks on the loop's
// thread); the owner destroys it under the lock or after the loop stopped.
class RecordStream {
public:
    // `samples` is null for a hole in the stream (silence of that length).
    using DataHandler = std::function<void(const void* samples, std::int64_t frames, std::int64_t ptsNs)>;
    // The stream became ready, failed or ended.
    using StateHandler = std::function<void(pa_stream_state_t state)>;

    RecordStream(pa_context* context, const pa_sample_spec& spec, const char* name, DataHandler onData,
                 StateHandler onState);
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    // Records `device` (a source's name; empty: the default source). With `monitoredSinkInput`
    // and no device, records only what that playback stream plays into its sink. With
    // `stayOnDevice` the stream fails when the device goes away instead of being moved.
    bool connect(const QString& device, std::optional<std::uint32_t> monitoredSinkInput = std::nullopt,
                 bool stayOnDevice = false);

    pa_stream_state_t state() const;
    // The reason the stream failed (PulseAudio's error number).
    int error() const { return error_; }

private:
    static void onReadable(pa_stream* stream, size_t bytes, void* data);
    static void onStateChanged(pa_stream* stream, void* data);
    static void onTimingUpdated(pa_stream* stream, int success, void* data);
    static void onTimingReported(pa_stream* stream, void* data);
    void takeTimingReport();
    void readAll();
    // The capture time of the oldest frame not yet read; none while no report dates it and one is
    // worth asking for.
    std::optional<std::int64_t> measuredCaptureTime(std::int64_t frames);

    pa_context* context_;
    pa_stream* stream_ = nullptr;
    pa_sample_spec spec_;
    std::size_t frameBytes_;
    CaptureClock clock_;
    DataHandler onData_;
    StateHandler onState_;
    int error_ = PA_OK;
    std::optional<TimingReport> timing_;  // the server's latest, while its write index counts
    std::int64_t bytesRead_ = 0;          // the stream's position: bytes dropped so far, holes included
    bool timingRequested_ = false;
    int timingRequests_ = 0;
};

}  // namespace plat::audio
