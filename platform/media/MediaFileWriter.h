#pragma once

#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

namespace plat {

// Writes one media file from sample buffers: a QuickTime movie with H.264, an M4A file with AAC
// or a WAVE file with 16-bit PCM. Appends go into a bounded queue that the writer's own thread
// encodes; a real-time input drops a buffer when the queue is full.
//
// Status: unknown → writing (startWriting made the file) → completed or failed, or cancelled.
// Calling an operation in the wrong status is a logged no-op, never a crash.
//
// A full disk loses nothing written: room to end the file is held back beside it (see
// ReservedOutputFile), and when the disk fills the writer takes no more media and ends the file
// with what it holds when finished, playable (completed, ranOutOfRoom() true). What the encoder
// still held then (its last frames, under a second) is left out, since there is no room for it.
class MediaFileWriter {
public:
    enum class Status { unknown, writing, completed, failed, cancelled };
    enum class FileType { quickTimeMovie, appleM4A, wave };

    struct VideoSettings {
        int width = 0;  // pixels; odd sides are reduced to even ones
        int height = 0;
        std::int64_t averageBitRate = 5'000'000;  // bits per second
        int expectedFrameRate = 30;               // frames per second, for the encoder's rate control
    };
    struct AudioSettings {
        int sampleRate = 44100;  // frames per second
        int channels = 2;
        std::int64_t bitRate = 128'000;  // bits per second, AAC only
    };
    using Settings = std::variant<VideoSettings, AudioSettings>;

    // Buffers waiting for the writer's thread. Eight frames are a quarter of a second at 30 fps:
    // enough to ride out the encoder's slower frames (a key frame, a scene change) without a drop,
    // while a writer that falls behind for longer drops frames instead of holding more screens
    // (8 MiB each at 1920×1080, and the grabber's slots with them).
    static constexpr int kVideoQueueFrames = 8;
    // Sound comes in blocks of about 20 ms: 32 of them cover more than half a second, the same
    // hiccup with room to spare, for a few kilobytes each.
    static constexpr int kAudioQueueBuffers = 32;

    // Fails (nullptr, `error` set) when the settings do not suit the file type or a file already
    // exists at `path`. The file itself is made by startWriting.
    static std::unique_ptr<MediaFileWriter> create(const QString& path, FileType type, Settings settings,
                                                   QString* error = nullptr);
    ~MediaFileWriter();  // cancels a writer still writing: a part-written movie is unreadable
    MediaFileWriter(const MediaFileWriter&) = delete;
    MediaFileWriter& operator=(const MediaFileWriter&) = delete;

    // The index goes first in the file ("+faststart"). On by default.
    void setShouldOptimizeForNetworkUse(bool optimize);
    // On (the default): append never waits, a full queue drops the buffer.
    // Off: append waits for room.
    void setExpectsMediaDataInRealTime(bool realTime);

    // Called once when the disk is full: on the writer's thread while writing, or on startWriting's
    // caller when there is no room to begin with. Set before startWriting.
    void setOutOfRoomHandler(std::function<void()> handler);

    bool startWriting();
    // Times before `start` are left out of the file; the file's time zero is `start`.
    void startSession(MediaTime start);
    bool isReadyForMoreMediaData() const;
    bool append(const SampleBuffer& buffer);
    void markAsFinished();
    // Finishes the file on the writer's thread, then calls `completion` there. A writer that is
    // not writing calls `completion` at once, on the caller's thread, and keeps its status.
    void finishWriting(std::function<void()> completion);
    // finishWriting and wait for it.
    void finishWritingAndWait();
    // Stops writing and removes the partial file.
    void cancelWriting();

    Status status() const;
    QString errorString() const;
    // The disk filled while writing: the file ends where the room ran out.
    bool ranOutOfRoom() const;
    const QString& outputPath() const { return path_; }
    FileType fileType() const { return type_; }
    int outputWidth() const;
    int outputHeight() const;

private:
    struct Encoder;
    struct Item {
        enum class Kind { buffer, finish } kind = Kind::buffer;
        SampleBuffer buffer;
        std::function<void()> completion;
    };

    MediaFileWriter(QString path, FileType type, Settings settings);
    bool queueIsFull() const;
    void run();
    void finishOnThread(const std::function<void()>& completion);
    void fail(const QString& error);
    // Takes no more media and tells the handler, once.
    void runOutOfRoom();
    void removeFile() const;
    void logWrongStatus(const char* operation) const;

    QString path_;
    FileType type_;
    Settings settings_;
    bool optimizeForNetworkUse_ = true;
    bool realTime_ = true;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Status status_ = Status::unknown;
    QString error_;
    bool sessionStarted_ = false;
    bool markedFinished_ = false;
    bool finishing_ = false;
    bool cancelRequested_ = false;
    bool outOfRoom_ = false;
    std::function<void()> outOfRoomHandler_;
    std::deque<Item> queue_;

    std::unique_ptr<Encoder> encoder_;  // touched only by the writer thread once it runs
    std::thread thread_;
};

}  // namespace plat
