/*
 * Lines a recorded WAVE track up with its movie and exports it as M4A. AudioAlignment::between
 * turns the two start times into whole samples, and exportAlignedAudio passes the result to a
 * blocking export session.
 */
#include "video/capture/AlignedAudioExport.h"

#include "platform/core/Logger.h"
#include "platform/media/ExportSession.h"

#include <QFile>

namespace tarvo::video {

using plat::MediaTime;

AudioAlignment AudioAlignment::between(MediaTime trackStart, MediaTime movieStart,
                                       std::optional<MediaTime> movieDuration, int sampleRate) {
    AudioAlignment alignment;
    // Positive when the track began after the movie. At most one of silence and trim is set, and
    // equal starts leave both at zero.
    const std::int64_t offsetSamples = (trackStart - movieStart).ticks(sampleRate);
    if (offsetSamples > 0) alignment.leadingSilence = MediaTime::make(offsetSamples, sampleRate);
    if (offsetSamples < 0) alignment.trimmedStart = MediaTime::make(-offsetSamples, sampleRate);
    if (movieDuration && movieDuration->isValid()) {
        // At 48000 Hz, a track starting 0.5 s late in a 10 s movie gets 24000 samples of silence
        // and 456000 of sound. Starting 0.5 s early, it loses 24000 and keeps 480000.
        const std::int64_t remaining = movieDuration->ticks(sampleRate) - std::max<std::int64_t>(offsetSamples, 0);
        // A track that began after the movie's end would give a negative length, so it is held at
        // zero.
        alignment.duration = MediaTime::make(std::max<std::int64_t>(remaining, 0), sampleRate);
    }
    return alignment;
}

std::optional<QString> exportAlignedAudio(const QString& wavePath, const QString& m4aPath,
                                          const AudioAlignment& alignment) {
    const plat::Logger logger = plat::Logger::forCategory(QStringLiteral("AudioExport"));
    plat::ExportSession session(wavePath, plat::ExportSession::Preset::appleM4A);
    session.setOutputPath(m4aPath);
    session.setLeadingSilence(alignment.leadingSilence);
    session.setTimeRange(alignment.trimmedStart, alignment.duration);
    session.setShouldOptimizeForNetworkUse(true);
    // The completion is empty because the next call waits for the result.
    session.exportAsynchronously([] {});
    session.waitUntilFinished();
    if (session.status() != plat::ExportSession::Status::completed) {
        logger.error(QStringLiteral("Audio Export Error %1").arg(session.errorString()));
        return std::nullopt;
    }
    logger.info(QStringLiteral("Exported from %1 to: %2").arg(wavePath, m4aPath));
    // The intermediate has served its purpose; left behind it would only fill the cache.
    QFile::remove(wavePath);
    return m4aPath;
}

}  // namespace tarvo::video
