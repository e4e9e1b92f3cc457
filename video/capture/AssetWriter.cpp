#include "video/capture/AssetWriter.h"

#include "video/session/Constants.h"

#include <QDir>

namespace tarvo::video {

AssetWriter::AssetWriter(QString outputDirectory)
    : logger_(plat::Logger::forCategory(QStringLiteral("AssetWriter"))),
      outputDirectory_(outputDirectory.isEmpty() ? Constants::videosDirectory() : std::move(outputDirectory)) {}

std::unique_ptr<plat::AssetWriter> AssetWriter::makeWriter(const QString& fileName, plat::AssetWriter::FileType type,
                                                           plat::AssetWriter::Settings settings) {
    const QString path = QDir(outputDirectory_).filePath(fileName);
    logger_.debug(QStringLiteral("Output file URL: %1").arg(path));
    QString error;
    if (!QDir().mkpath(outputDirectory_)) error = QStringLiteral("Cannot create the folder");
    std::unique_ptr<plat::AssetWriter> writer;
    if (error.isEmpty()) writer = plat::AssetWriter::create(path, type, std::move(settings), &error);
    if (!writer) {
        logger_.error(QStringLiteral("Failed to create AVAssetWriter: %1").arg(error));
        return nullptr;
    }
    writer->setShouldOptimizeForNetworkUse(true);
    writer->setExpectsMediaDataInRealTime(true);
    return writer;
}

std::optional<plat::SampleBuffer> AssetWriter::retime(const plat::SampleBuffer& buffer, std::optional<plat::MediaTime> pts,
                                                      plat::MediaTime offset) const {
    if (!pts && offset == plat::MediaTime::zero()) return buffer;
    const plat::MediaTime newTime = pts.value_or(buffer.presentationTime()) - offset;
    if (!newTime.isValid()) return std::nullopt;
    return buffer.copyWithTiming(newTime);
}

}  // namespace tarvo::video
