#pragma once

#include "platform/media/MediaTime.h"

#include <QString>

#include <optional>

namespace tarvo::video {

// How a sound track recorded into a WAVE intermediate lines up with the movie: both starts are
// presentation times on the written timeline (HostClock less the paused time before them), so
// the alignment is exact to the sample whatever the callbacks' latency.
struct AudioAlignment {
    plat::MediaTime leadingSilence = plat::MediaTime::zero();  // the track began after the movie
    plat::MediaTime trimmedStart = plat::MediaTime::zero();    // the track began before the movie
    plat::MediaTime duration = plat::MediaTime::invalid();     // the movie's length less the silence; invalid: all

    // Times on the timescale of `sampleRate`, rounded to the nearest sample.
    static AudioAlignment between(plat::MediaTime trackStart, plat::MediaTime movieStart,
                                  std::optional<plat::MediaTime> movieDuration, int sampleRate);
};

// The WAVE at `wavePath` as AAC in an M4A file at `m4aPath`, aligned as `alignment` says. Blocking
// (run it on a worker queue). The M4A's path when the export completed, after which the WAVE is
// deleted; nullopt when it did not (logged), and the WAVE stays so no sound is lost.
std::optional<QString> exportAlignedAudio(const QString& wavePath, const QString& m4aPath,
                                          const AudioAlignment& alignment);

}  // namespace tarvo::video
