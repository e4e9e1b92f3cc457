#pragma once

// Picture and sound in sync, measured from the files a recording wrote: a window that turns white
// while a tone burst plays into a sink, at the same instants, and the offsets between each flash
// found in the movie and its tone found in a sound track. Used by the capture tests and by
// bench/capture.

#include <QByteArray>
#include <QProcess>
#include <QRect>
#include <QRectF>
#include <QString>

#include <vector>

namespace tarvo::test::sync {

// Another program (tarvo-flash-and-tone) that plays a tone burst into a sink while it turns a
// window on `display` white, at the same instants, once a period, for as long as the object
// lives. The tone is heard the playback latency after it is written; the program measures that
// latency at each burst and reports it here.
class FlashAndTone {
public:
    struct Timing {
        int periodMs = 450;  // from one burst to the next
        int burstMs = 100;   // how long the window stays white and the tone plays
    };

    // `sink` empty: the sound server's default sink.
    FlashAndTone(const QByteArray& display, const QString& sink, const QRect& window, Timing timing);
    ~FlashAndTone();
    FlashAndTone(const FlashAndTone&) = delete;
    FlashAndTone& operator=(const FlashAndTone&) = delete;

    // Starts the program and waits until its window shows and its sink plays in real time; false
    // with `error` set when it cannot.
    bool start(QString* error);
    void stop();

    // The mean of the playback latencies measured at the bursts so far, in seconds (0 before one).
    double playbackLatency();

private:
    void readReports();

    QByteArray display_;
    QString sink_;
    QRect window_;
    Timing timing_;
    QProcess process_;
    std::vector<double> latencies_;  // seconds
};

// A flash in the movie paired with the tone nearest to it in the sound track.
struct FlashOffset {
    double flash = 0;   // where the flash begins in the movie, seconds
    double offset = 0;  // the tone's onset minus the flash's, less what playback and grabbing explain, seconds
};

struct SyncMeasurement {
    std::vector<double> flashes;  // onsets in the movie, seconds
    std::vector<double> tones;    // onsets in the sound track, seconds
    std::vector<FlashOffset> pairs;
};

// Decodes `movie` (the flashing window at `windowInMovie`, in the movie's pixels) and `soundTrack`,
// finds the flashes and the tones, and pairs every flash with the tone nearest to it. A tone lands
// `playbackLatency` after its flash is drawn, less half a frame interval on average (a flash shows
// in the first frame grabbed after it): both are taken off each offset, so a recording in sync has
// offsets near zero. A flash with no tone within a fifth of a second (cut at a pause's edge) is
// left unpaired. False with `error` set when a file cannot be read.
bool measureSync(const QString& movie, const QString& soundTrack, const QRectF& windowInMovie, double playbackLatency,
                 int framesPerSecond, SyncMeasurement* measurement, QString* error);

// The offsets of the pairs whose flash lies in [from, to) of the movie.
struct OffsetSummary {
    int pairs = 0;
    double mean = 0;    // seconds
    double maxAbs = 0;  // the largest offset either way, seconds
};
OffsetSummary summarize(const std::vector<FlashOffset>& pairs, double from, double to);

}  // namespace tarvo::test::sync
