#pragma once

// Internal to platform/media: the audio half shared by the asset writer and the export session.

#include "platform/media/LibavSupport.h"
#include "platform/media/SampleBuffer.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace plat::libav {

// Converts audio of any rate, channel count and layout into one output format.
class Resampler {
public:
    Resampler(int outRate, int outChannels, AVSampleFormat outFormat);
    // Converted samples, planar or interleaved as the output format is; empty on error.
    // `frames` of `in` may be zero with `in` null to drain what the converter holds.
    struct Output {
        std::vector<std::vector<std::uint8_t>> planes;
        int frames = 0;
    };
    bool convert(const std::uint8_t* const* in, int frames, int inRate, int inChannels, AVSampleFormat inFormat,
                 Output& out);
    Output drain();
    // Output samples still held inside the converter.
    std::int64_t delay() const;

private:
    bool configure(int inRate, int inChannels, AVSampleFormat inFormat);

    int outRate_;
    int outChannels_;
    AVSampleFormat outFormat_;
    int inRate_ = 0;
    int inChannels_ = 0;
    AVSampleFormat inFormat_ = AV_SAMPLE_FMT_NONE;
    SwrPtr swr_;
};

AVSampleFormat sampleFormatOf(const AudioFormat& format);

// Encodes samples in the encoder's own format and writes the packets to one stream of an
// output: a FIFO cuts them into encoder frames; presentation times count samples.
class AudioEncoder {
public:
    // codec: AV_CODEC_ID_AAC or AV_CODEC_ID_PCM_S16LE. Adds the stream to `output`.
    static std::unique_ptr<AudioEncoder> create(AVFormatContext* output, AVCodecID codec, int sampleRate, int channels,
                                                std::int64_t bitRate, QString* error);

    int sampleRate() const { return context_->sample_rate; }
    int channels() const { return context_->ch_layout.nb_channels; }
    AVSampleFormat sampleFormat() const { return context_->sample_fmt; }
    bool isPlanar() const { return av_sample_fmt_is_planar(context_->sample_fmt); }

    // Samples handed in so far (silence included), on the output timeline.
    std::int64_t samplesWritten() const { return samplesWritten_; }
    bool write(const std::uint8_t* const* planes, int frames);
    // Zeros in pieces of at most one second, so a long gap never needs one large allocation.
    bool writeSilence(std::int64_t frames);
    // Encodes what remains in the FIFO and drains the encoder.
    bool finish();
    QString errorString() const { return error_; }
    // Asked before each packet is written (see encodeAndWrite).
    void setPacketGate(PacketGate gate) { gate_ = std::move(gate); }

private:
    AudioEncoder() = default;
    bool encodeAvailable(bool final);
    bool sendFrame(AVFrame* frame);

    AVFormatContext* output_ = nullptr;
    AVStream* stream_ = nullptr;
    CodecContextPtr context_;
    FifoPtr fifo_;
    PacketPtr packet_;
    PacketGate gate_;
    int frameSize_ = 1024;
    std::int64_t samplesWritten_ = 0;
    std::int64_t samplesEncoded_ = 0;
    QString error_;
};

}  // namespace plat::libav
