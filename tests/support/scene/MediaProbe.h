#pragma once

#include <QString>

#include <vector>

namespace tarvo::test {

// What a media file holds, read back with the FFmpeg libraries.
struct VideoTrack {
    QString codec;
    int width = 0;
    int height = 0;
    int profile = -1;
    std::vector<double> frameTimes;  // presentation times in seconds, in decode output order
};

struct AudioTrack {
    QString codec;
    int sampleRate = 0;
    int channels = 0;
    double startTime = 0;
    std::vector<float> samples;  // first channel, -1 to 1
    double seconds() const { return sampleRate ? static_cast<double>(samples.size()) / sampleRate : 0; }
    // Root mean square of the first channel from `from` to `to` seconds.
    double rms(double from, double to) const;
};

struct MediaProbe {
    bool opened = false;
    QString format;
    double duration = 0;
    int streamCount = 0;
    bool hasVideo = false;
    bool hasAudio = false;
    VideoTrack video;
    AudioTrack audio;
};

MediaProbe probeMedia(const QString& path);
// True when the file's "moov" box comes before its "mdat" box.
bool indexComesFirst(const QString& path);

}  // namespace tarvo::test
