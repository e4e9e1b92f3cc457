#pragma once

#include "OurRecorder.h"

#include <QDir>
#include <QSize>
#include <QString>

#include <set>
#include <vector>

namespace bench {

// Picture and sound in sync: a window flashing white while a tone burst plays into the default
// sink, at the same instants, about once a second, recorded by each of our engines with two pauses (the
// stream engine hearing the system audio, the capture-session engine a microphone that is the
// sink's monitor). Both files are decoded and every flash paired with its tone; per engine it
// prints the offsets (the tone's onset less the flash's, less the playback latency and half a
// frame) before the first pause and after each pause: the pairs, the mean and the largest either way.
struct SyncRun {
    std::vector<Engine> engines{Engine::stream, Engine::session};
    double seconds = 60;  // recorded by each engine, the pauses not counted
    int framesPerSecond = 30;
    std::set<int> recorderCores;
    QDir directory;  // the recordings and their logs
    QString self;    // this benchmark's program, which records in a mode of its own
};

// On the current display and sound server (the benchmark's own): false when no engine's
// recording could be measured.
bool runSyncScene(const SyncRun& run);

}  // namespace bench
