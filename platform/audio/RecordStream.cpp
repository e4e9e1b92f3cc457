#include "platform/audio/RecordStream.h"

#include "platform/media/MediaTime.h"

#include <cstdint>

namespace plat::audio {
namespace {

// Short fragments keep the mix and the writers close to real time without waking too often.
constexpr pa_usec_t kFragmentUsec = 20'000;
// Asked for in a row before the stream is stamped without the server's timing: a server that
// gives timing at all answers the first (it has written what is read by then, so its report dates
// it); three cover one lost in a busy moment.
constexpr int kMaxTimingRequests = 3;

}  // namespace

RecordStream::RecordStream(pa_context* context, const pa_sample_spec& spec, const char* name, DataHandler onData,
                           StateHandler onState)
    : context_(context),
      stream_(pa_stream_new(context, name, &spec, nullptr)),
      spec_(spec),
      frameBytes_(pa_frame_size(&spec)),
      clock_(int(spec.rate)),
      onData_(std::move(onData)),
      onState_(std::move(onState)) {
    if (stream_) {
        pa_stream_set_read_callback(stream_, &RecordStream::onReadable, this);
        pa_stream_set_state_callback(stream_, &RecordStream::onStateChanged, this);
        pa_stream_set_latency_update_callback(stream_, &RecordStream::onTimingReported, this);
    }
}

RecordStream::~RecordStream() {
    if (!stream_) return;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
}

pa_stream_state_t RecordStream::state() const { return stream_ ? pa_stream_get_state(stream_) : PA_STREAM_FAILED; }

bool RecordStream::connect(const QString& device, std::optional<std::uint32_t> monitoredSinkInput, bool stayOnDevice) {
    if (!stream_) {
        error_ = pa_context_errno(context_);
        return false;
    }
    if (monitoredSinkInput && pa_stream_set_monitor_stream(stream_, *monitoredSinkInput) < 0) {
        error_ = pa_context_errno(context_);
        return false;
    }
    pa_buffer_attr attributes{};
    attributes.maxlength = std::uint32_t(-1);
    attributes.fragsize = std::uint32_t(pa_usec_to_bytes(kFragmentUsec, &spec_));
    attributes.tlength = attributes.prebuf = attributes.minreq = std::uint32_t(-1);
    const QByteArray name = device.toUtf8();
    // The server reports its timing on its own now and then; the reports are not interpolated by
    // the library, which would carry a report from before the first byte forward as if the stream
    // had been delivering since.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                         (stayOnDevice ? PA_STREAM_DONT_MOVE : 0));
    if (pa_stream_connect_record(stream_, device.isEmpty() ? nullptr : name.constData(), &attributes, flags) < 0) {
        error_ = pa_context_errno(context_);
        return false;
    }
    return true;
}

void RecordStream::onReadable(pa_stream*, size_t, void* data) { static_cast<RecordStream*>(data)->readAll(); }

void RecordStream::onStateChanged(pa_stream* stream, void* data) {
    auto* self = static_cast<RecordStream*>(data);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED) self->error_ = pa_context_errno(self->context_);
    if (self->onState_) self->onState_(state);
}

void RecordStream::onTimingReported(pa_stream*, void* data) { static_cast<RecordStream*>(data)->takeTimingReport(); }

void RecordStream::takeTimingReport() {
    const pa_timing_info* info = pa_stream_get_timing_info(stream_);
    // After the server skipped ahead in the stream its write index counts again only in a report
    // asked for afterwards.
    if (!info || info->write_index_corrupt) {
        timing_.reset();
        return;
    }
    timing_ = TimingReport{HostClock::shared().now().value, info->write_index, std::int64_t(info->transport_usec),
                           std::int64_t(info->source_usec), std::int64_t(info->sink_usec)};
}

std::optional<std::int64_t> RecordStream::measuredCaptureTime(std::int64_t frames) {
    if (timing_) {
        if (const auto capturedNs = timing_->captureTimeAt(bytesRead_, std::int64_t(frameBytes_), int(spec_.rate))) {
            timingRequests_ = 0;
            return capturedNs;
        }
    }
    if (timingRequested_) return std::nullopt;
    if (timingRequests_ < kMaxTimingRequests) {
        pa_operation* update = pa_stream_update_timing_info(stream_, &RecordStream::onTimingUpdated, this);
        if (update) {
            pa_operation_unref(update);
            timingRequested_ = true;
            ++timingRequests_;
            return std::nullopt;
        }
    }
    // The server gives no timing: the run was complete when it arrived, so it began at least its
    // own length ago.
    return HostClock::shared().now().value - framesToNs(frames, int(spec_.rate));
}

void RecordStream::onTimingUpdated(pa_stream*, int, void* data) {
    auto* self = static_cast<RecordStream*>(data);
    self->takeTimingReport();
    self->timingRequested_ = false;
    self->readAll();
}

void RecordStream::readAll() {
    while (pa_stream_readable_size(stream_) > 0 && pa_stream_readable_size(stream_) != size_t(-1)) {
        const void* samples = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream_, &samples, &bytes) < 0 || bytes == 0) return;
        const auto frames = std::int64_t(bytes / frameBytes_);
        if (frames > 0) {
            const std::optional<std::int64_t> measured = measuredCaptureTime(frames);
            if (!measured) return;  // read again once the timing is there
            const CaptureClock::Stamp stamp = clock_.stamp(*measured, frames);
            if (stamp.skipFrames < frames) {
                const void* kept =
                    samples ? static_cast<const std::uint8_t*>(samples) + stamp.skipFrames * frameBytes_ : nullptr;
                onData_(kept, frames - stamp.skipFrames, stamp.ptsNs);
            }
        }
        bytesRead_ += std::int64_t(bytes);
        pa_stream_drop(stream_);
    }
}

}  // namespace plat::audio
