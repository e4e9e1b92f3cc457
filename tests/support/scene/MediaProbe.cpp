/*
 * Reads a media file back for checking, in two independent ways. One decodes the chosen video and
 * audio streams with FFmpeg in a single pass over the packets, keeping picture times and the first
 * channel's samples but no pixels; the loudness measurement then works on those stored samples.
 * The other walks the file's top-level boxes with plain reads and decodes nothing.
 */
#include "MediaProbe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QFile>

#include <cmath>
#include <cstring>

namespace tarvo::test {

// Times count from the first stored sample, not from startTime. The range is half open: at 48000
// Hz, 0.5 to 1.0 covers samples 24000 to 47999. It is clipped to what was decoded, and an empty
// range gives 0 instead of dividing by zero.
double AudioTrack::rms(double from, double to) const {
    const auto begin = static_cast<std::size_t>(std::max(0.0, from) * sampleRate);
    const auto end = std::min(samples.size(), static_cast<std::size_t>(to * sampleRate));
    if (end <= begin) return 0;
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(end - begin));
}

namespace {

// Appends exactly one value per sample position, whatever the channel count, so that seconds() can
// divide the sample count by the rate.
void collectAudio(const AVFrame* frame, AudioTrack& track) {
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    for (int i = 0; i < frame->nb_samples; ++i) {
        float value = 0;
        switch (format) {
            case AV_SAMPLE_FMT_FLTP:
                value = reinterpret_cast<const float*>(frame->extended_data[0])[i];
                break;
            case AV_SAMPLE_FMT_FLT:
                // Interleaved channels: in stereo, position 3 of the first channel is element 6.
                // Planar formats give each channel its own plane, so they index by i alone.
                value = reinterpret_cast<const float*>(frame->extended_data[0])[i * channels];
                break;
            case AV_SAMPLE_FMT_S16:
                value = reinterpret_cast<const int16_t*>(frame->extended_data[0])[i * channels] / 32768.0F;
                break;
            case AV_SAMPLE_FMT_S16P:
                value = reinterpret_cast<const int16_t*>(frame->extended_data[0])[i] / 32768.0F;
                break;
            // Other sample formats are stored as zeros: the length stays right, but the track
            // reads as silence.
            default:
                break;
        }
        track.samples.push_back(value);
    }
}

}  // namespace

MediaProbe probeMedia(const QString& path) {
    MediaProbe probe;
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, QFile::encodeName(path).constData(), nullptr, nullptr) < 0) return probe;
    if (avformat_find_stream_info(input, nullptr) < 0) {
        avformat_close_input(&input);
        return probe;
    }
    probe.opened = true;
    probe.format = QString::fromUtf8(input->iformat->name);
    // FFmpeg counts in microseconds here, so 2500000 becomes 2.5; an unknown duration is a
    // negative marker and becomes 0.
    probe.duration = input->duration > 0 ? static_cast<double>(input->duration) / AV_TIME_BASE : 0;
    probe.streamCount = static_cast<int>(input->nb_streams);
    const int videoIndex = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audioIndex = av_find_best_stream(input, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // Slot 0 is video and slot 1 audio, which drain relies on. A slot without a stream stays null
    // and is skipped below.
    AVCodecContext* decoders[2] = {nullptr, nullptr};
    const int indices[2] = {videoIndex, audioIndex};
    for (int k = 0; k < 2; ++k) {
        if (indices[k] < 0) continue;
        const AVCodecParameters* parameters = input->streams[indices[k]]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        decoders[k] = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(decoders[k], parameters);
        avcodec_open2(decoders[k], codec, nullptr);
    }
    if (videoIndex >= 0) {
        const AVCodecParameters* parameters = input->streams[videoIndex]->codecpar;
        probe.hasVideo = true;
        probe.video.codec = QString::fromUtf8(avcodec_get_name(parameters->codec_id));
        probe.video.width = parameters->width;
        probe.video.height = parameters->height;
        probe.video.profile = parameters->profile;
    }
    if (audioIndex >= 0) {
        const AVStream* stream = input->streams[audioIndex];
        probe.hasAudio = true;
        probe.audio.codec = QString::fromUtf8(avcodec_get_name(stream->codecpar->codec_id));
        probe.audio.sampleRate = stream->codecpar->sample_rate;
        probe.audio.channels = stream->codecpar->ch_layout.nb_channels;
        probe.audio.startTime =
            stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time * av_q2d(stream->time_base);
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&](int k) {
        // One packet may yield no frame or several, so this takes frames until the decoder wants
        // more input or has ended.
        while (avcodec_receive_frame(decoders[k], frame) >= 0) {
            if (k == 0) {
                probe.video.frameTimes.push_back(frame->best_effort_timestamp *
                                                 av_q2d(input->streams[videoIndex]->time_base));
            } else {
                collectAudio(frame, probe.audio);
            }
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(input, packet) >= 0) {
        for (int k = 0; k < 2; ++k) {
            if (decoders[k] && packet->stream_index == indices[k]) {
                avcodec_send_packet(decoders[k], packet);
                drain(k);
            }
        }
        av_packet_unref(packet);
    }
    for (int k = 0; k < 2; ++k) {
        if (!decoders[k]) continue;
        // A null packet starts the flush: decoders may hold back frames for reordering, and the
        // last ones would be lost without it.
        avcodec_send_packet(decoders[k], nullptr);
        drain(k);
        avcodec_free_context(&decoders[k]);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&input);
    return probe;
}

bool indexComesFirst(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    while (!file.atEnd()) {
        const QByteArray header = file.read(8);
        if (header.size() < 8) return false;
        // Big-endian length; going through uchar keeps bytes above 127 from being sign-extended.
        quint64 size = (quint32(uchar(header[0])) << 24) | (quint32(uchar(header[1])) << 16) |
                       (quint32(uchar(header[2])) << 8) | quint32(uchar(header[3]));
        const QByteArray type = header.mid(4, 4);
        if (type == "moov") return true;
        if (type == "mdat") return false;
        // Length 1 means a 64-bit length follows. By then 16 bytes of the box have been read,
        // hence the 16 taken off before seeking.
        if (size == 1) {
            const QByteArray large = file.read(8);
            size = 0;
            for (char c : large) size = (size << 8) | uchar(c);
            if (!file.seek(file.pos() - 16 + static_cast<qint64>(size))) return false;
            continue;
        }
        // The length includes the 8-byte header, so a 32-byte box at offset 0 leads to offset 32.
        // A length of 0 means the box runs to the end of the file, so no other can follow.
        if (size < 8 || !file.seek(file.pos() - 8 + static_cast<qint64>(size))) return false;
    }
    return false;
}

}  // namespace tarvo::test
