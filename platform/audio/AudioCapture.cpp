#include "platform/audio/AudioCapture.h"

#include "platform/audio/AudioMixer.h"
#include "platform/audio/CaptureClock.h"
#include "platform/audio/PulseConnection.h"
#include "platform/audio/RecordStream.h"
#include "platform/audio/SampleConversion.h"
#include "platform/core/Logger.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <limits>
#include <map>
#include <mutex>

#include <unistd.h>

namespace plat::audio {
namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long start() waits for the server and the stream: a server that answers at all answers in
// milliseconds; five seconds allow a loaded one, and a missing one never keeps the recording's
// start waiting longer.
constexpr auto kStartTimeout = 5s;
// The mix is handed out on this cadence, the fragment length of the streams it mixes: close
// enough to real time for the writers, and no more than 50 wake-ups a second.
constexpr pa_usec_t kMixTickUsec = 20'000;
// How often the monitor of one playback stream is opened again after the server ended it (a
// playback moved to another sink, or restarted). A stream that keeps ending is given up on
// rather than retried in a loop; its sound is then missing from the mix, never the others'.
constexpr int kMaxReopenings = 5;
// How long stop() waits for the sound captured before it to be handed out. A device hands it over
// within a fragment (20 ms); a source that renders seconds at a time (a virtual one) up to two
// seconds later; three allow a loaded machine, and a source that never delivers keeps the stop
// waiting no longer.
constexpr auto kDrainTimeout = 3s;

const char* const kClientName = "Tarvo";

Logger log() { return Logger::forCategory(QStringLiteral("AudioCapture")); }

QString fromUtf8(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

pa_sample_spec sampleSpec(const AudioFormat& format, pa_sample_format_t sampleFormat) {
    pa_sample_spec spec{};
    spec.format = sampleFormat;
    spec.rate = std::uint32_t(format.sampleRate);
    spec.channels = std::uint8_t(format.channels);
    return spec;
}

pa_sample_format_t pulseFormat(SampleFormat format) {
    return format == SampleFormat::f32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
}

bool isSupported(const AudioFormat& format) {
    return format.sampleRate > 0 && std::uint32_t(format.sampleRate) <= PA_RATE_MAX && format.channels > 0 &&
           format.channels <= int(PA_CHANNELS_MAX);
}

struct ServerDefaults {
    QString sinkName;
    QString sourceName;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
    auto* defaults = static_cast<ServerDefaults*>(data);
    if (info) {
        defaults->sinkName = fromUtf8(info->default_sink_name);
        defaults->sourceName = fromUtf8(info->default_source_name);
    }
}

std::optional<ServerDefaults> serverDefaults(PulseConnection& connection, PulseConnection::Deadline deadline) {
    ServerDefaults defaults;
    if (!connection.await(pa_context_get_server_info(connection.context(), &onServerInfo, &defaults), deadline)) {
        return std::nullopt;
    }
    return defaults;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Microphones

namespace {

void onSource(pa_context*, const pa_source_info* info, int endOfList, void* data) {
    if (endOfList != 0 || !info || info->monitor_of_sink != PA_INVALID_INDEX) return;
    static_cast<std::vector<Microphone>*>(data)->push_back(
        Microphone{fromUtf8(info->name), fromUtf8(info->description), false});
}

}  // namespace

std::optional<std::vector<Microphone>> queryMicrophones(std::chrono::milliseconds timeout) {
    const auto deadline = SteadyClock::now() + timeout;
    PulseConnection connection;
    if (!connection.connect(kClientName, deadline, nullptr)) return std::nullopt;
    PulseConnection::Lock lock(connection);
    const std::optional<ServerDefaults> defaults = serverDefaults(connection, deadline);
    if (!defaults) return std::nullopt;
    std::vector<Microphone> found;
    if (!connection.await(pa_context_get_source_info_list(connection.context(), &onSource, &found), deadline)) {
        return std::nullopt;
    }
    for (Microphone& microphone : found) microphone.isDefault = microphone.uniqueID == defaults->sourceName;
    std::stable_partition(found.begin(), found.end(), [](const Microphone& m) { return m.isDefault; });
    return found;
}

std::vector<Microphone> microphones(std::chrono::milliseconds timeout) {
    return queryMicrophones(timeout).value_or(std::vector<Microphone>{});
}

std::optional<Microphone> defaultMicrophone(std::chrono::milliseconds timeout) {
    const std::vector<Microphone> all = microphones(timeout);
    if (all.empty() || !all.front().isDefault) return std::nullopt;
    return all.front();
}

// ---------------------------------------------------------------------------------------------
// Capture

class AudioCaptureStream::Impl {
public:
    class Session;

    // What the loop's thread may read of the owner: atomics only.
    std::atomic<bool> delivering{false};
    std::atomic<bool> running{false};
    std::atomic<bool> errorReported{false};
    std::atomic<float> volume{1.0f};

    // start() and stop() from threads other than the loop's.
    std::mutex lifecycle;
    std::unique_ptr<Session> session;
    BufferHandler onBuffer;
    ErrorHandler onError;

    // On the loop's thread.
    void deliver(std::shared_ptr<AudioPayload> payload, std::int64_t ptsNs);
    void reportError(const QString& error);
};

namespace {

// The owner whose handler is running on this thread, so that stop() from inside a handler
// knows it must not wait for the loop it is running on.
thread_local const void* dispatchingOwner = nullptr;

struct DispatchScope {
    explicit DispatchScope(const void* owner) : previous(dispatchingOwner) { dispatchingOwner = owner; }
    ~DispatchScope() { dispatchingOwner = previous; }
    const void* previous;
};

}  // namespace

void AudioCaptureStream::Impl::deliver(std::shared_ptr<AudioPayload> payload, std::int64_t ptsNs) {
    if (!delivering) return;
    applyVolume(*payload, volume);
    const SampleBuffer buffer(std::move(payload), MediaTime::make(ptsNs, HostClock::kTimescale));
    DispatchScope scope(this);
    onBuffer(buffer);
}

void AudioCaptureStream::Impl::reportError(const QString& error) {
    if (!delivering || errorReported.exchange(true)) return;
    log().error(QStringLiteral("Audio capture stopped: %1").arg(error));
    running = false;
    DispatchScope scope(this);
    if (onError) onError(error);
}

// Everything of one recording: the connection, its streams and, for system audio without this
// process, the mix. Set up by open() from the starting thread under the loop's lock; afterwards
// only the loop's thread touches it, until the destructor has stopped the loop.
class AudioCaptureStream::Impl::Session {
public:
    Session(Impl& owner, AudioCaptureStream::Options options) : owner_(owner), options_(std::move(options)) {}

    ~Session() {
        connection_.stopLoop();
        direct_.reset();
        pacing_.reset();
        monitors_.clear();
        if (tick_) connection_.api()->time_free(tick_);
    }

    bool open(PulseConnection::Deadline deadline, QString* error) {
        connection_.setLostHandler([this] { owner_.reportError(QStringLiteral("The sound server went away")); });
        if (!connection_.connect(kClientName, deadline, error)) return false;
        PulseConnection::Lock lock(connection_);
        if (options_.source == Source::microphone) return openDirect(options_.deviceID, deadline, error);
        if (!findDefaultSink(deadline, error)) return false;
        if (!options_.excludeCurrentProcess) return openDirect(monitorSourceName_, deadline, error);
        return openMix(deadline, error);
    }

    // Waits until a direct stream has handed out the sound captured up to `untilNs` (HostClock),
    // and from then on hands out nothing captured later; answers whether it got there by the
    // deadline. A source may hand its sound over long after capturing it, so stopping at once
    // would lose the recording's end. The mix hands out on its own tick and is not waited for.
    bool drain(std::int64_t untilNs, PulseConnection::Deadline deadline) {
        PulseConnection::Lock lock(connection_);
        if (!direct_) return true;
        drainUntilNs_ = untilNs;
        return connection_.waitUntil(
            [&] { return handedOutUntilNs_ >= untilNs || !owner_.delivering || !PA_STREAM_IS_GOOD(direct_->state()); },
            deadline);
    }

    // Lets buffers and errors through. Under the loop's lock, so that a failure in between is
    // either seen here or reported by its callback.
    bool activate(QString* error) {
        PulseConnection::Lock lock(connection_);
        owner_.delivering = true;
        const bool healthy = pa_context_get_state(connection_.context()) == PA_CONTEXT_READY &&
                             (!direct_ || direct_->state() == PA_STREAM_READY);
        if (!healthy) {
            owner_.delivering = false;
            *error = QStringLiteral("The sound server went away");
        }
        return healthy;
    }

private:
    struct Monitor {
        std::unique_ptr<RecordStream> stream;
        bool ended = false;
    };

    // One stream whose buffers go out as they come: a microphone, or the whole sink's monitor.
    bool openDirect(const QString& device, PulseConnection::Deadline deadline, QString* error) {
        const pa_sample_spec spec = sampleSpec(options_.format, pulseFormat(options_.format.sampleFormat));
        const AudioFormat format = options_.format;
        direct_ = std::make_unique<RecordStream>(
            connection_.context(), spec, options_.source == Source::microphone ? "Microphone" : "System audio",
            [this, format](const void* samples, std::int64_t frames, std::int64_t ptsNs) {
                // While stop() drains: only what was captured before it.
                if (ptsNs >= drainUntilNs_) return;
                frames = std::min(frames, framesCovering(drainUntilNs_ - ptsNs, format.sampleRate));
                owner_.deliver(payloadFromInterleaved(samples, frames, format), ptsNs);
                handedOutUntilNs_ = ptsNs + framesToNs(frames, format.sampleRate);
                connection_.signal();
            },
            [this](pa_stream_state_t state) {
                connection_.signal();
                if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
                    owner_.reportError(QStringLiteral("The sound stream ended: %1").arg(connection_.lastError()));
                }
            });
        const QString shownName = device.isEmpty() ? QStringLiteral("the default input") : device;
        // A device chosen by name is kept: should it go away, the capture ends with an error
        // rather than carrying on with whatever the server moves the stream to.
        if (!direct_->connect(device, std::nullopt, !device.isEmpty())) {
            *error = QStringLiteral("Cannot record %1: %2").arg(shownName, connection_.lastError());
            return false;
        }
        const bool settled = connection_.waitUntil(
            [this] { return direct_->state() == PA_STREAM_READY || !PA_STREAM_IS_GOOD(direct_->state()); }, deadline);
        if (direct_->state() == PA_STREAM_READY) return true;
        if (!settled) {
            *error = QStringLiteral("The sound server did not start recording %1 in time").arg(shownName);
        } else if (direct_->error() == PA_ERR_NOENTITY) {
            *error = QStringLiteral("There is no sound input named \"%1\"").arg(shownName);
        } else {
            *error = QStringLiteral("Cannot record %1: %2").arg(shownName, fromUtf8(pa_strerror(direct_->error())));
        }
        return false;
    }

    static void onSinkInfo(pa_context*, const pa_sink_info* info, int endOfList, void* data) {
        auto* self = static_cast<Session*>(data);
        if (endOfList != 0 || !info) return;
        self->sinkIndex_ = info->index;
        self->monitorSourceName_ = fromUtf8(info->monitor_source_name);
    }

    bool findDefaultSink(PulseConnection::Deadline deadline, QString* error) {
        const std::optional<ServerDefaults> defaults = serverDefaults(connection_, deadline);
        if (!defaults) {
            *error = QStringLiteral("The sound server did not answer in time");
            return false;
        }
        if (defaults->sinkName.isEmpty()) {
            *error = QStringLiteral("The sound server has no output to record");
            return false;
        }
        const QByteArray sinkName = defaults->sinkName.toUtf8();
        connection_.await(
            pa_context_get_sink_info_by_name(connection_.context(), sinkName.constData(), &onSinkInfo, this), deadline);
        if (sinkIndex_ == PA_INVALID_INDEX || monitorSourceName_.isEmpty()) {
            *error = QStringLiteral("Cannot find the monitor of the output \"%1\"").arg(defaults->sinkName);
            return false;
        }
        return true;
    }

    // One monitor stream per playback stream of other processes on the default sink, followed as
    // they come and go, mixed on a steady cadence.
    bool openMix(PulseConnection::Deadline deadline, QString* error) {
        mixer_.emplace(options_.format.sampleRate, options_.format.channels, HostClock::shared().now().value);
        // A playback stream's monitor gets sound only when the sink renders it, and a sink
        // nobody asks for low latency renders seconds at a time. An ordinary record stream on
        // the monitor asks for short fragments, so the sink renders (and the monitors deliver)
        // every few milliseconds. What it records is not used.
        pacing_ = std::make_unique<RecordStream>(
            connection_.context(), sampleSpec(options_.format, PA_SAMPLE_FLOAT32LE), "System audio pacing",
            [](const void*, std::int64_t, std::int64_t) {}, [](pa_stream_state_t) {});
        if (!pacing_->connect(monitorSourceName_)) {
            log().notice(QStringLiteral("Cannot pace the output's monitor: %1").arg(connection_.lastError()));
        }
        pa_context_set_subscribe_callback(connection_.context(), &Session::onSubscriptionEvent, this);
        if (!connection_.await(
                pa_context_subscribe(connection_.context(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr),
                deadline) ||
            !connection_.await(pa_context_get_sink_input_info_list(connection_.context(), &Session::onSinkInput, this),
                               deadline)) {
            *error = QStringLiteral("The sound server did not list its playback streams in time");
            return false;
        }
        tick_ = pa_context_rttime_new(connection_.context(), pa_rtclock_now() + kMixTickUsec, &Session::onTick, this);
        if (!tick_) {
            *error = QStringLiteral("Cannot schedule the audio mix");
            return false;
        }
        return true;
    }

    static void onSubscriptionEvent(pa_context* context, pa_subscription_event_type_t event, std::uint32_t index,
                                    void* data) {
        auto* self = static_cast<Session*>(data);
        if ((event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
        if ((event & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
            self->forget(index);
            return;
        }
        if (pa_operation* operation = pa_context_get_sink_input_info(context, index, &Session::onSinkInput, self)) {
            pa_operation_unref(operation);
        }
    }

    static void onSinkInput(pa_context*, const pa_sink_input_info* info, int endOfList, void* data) {
        if (endOfList != 0 || !info) return;
        static_cast<Session*>(data)->follow(*info);
    }

    bool isForeignInputOfOurSink(const pa_sink_input_info& info) const {
        if (info.sink != sinkIndex_) return false;
        // Inputs without a process (a module's tone) or of another process are foreign.
        const char* processID = pa_proplist_gets(info.proplist, PA_PROP_APPLICATION_PROCESS_ID);
        return !processID || QByteArray(processID) != QByteArray::number(::getpid());
    }

    void follow(const pa_sink_input_info& info) {
        if (!isForeignInputOfOurSink(info)) {
            forget(info.index);
            return;
        }
        Monitor& monitor = monitors_[info.index];
        if (monitor.stream && !monitor.ended) {
            mixer_->setInputIdle(info.index, info.corked != 0);
            return;
        }
        monitor = Monitor{};
        mixer_->addInput(info.index);
        mixer_->setInputIdle(info.index, info.corked != 0);
        const pa_sample_spec spec = sampleSpec(options_.format, PA_SAMPLE_FLOAT32LE);
        const std::uint32_t index = info.index;
        monitor.stream = std::make_unique<RecordStream>(
            connection_.context(), spec, "System audio",
            [this, index](const void* samples, std::int64_t frames, std::int64_t ptsNs) {
                mixer_->push(index, ptsNs, static_cast<const float*>(samples), frames, HostClock::shared().now().value);
                handOutMix();
            },
            [this, index](pa_stream_state_t state) {
                if (!PA_STREAM_IS_GOOD(state)) monitorEnded(index);
            });
        // No device: the server records the monitor of the sink the input plays on. Naming the
        // monitor here gets the stream killed as soon as it is ready.
        if (!monitor.stream->connect(QString(), index)) {
            log().notice(QStringLiteral("Cannot record a playback stream: %1").arg(connection_.lastError()));
            markEnded(index);
        }
    }

    // The monitor of a playback stream ends with it, and the mix goes on without it. The server
    // also ends it when it moves the playback stream, even within its sink (as when the sink
    // wakes up and is set up anew): so ask whether the playback goes on, and follow it again.
    void monitorEnded(std::uint32_t index) {
        markEnded(index);
        if (++reopenings_[index] > kMaxReopenings) return;
        if (pa_operation* operation =
                pa_context_get_sink_input_info(connection_.context(), index, &Session::onSinkInput, this)) {
            pa_operation_unref(operation);
        }
    }

    void markEnded(std::uint32_t index) {
        mixer_->removeInput(index);
        if (auto found = monitors_.find(index); found != monitors_.end()) found->second.ended = true;
    }

    void forget(std::uint32_t index) {
        mixer_->removeInput(index);
        monitors_.erase(index);
        reopenings_.erase(index);
    }

    void handOutMix() {
        for (AudioMixer::Block& block : mixer_->takeReadyBlocks(HostClock::shared().now().value)) {
            owner_.deliver(payloadFromFloat(block.samples.data(), mixer_->blockFrames(), options_.format), block.ptsNs);
        }
    }

    static void onTick(pa_mainloop_api*, pa_time_event* event, const struct timeval*, void* data) {
        auto* self = static_cast<Session*>(data);
        // Streams that ended are let go here, outside their own callbacks.
        std::erase_if(self->monitors_, [](const auto& entry) { return entry.second.ended; });
        self->handOutMix();
        pa_context_rttime_restart(self->connection_.context(), event, pa_rtclock_now() + kMixTickUsec);
    }

    Impl& owner_;
    const AudioCaptureStream::Options options_;
    PulseConnection connection_;
    std::unique_ptr<RecordStream> direct_;
    // Under the loop's lock: where the direct stream's sound handed out so far ends, and where
    // stop() wants it to end (no end until it drains).
    std::int64_t handedOutUntilNs_ = std::numeric_limits<std::int64_t>::min();
    std::int64_t drainUntilNs_ = std::numeric_limits<std::int64_t>::max();
    std::unique_ptr<RecordStream> pacing_;
    std::uint32_t sinkIndex_ = PA_INVALID_INDEX;
    QString monitorSourceName_;
    std::optional<AudioMixer> mixer_;
    std::map<std::uint32_t, Monitor> monitors_;
    std::map<std::uint32_t, int> reopenings_;
    pa_time_event* tick_ = nullptr;
};

AudioCaptureStream::AudioCaptureStream() : impl_(std::make_unique<Impl>()) {}

AudioCaptureStream::~AudioCaptureStream() { stop(); }

bool AudioCaptureStream::start(const Options& options, BufferHandler onBuffer, ErrorHandler onError, QString* error) {
    QString reason;
    auto fail = [&](const QString& text) {
        log().error(QStringLiteral("Cannot start audio capture: %1").arg(text));
        if (error) *error = text;
        return false;
    };
    if (dispatchingOwner == impl_.get()) return fail(QStringLiteral("Cannot restart the capture from its own handler"));
    std::lock_guard lifecycle(impl_->lifecycle);
    if (impl_->running) return fail(QStringLiteral("The capture is running already"));
    // A capture that ended by itself, or was stopped from its own handler, still has its loop.
    impl_->session.reset();
    if (!onBuffer) return fail(QStringLiteral("No buffer handler"));
    if (!isSupported(options.format)) return fail(QStringLiteral("Unsupported audio format"));
    impl_->onBuffer = std::move(onBuffer);
    impl_->onError = std::move(onError);
    impl_->errorReported = false;
    auto session = std::make_unique<Impl::Session>(*impl_, options);
    impl_->running = true;
    if (!session->open(SteadyClock::now() + kStartTimeout, &reason) || !session->activate(&reason)) {
        impl_->running = false;
        session.reset();
        return fail(reason);
    }
    impl_->session = std::move(session);
    return true;
}

void AudioCaptureStream::stop() {
    const std::int64_t stoppedNs = HostClock::shared().now().value;
    // From a handler, on the loop's own thread: nothing more is delivered; the loop is stopped by
    // the next stop() or the destructor, from another thread.
    if (dispatchingOwner == impl_.get()) {
        impl_->delivering = false;
        impl_->running = false;
        return;
    }
    std::lock_guard lifecycle(impl_->lifecycle);
    if (impl_->session && impl_->delivering && !impl_->session->drain(stoppedNs, SteadyClock::now() + kDrainTimeout)) {
        log().notice(QStringLiteral("The sound captured before the stop did not all come in time; its end is lost"));
    }
    impl_->delivering = false;
    impl_->running = false;
    impl_->session.reset();
}

bool AudioCaptureStream::isRunning() const { return impl_->running; }

void AudioCaptureStream::setVolume(float volume) { impl_->volume = std::clamp(volume, 0.0f, 1.0f); }

}  // namespace plat::audio
