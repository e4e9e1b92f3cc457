#include "platform/audio/SoundPlayer.h"

#include "platform/core/Logger.h"

#include <QPointer>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdint>

namespace plat::audio {

namespace {

// How much sound the server keeps ahead of what is heard, in microseconds: enough to ride over a
// busy moment, small enough that a feedback sound starts and ends when it should.
constexpr pa_usec_t kTargetLatencyMicroseconds = 50'000;

}  // namespace

// Everything the PulseAudio thread touches. Its callbacks run with the main
// loop's lock held; the owner takes the same lock before it changes anything.
struct SoundPlayer::Pulse {
    QPointer<SoundPlayer> guard;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    QByteArray samples;
    pa_sample_spec spec{};
    qsizetype written = 0;
    bool draining = false;
    // Set by stop(); once set nothing is reported.
    std::atomic<bool> cancelled{false};
    bool reported = false;

    ~Pulse() {
        if (loop) {
            pa_threaded_mainloop_stop(loop);
        }
        if (stream) {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) {
            pa_threaded_mainloop_free(loop);
        }
    }

    // On the PulseAudio thread: hands the outcome to the owner's thread once.
    void finish(bool successfully) {
        if (reported || cancelled) {
            return;
        }
        reported = true;
        QPointer<SoundPlayer> target = guard;
        if (!target) {
            return;
        }
        QMetaObject::invokeMethod(
            target,
            [target, successfully] {
                if (target) target->report(successfully);
            },
            Qt::QueuedConnection);
    }

    void writeMore(size_t writable) {
        const qsizetype remaining = samples.size() - written;
        const size_t bytes = std::min(writable, size_t(remaining));
        if (bytes > 0) {
            if (pa_stream_write(stream, samples.constData() + written, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                finish(false);
                return;
            }
            written += qsizetype(bytes);
        }
        if (written == samples.size() && !draining) {
            draining = true;
            pa_operation* drain = pa_stream_drain(stream, &Pulse::onDrained, this);
            if (drain) {
                pa_operation_unref(drain);
            } else {
                finish(false);
            }
        }
    }

    static void onDrained(pa_stream*, int success, void* data) { static_cast<Pulse*>(data)->finish(success != 0); }

    static void onWritable(pa_stream*, size_t writable, void* data) { static_cast<Pulse*>(data)->writeMore(writable); }

    static void onStreamState(pa_stream* stream, void* data) {
        auto* pulse = static_cast<Pulse*>(data);
        switch (pa_stream_get_state(stream)) {
            case PA_STREAM_FAILED:
            case PA_STREAM_TERMINATED:
                pulse->finish(false);
                break;
            default:
                break;
        }
    }

    static void onContextState(pa_context* context, void* data) {
        auto* pulse = static_cast<Pulse*>(data);
        switch (pa_context_get_state(context)) {
            case PA_CONTEXT_READY:
                pulse->connectStream();
                break;
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                pulse->finish(false);
                break;
            default:
                break;
        }
    }

    void connectStream() {
        stream = pa_stream_new(context, "Feedback sound", &spec, nullptr);
        if (!stream) {
            finish(false);
            return;
        }
        pa_stream_set_state_callback(stream, &Pulse::onStreamState, this);
        pa_stream_set_write_callback(stream, &Pulse::onWritable, this);
        // A small buffer, so that the sound plays at once and its end is reported right after it:
        // with the server's default of about two seconds a 0.1 s sound reported its end 2.2 s after
        // it started, later than its length plus a second, when those who wait for it give up.
        pa_buffer_attr buffer{};
        buffer.maxlength = std::uint32_t(-1);
        buffer.tlength = std::uint32_t(pa_usec_to_bytes(kTargetLatencyMicroseconds, &spec));
        buffer.prebuf = std::uint32_t(-1);
        buffer.minreq = std::uint32_t(-1);
        buffer.fragsize = std::uint32_t(-1);
        if (pa_stream_connect_playback(stream, nullptr, &buffer, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
            finish(false);
        }
    }
};

SoundPlayer::SoundPlayer(PcmSound sound, QObject* parent) : QObject(parent), sound_(std::move(sound)) {}

SoundPlayer::~SoundPlayer() {
    if (pulse_) {
        pulse_->cancelled = true;
    }
    // Pulse's destructor stops the loop's thread before it frees what the callbacks use.
}

bool SoundPlayer::play() {
    if (started_) {
        return playing_;
    }
    started_ = true;
    playing_ = true;
    const Logger log = Logger::forCategory(QStringLiteral("SoundPlayer"));
    pulse_ = std::make_unique<Pulse>();
    pulse_->guard = this;
    pulse_->samples = sound_.samples;
    pulse_->spec.format = sound_.bitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    pulse_->spec.rate = uint32_t(sound_.sampleRate);
    pulse_->spec.channels = uint8_t(sound_.channels);
    if (!pa_sample_spec_valid(&pulse_->spec) || sound_.samples.isEmpty()) {
        log.error(QStringLiteral("Cannot play a sound without samples in a known format"));
        pulse_->finish(false);
        return false;
    }
    pulse_->loop = pa_threaded_mainloop_new();
    if (!pulse_->loop) {
        pulse_->finish(false);
        return false;
    }
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "event");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Tarvo");
    pulse_->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(pulse_->loop), "Tarvo", properties);
    pa_proplist_free(properties);
    if (!pulse_->context) {
        pulse_->finish(false);
        return false;
    }
    pa_context_set_state_callback(pulse_->context, &Pulse::onContextState, pulse_.get());
    // Never spawns a sound server of its own: no server means no sound.
    if (pa_context_connect(pulse_->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(pulse_->loop) < 0) {
        log.error(QStringLiteral("No sound server: %1")
                      .arg(QString::fromUtf8(pa_strerror(pa_context_errno(pulse_->context)))));
        pulse_->finish(false);
        return false;
    }
    return true;
}

void SoundPlayer::stop() {
    playing_ = false;
    if (!pulse_ || !pulse_->loop) {
        if (pulse_) {
            pulse_->cancelled = true;
        }
        return;
    }
    pa_threaded_mainloop_lock(pulse_->loop);
    pulse_->cancelled = true;
    if (pulse_->stream) {
        pa_stream_disconnect(pulse_->stream);
    }
    pa_threaded_mainloop_unlock(pulse_->loop);
}

void SoundPlayer::report(bool successfully) {
    if (!playing_ || (pulse_ && pulse_->cancelled)) {
        return;
    }
    playing_ = false;
    emit finished(successfully);
}

}  // namespace plat::audio
