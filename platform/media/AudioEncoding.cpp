/*
 * Brings audio samples of varying formats to one output format and encodes them into a single
 * stream of an output file. The Resampler sets up its converter from the input format given with
 * each call; the AudioEncoder queues samples in a FIFO, cuts frames from it and passes them to
 * encodeAndWrite. The two don't know each other: the caller feeds converted planes to write(), in
 * the encoder's own sample format. create() adds the stream, so it must run before the output's
 * header is written, and finish() must run before the trailer.
 */
#include "platform/media/AudioEncoding.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>

namespace plat::libav {

AVSampleFormat sampleFormatOf(const AudioFormat& format) {
    if (format.sampleFormat == SampleFormat::s16) return format.interleaved ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P;
    return format.interleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
}

Resampler::Resampler(int outRate, int outChannels, AVSampleFormat outFormat)
    : outRate_(outRate), outChannels_(outChannels), outFormat_(outFormat) {}

bool Resampler::configure(int inRate, int inChannels, AVSampleFormat inFormat) {
    // An unchanged input format keeps the same converter, so samples it holds back from one call
    // come out in the next.
    if (swr_ && inRate == inRate_ && inChannels == inChannels_ && inFormat == inFormat_) return true;
    AVChannelLayout inLayout;
    AVChannelLayout outLayout;
    av_channel_layout_default(&inLayout, inChannels);
    av_channel_layout_default(&outLayout, outChannels_);
    SwrContext* raw = nullptr;
    const int result =
        swr_alloc_set_opts2(&raw, &outLayout, outFormat_, outRate_, &inLayout, inFormat, inRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    // Taking ownership before the check frees a converter that fails to initialise. The members
    // change only after success.
    SwrPtr swr(raw);
    if (result < 0 || swr_init(swr.get()) < 0) return false;
    swr_ = std::move(swr);
    inRate_ = inRate;
    inChannels_ = inChannels;
    inFormat_ = inFormat;
    return true;
}

bool Resampler::convert(const std::uint8_t* const* in, int frames, int inRate, int inChannels, AVSampleFormat inFormat,
                        Output& out) {
    out = {};
    if (!configure(inRate, inChannels, inFormat)) return false;
    // An upper bound that also counts samples held from earlier calls; the real number is what
    // swr_convert returns.
    const int capacity = swr_get_out_samples(swr_.get(), frames);
    if (capacity < 0) return false;
    const bool planar = av_sample_fmt_is_planar(outFormat_);
    const int planeCount = planar ? outChannels_ : 1;
    // Bytes per frame within one plane: stereo planar float has 4 in each of two planes, stereo
    // interleaved s16 has 4 in its single plane.
    const int bytesPerFrame = av_get_bytes_per_sample(outFormat_) * (planar ? 1 : outChannels_);
    // The extra byte keeps each vector non-empty, so data() is a real pointer even when the
    // capacity is 0.
    out.planes.assign(planeCount, std::vector<std::uint8_t>(static_cast<std::size_t>(capacity) * bytesPerFrame + 1));
    std::vector<std::uint8_t*> pointers;
    for (auto& plane : out.planes) pointers.push_back(plane.data());
    const int converted =
        swr_convert(swr_.get(), pointers.data(), capacity, const_cast<const std::uint8_t**>(in), frames);
    if (converted < 0) return false;
    out.frames = converted;
    return true;
}

Resampler::Output Resampler::drain() {
    Output out;
    // Null input makes swr_convert flush. Passing the remembered input format lets configure()
    // keep the converter that holds the tail.
    if (swr_) convert(nullptr, 0, inRate_, inChannels_, inFormat_, out);
    return out;
}

std::int64_t Resampler::delay() const { return swr_ ? swr_get_delay(swr_.get(), outRate_) : 0; }

std::unique_ptr<AudioEncoder> AudioEncoder::create(AVFormatContext* output, AVCodecID codecId, int sampleRate,
                                                   int channels, std::int64_t bitRate, QString* error) {
    const AVCodec* codec = avcodec_find_encoder(codecId);
    if (!codec) {
        *error = QStringLiteral("No encoder for %1").arg(QString::fromUtf8(avcodec_get_name(codecId)));
        return nullptr;
    }
    std::unique_ptr<AudioEncoder> encoder(new AudioEncoder);
    encoder->output_ = output;
    encoder->context_.reset(avcodec_alloc_context3(codec));
    AVCodecContext* context = encoder->context_.get();
    context->sample_rate = sampleRate;
    av_channel_layout_default(&context->ch_layout, channels);
    context->sample_fmt = codecId == AV_CODEC_ID_AAC ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
    if (codecId == AV_CODEC_ID_AAC) context->bit_rate = bitRate;
    context->time_base = AVRational{1, sampleRate};
    // Containers such as MP4 keep the codec's setup data in the file header; the flag must be set
    // before the codec is opened.
    if (output->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    encoder->stream_ =
        openEncoderStream(context, codec, output, QStringLiteral("audio"), QStringLiteral("audio"), error);
    if (!encoder->stream_) return nullptr;
    // PCM encoders report 0 because they take frames of any size; the default of 1024 then stays.
    if (context->frame_size > 0) encoder->frameSize_ = context->frame_size;
    encoder->fifo_.reset(av_audio_fifo_alloc(context->sample_fmt, channels, encoder->frameSize_ * 4));
    encoder->packet_.reset(av_packet_alloc());
    if (!encoder->fifo_ || !encoder->packet_) {
        *error = QStringLiteral("Out of memory");
        return nullptr;
    }
    return encoder;
}

bool AudioEncoder::write(const std::uint8_t* const* planes, int frames) {
    if (frames <= 0) return true;
    // The FIFO copies the samples and grows when full. A negative error code is also below
    // `frames`, so one test covers both failures.
    if (av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(const_cast<std::uint8_t**>(planes)), frames) <
        frames) {
        error_ = QStringLiteral("Out of memory");
        return false;
    }
    samplesWritten_ += frames;
    return encodeAvailable(false);
}

bool AudioEncoder::writeSilence(std::int64_t frames) {
    if (frames <= 0) return true;
    // At 44100 Hz, 100000 frames go out as 44100, 44100 and 11800, all from the same zeroed
    // buffer.
    const int chunk = static_cast<int>(std::min<std::int64_t>(frames, sampleRate()));
    const int planeCount = isPlanar() ? channels() : 1;
    const int bytes = chunk * av_get_bytes_per_sample(sampleFormat()) * (isPlanar() ? 1 : channels());
    std::vector<std::vector<std::uint8_t>> planes(planeCount, std::vector<std::uint8_t>(bytes, 0));
    std::vector<const std::uint8_t*> pointers;
    for (const auto& plane : planes) pointers.push_back(plane.data());
    while (frames > 0) {
        const int now = static_cast<int>(std::min<std::int64_t>(frames, chunk));
        if (!write(pointers.data(), now)) return false;
        frames -= now;
    }
    return true;
}

bool AudioEncoder::encodeAvailable(bool final) {
    // With frames of 1024, 2500 queued samples give two frames and leave 452 waiting; only the
    // final call sends those as a short last frame.
    while (av_audio_fifo_size(fifo_.get()) >= frameSize_ || (final && av_audio_fifo_size(fifo_.get()) > 0)) {
        const int frames = std::min(av_audio_fifo_size(fifo_.get()), frameSize_);
        FramePtr frame(av_frame_alloc());
        frame->nb_samples = frames;
        frame->format = context_->sample_fmt;
        frame->sample_rate = context_->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &context_->ch_layout);
        if (av_frame_get_buffer(frame.get(), 0) < 0) {
            error_ = QStringLiteral("Out of memory");
            return false;
        }
        av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->data), frames);
        // The time base is one sample, so full frames of 1024 get 0, 1024, 2048 and so on.
        frame->pts = samplesEncoded_;
        samplesEncoded_ += frames;
        if (!sendFrame(frame.get())) return false;
    }
    return true;
}

bool AudioEncoder::sendFrame(AVFrame* frame) {
    QString error =
        encodeAndWrite(context_.get(), frame, packet_.get(), stream_, output_, QStringLiteral("Audio"), gate_);
    if (error.isEmpty()) return true;
    error_ = std::move(error);
    return false;
}

bool AudioEncoder::finish() {
    // The short last frame must go in before the null frame, which tells the encoder that no more
    // input follows.
    if (!encodeAvailable(true)) return false;
    return sendFrame(nullptr);
}

}  // namespace plat::libav
