#pragma once

#include "platform/core/Logger.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/SampleBuffer.h"

#include <QString>

#include <memory>
#include <optional>

namespace tarvo::video {

// What the recording's writers share: their log, making a file writer in the recordings folder,
// and moving a buffer back by the time the recording spent paused.
class AssetWriter {
public:
    // `outputDirectory` empty: the recordings folder (Constants::videosDirectory()).
    explicit AssetWriter(QString outputDirectory = {});
    virtual ~AssetWriter() = default;
    AssetWriter(const AssetWriter&) = delete;
    AssetWriter& operator=(const AssetWriter&) = delete;

    // A writer for <folder>/<fileName>, optimised for network use, expecting media in real time;
    // nullptr (logged) when it cannot be made. The platform's writer is its own single input.
    virtual std::unique_ptr<plat::AssetWriter> makeWriter(const QString& fileName, plat::AssetWriter::FileType type,
                                                          plat::AssetWriter::Settings settings);
    // The buffer presented at (`pts` or its own time) − `offset`, sharing its media; the very
    // same buffer when neither changes it; nullopt when the new time is not valid.
    virtual std::optional<plat::SampleBuffer> retime(const plat::SampleBuffer& buffer, std::optional<plat::MediaTime> pts,
                                                     plat::MediaTime offset) const;

    const QString& outputDirectory() const { return outputDirectory_; }

protected:
    plat::Logger logger_;

private:
    QString outputDirectory_;
};

}  // namespace tarvo::video
