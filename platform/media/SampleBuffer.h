#pragma once

#include "platform/media/MediaTime.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace plat {

// Rows [top, top + count) of a picture.
struct RowSpan {
    int top = 0;
    int count = 0;
    int end() const { return top + count; }
    friend bool operator==(const RowSpan&, const RowSpan&) = default;
};

// `spans` sorted, empty ones left out, and those that overlap, touch or lie at most `gap` rows
// apart joined into one.
std::vector<RowSpan> joinRowSpans(std::vector<RowSpan> spans, int gap = 0);

// Screen pixels as B, G, R, X bytes, rows `stride` bytes apart. `storage` keeps whatever owns
// the bytes alive (a vector, a shared-memory pool slot) for as long as any buffer holds them.
//
// The memory stays readable for kPaddingBytes after the last row: the converters that read a
// picture (swscale's vector code) read past its last pixel.
//
// A picture from a stream that knows what changed (the screen grabber) has a number of its own,
// unique in the process, and may name the picture it differs from only in `changedRows`: every
// other row is that picture's, byte for byte. A consumer that still has that very picture's work
// (a conversion) can then redo the changed rows only.
struct VideoPayload {
    // Bytes: swscale reads up to 32 bytes past a picture's last pixel (measured with libswscale 6
    // on x86-64, BGRX one pixel wide to YUV 4:2:0), which would fault where the memory ends on a
    // page's end; 64, the padding libav itself keeps after what its decoders read.
    static constexpr std::size_t kPaddingBytes = 64;

    int width = 0;
    int height = 0;
    int stride = 0;
    std::uint8_t* data = nullptr;
    std::shared_ptr<void> storage;
    std::uint64_t serial = 0;              // 0: not numbered
    std::uint64_t changedSinceSerial = 0;  // 0: no earlier picture named, every row is new
    std::vector<RowSpan> changedRows;      // sorted and apart; meaningful only with changedSinceSerial

    // A zeroed frame owned by the payload itself, rows width × 4 bytes apart, with the padding.
    static std::shared_ptr<VideoPayload> allocate(int width, int height);
    // A number no other picture in this process has had.
    static std::uint64_t newSerial();
};

enum class SampleFormat { s16, f32 };

// The layout is explicit: an interleaved buffer has one plane of channels × sample bytes per
// frame, a planar one a plane per channel of one sample's bytes per frame.
struct AudioFormat {
    int sampleRate = 44100;
    int channels = 2;
    SampleFormat sampleFormat = SampleFormat::s16;
    bool interleaved = true;

    int bytesPerSample() const { return sampleFormat == SampleFormat::s16 ? 2 : 4; }
    // Bytes one frame takes in one plane.
    int bytesPerFrame() const { return interleaved ? channels * bytesPerSample() : bytesPerSample(); }
    int planeCount() const { return interleaved ? 1 : channels; }
    bool isValid() const { return sampleRate > 0 && channels > 0; }
    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

struct AudioPayload {
    AudioFormat format;
    std::int64_t frames = 0;
    std::vector<std::vector<std::uint8_t>> planes;

    // `frames` frames of silence in `format`, every plane sized for it.
    static std::shared_ptr<AudioPayload> silence(const AudioFormat& format, std::int64_t frames);
    void zeroFill();
    bool isConsistent() const;
};

// What a screen frame says about the screen, as the screen grabber stamps every frame. Only
// complete and idle frames occur on X11; the others exist for streams that report them, and a
// writer drops frames of those kinds.
enum class FrameStatus {
    complete,   // new pixels: something in the area changed, or it is the first frame
    idle,       // nothing changed since the last complete frame; the pixels are that frame's
    blank,      // nothing to show
    suspended,  // the stream is paused
    started,    // the stream has just started
    stopped,    // the stream has just stopped
};

// One timed piece of media: a video frame or a run of audio frames; a screen frame also carries
// its frame status. Copies share the payload; copyWithTiming changes the timing only.
class SampleBuffer {
public:
    SampleBuffer() = default;
    SampleBuffer(std::shared_ptr<VideoPayload> video, MediaTime pts, MediaTime duration = MediaTime::invalid());
    SampleBuffer(std::shared_ptr<AudioPayload> audio, MediaTime pts);

    bool isValid() const;
    bool isVideo() const { return video_ != nullptr; }
    bool isAudio() const { return audio_ != nullptr; }
    const std::shared_ptr<VideoPayload>& video() const { return video_; }
    const std::shared_ptr<AudioPayload>& audio() const { return audio_; }

    MediaTime presentationTime() const { return pts_; }
    MediaTime duration() const { return duration_; }
    MediaTime decodeTime() const { return dts_; }
    // An audio buffer's length from its frame count; a video buffer's duration.
    MediaTime length() const;

    // nullopt: a buffer that carries none (audio, or video from elsewhere than a screen stream).
    std::optional<FrameStatus> frameStatus() const { return frameStatus_; }
    void setFrameStatus(FrameStatus status) { frameStatus_ = status; }

    SampleBuffer copyWithTiming(MediaTime pts, MediaTime duration = MediaTime::invalid(),
                                MediaTime dts = MediaTime::invalid()) const;

private:
    std::shared_ptr<VideoPayload> video_;
    std::shared_ptr<AudioPayload> audio_;
    MediaTime pts_ = MediaTime::invalid();
    MediaTime duration_ = MediaTime::invalid();
    MediaTime dts_ = MediaTime::invalid();
    std::optional<FrameStatus> frameStatus_;
};

}  // namespace plat
