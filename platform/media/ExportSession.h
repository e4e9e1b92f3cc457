#pragma once

#include "platform/media/MediaTime.h"

#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace plat {

// Makes a new file from a media file on a worker thread:
// - passthrough: the movie's audio and video streams remuxed into MP4 unchanged;
// - fit1920x1080: the video scaled to fit in 1920×1080 (never enlarged, even sides) and
//   re-encoded as H.264, audio streams copied, into MP4;
// - appleM4A: the first audio track as AAC, 44.1 kHz stereo, in M4A, optionally cut to a time
//   range and preceded by silence.
// The output is written under a temporary name beside the output path and renamed when
// complete; an existing file at the output path is never replaced (the export fails).
class ExportSession {
public:
    enum class Preset { passthrough, fit1920x1080, appleM4A };
    enum class Status { waiting, exporting, completed, failed, cancelled };

    ExportSession(QString inputPath, Preset preset);
    ~ExportSession();  // cancels a running export and waits for it
    ExportSession(const ExportSession&) = delete;
    ExportSession& operator=(const ExportSession&) = delete;

    void setOutputPath(const QString& path);
    // appleM4A only: input from `start` (a negative start counts as zero) for `duration`
    // (invalid: to the end).
    void setTimeRange(MediaTime start, MediaTime duration = MediaTime::invalid());
    // appleM4A only: silence written before the input's audio.
    void setLeadingSilence(MediaTime silence);
    // The index goes first ("+faststart"). On by default.
    void setShouldOptimizeForNetworkUse(bool optimize);

    // Once per session; `completion` runs on the worker thread when the status is final.
    void exportAsynchronously(std::function<void()> completion);
    // Also before the export starts: it then ends cancelled as soon as it is started.
    void cancelExport();
    void waitUntilFinished();

    Status status() const;
    // 0 to 1, never decreasing.
    float progress() const { return progress_.load(); }
    QString errorString() const;
    const QString& outputPath() const { return outputPath_; }

    // The size a frame of width × height gets from fit1920x1080.
    static QSize fittedSize(int width, int height);

private:
    void run();
    bool exportPassthrough(const QString& temporaryPath);
    bool exportFitted(const QString& temporaryPath);
    bool exportAppleM4A(const QString& temporaryPath);
    void setProgress(double fraction);
    // Keeps `message` as the export's error; always false.
    bool fail(const QString& message);
    void finishWith(Status status, const QString& error = {});

    QString inputPath_;
    Preset preset_;
    QString outputPath_;
    MediaTime rangeStart_ = MediaTime::zero();
    MediaTime rangeDuration_ = MediaTime::invalid();
    MediaTime leadingSilence_ = MediaTime::zero();
    bool optimizeForNetworkUse_ = true;

    std::atomic<bool> cancelled_ = false;
    std::atomic<float> progress_ = 0.0F;
    mutable std::mutex mutex_;
    Status status_ = Status::waiting;
    QString error_;
    bool started_ = false;
    std::function<void()> completion_;
    std::thread thread_;
};

}  // namespace plat
