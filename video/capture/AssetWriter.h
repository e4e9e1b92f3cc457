#pragma once

#include "platform/core/Logger.h"
#include "platform/media/MediaFileWriter.h"
#include "platform/media/SampleBuffer.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tarvo::video {

// What the recording's writers share: their log, making a file writer in the recordings folder,
// moving a buffer back by the time the recording spent paused, and finishing, cancelling and
// asking after the one file writer each of them holds.
class AssetWriter {
public:
    // `trackName` names the track in the log ("screen", "mic", ...); `outputDirectory` empty:
    // the recordings folder (Constants::videosDirectory()).
    explicit AssetWriter(QString trackName, QString outputDirectory = {});
    virtual ~AssetWriter() = default;
    AssetWriter(const AssetWriter&) = delete;
    AssetWriter& operator=(const AssetWriter&) = delete;

    // A writer for <folder>/<fileName>, optimised for network use, expecting media in real time;
    // nullptr (logged) when it cannot be made. The platform's writer is its own single input.
    virtual std::unique_ptr<plat::MediaFileWriter> makeWriter(const QString& fileName,
                                                              plat::MediaFileWriter::FileType type,
                                                              plat::MediaFileWriter::Settings settings);
    // The buffer presented at (`pts` or its own time) − `offset`, sharing its media; the very
    // same buffer when neither changes it; nullopt when the new time is not valid.
    virtual std::optional<plat::SampleBuffer> retime(const plat::SampleBuffer& buffer,
                                                     std::optional<plat::MediaTime> pts, plat::MediaTime offset) const;

    const QString& outputDirectory() const { return outputDirectory_; }
    // Told, on a writer's thread or the caller of its start, when the disk is full (see
    // plat::MediaFileWriter): the file ends there. Set before the first prepare.
    void setOutOfRoomHandler(std::function<void()> handler) { outOfRoomHandler_ = std::move(handler); }

    void markAsFinished();
    // Finishes the file and calls `completion` (on the writer's thread, or at once when there
    // is nothing to finish).
    void finish(std::function<void()> completion);
    // The same, returning once the file is finished (the file writer's own blocking finish).
    void finishAndWait();
    void cancel();
    // Whenever a writer exists, also when it never wrote a file.
    std::optional<QString> outputURL() const;
    bool isCompleted() const;
    // A buffer appended now would be taken: no file yet, or room in the writer's queue.
    bool isReadyForMoreMediaData() const;

protected:
    // With mutex_ held, before a finish: the last chance to write buffers that still wait.
    virtual void flushBeforeFinish() {}
    // With mutex_ held, when the writer is cancelled: drop buffers that still wait.
    virtual void discardPending() {}

    plat::Logger logger_;
    const QString trackName_;
    mutable std::mutex mutex_;  // the engine's tasks and the writer's own queue both reach writer_
    // Subclasses reset it in their destructor: destroying a writer waits for its finish, whose
    // completion may still reach the subclass.
    std::unique_ptr<plat::MediaFileWriter> writer_;

private:
    // Flushes what waits and answers the file writer to finish; nullptr when there is none writing.
    plat::MediaFileWriter* writerToFinish();
    void logFinishResult(const plat::MediaFileWriter& writer) const;

    QString outputDirectory_;
    std::function<void()> outOfRoomHandler_;
};

}  // namespace tarvo::video
