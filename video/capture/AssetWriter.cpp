/*
 * Looks after one file writer from creation to its end. Subclasses make it with makeWriter, keep
 * it in writer_ and append buffers they have moved with retime; finish, finishAndWait or cancel
 * then closes it. mutex_ guards writer_, but the finishing itself runs after the lock is released,
 * so a completion may call methods such as isCompleted. The mutex is not recursive, so the
 * flushBeforeFinish and discardPending hooks must not lock it again.
 */
#include "video/capture/AssetWriter.h"

#include "video/shell/Constants.h"

#include <QDir>

namespace tarvo::video {

AssetWriter::AssetWriter(QString trackName, QString outputDirectory)
    : logger_(plat::Logger::forCategory(QStringLiteral("AssetWriter"))),
      trackName_(std::move(trackName)),
      outputDirectory_(outputDirectory.isEmpty() ? Constants::videosDirectory() : std::move(outputDirectory)) {}

std::unique_ptr<plat::MediaFileWriter> AssetWriter::makeWriter(const QString& fileName,
                                                               plat::MediaFileWriter::FileType type,
                                                               plat::MediaFileWriter::Settings settings) {
    const QString path = QDir(outputDirectory_).filePath(fileName);
    logger_.debug(QStringLiteral("Output file URL: %1").arg(path));
    QString error;
    // mkpath also succeeds when the folder already exists. A failure here skips the creation
    // below, so its message is the one logged.
    if (!QDir().mkpath(outputDirectory_)) error = QStringLiteral("Cannot create the folder");
    std::unique_ptr<plat::MediaFileWriter> writer;
    if (error.isEmpty()) writer = plat::MediaFileWriter::create(path, type, std::move(settings), &error);
    if (!writer) {
        logger_.error(QStringLiteral("Failed to create AVAssetWriter: %1").arg(error));
        return nullptr;
    }
    writer->setShouldOptimizeForNetworkUse(true);
    writer->setExpectsMediaDataInRealTime(true);
    // The new writer gets the handler as it is set at this moment, which is why it has to be set
    // before a writer is made.
    writer->setOutOfRoomHandler(outOfRoomHandler_);
    return writer;
}

std::optional<plat::SampleBuffer> AssetWriter::retime(const plat::SampleBuffer& buffer,
                                                      std::optional<plat::MediaTime> pts,
                                                      plat::MediaTime offset) const {
    if (!pts && offset == plat::MediaTime::zero()) return buffer;
    // A buffer at 12 s with an offset of 3 s moves to 9 s. A given pts replaces the buffer's own
    // time before the offset is taken off.
    const plat::MediaTime newTime = pts.value_or(buffer.presentationTime()) - offset;
    if (!newTime.isValid()) return std::nullopt;
    return buffer.copyWithTiming(newTime);
}

void AssetWriter::markAsFinished() {
    std::lock_guard lock(mutex_);
    // An unknown status means writing has not started, so there is no input to close.
    if (!writer_ || writer_->status() == plat::MediaFileWriter::Status::unknown) return;
    writer_->markAsFinished();
}

plat::MediaFileWriter* AssetWriter::writerToFinish() {
    std::lock_guard lock(mutex_);
    // Flushing comes before the status check because it can start a writer that was still waiting,
    // which then counts as writing and gets finished.
    flushBeforeFinish();
    plat::MediaFileWriter* writer = writer_.get();
    // Only a writing file can be finished; one that never started, failed or was cancelled
    // is left as it is and does not count as completed.
    if (!writer || writer->status() != plat::MediaFileWriter::Status::writing) {
        // A writer that never started is no error and is not logged. For one that failed, was
        // cancelled or had already completed, the result is logged again.
        if (writer && writer->status() != plat::MediaFileWriter::Status::unknown) logFinishResult(*writer);
        return nullptr;
    }
    return writer;
}

void AssetWriter::finish(std::function<void()> completion) {
    plat::MediaFileWriter* writer = writerToFinish();
    if (!writer) {
        // Runs on the caller's thread with the lock already released.
        if (completion) completion();
        return;
    }
    // The writer outlives its own completion: replacing or destroying it waits for the finish.
    writer->finishWriting([this, writer, completion = std::move(completion)] {
        logFinishResult(*writer);
        if (completion) completion();
    });
}

void AssetWriter::finishAndWait() {
    if (plat::MediaFileWriter* writer = writerToFinish()) {
        writer->finishWritingAndWait();
        logFinishResult(*writer);
    }
}

void AssetWriter::logFinishResult(const plat::MediaFileWriter& writer) const {
    if (writer.status() == plat::MediaFileWriter::Status::completed) {
        logger_.debug(QStringLiteral("Finished %1 writing").arg(trackName_));
    } else {
        const QString error = writer.errorString();
        logger_.error(error.isEmpty() ? QStringLiteral("Unknown error") : error);
    }
}

// Waiting buffers are dropped under the same lock as the cancel, so no append can slip in between.
// The writer itself is kept, so outputURL still answers afterwards.
void AssetWriter::cancel() {
    std::lock_guard lock(mutex_);
    discardPending();
    if (writer_) writer_->cancelWriting();
}

std::optional<QString> AssetWriter::outputURL() const {
    std::lock_guard lock(mutex_);
    if (!writer_) return std::nullopt;
    return writer_->outputPath();
}

bool AssetWriter::isCompleted() const {
    std::lock_guard lock(mutex_);
    return writer_ && writer_->status() == plat::MediaFileWriter::Status::completed;
}

bool AssetWriter::isReadyForMoreMediaData() const {
    std::lock_guard lock(mutex_);
    if (!writer_) return false;
    // A writer that has not started counts as ready, since a subclass can hold buffers back until
    // it does. Without a writer the answer is no.
    return writer_->status() == plat::MediaFileWriter::Status::unknown || writer_->isReadyForMoreMediaData();
}

}  // namespace tarvo::video
