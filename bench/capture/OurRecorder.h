#pragma once

#include <QString>

namespace bench {

enum class Engine { stream, session };

// The benchmark's child that records with one of our engines, so that its CPU time and memory are
// its own: the whole first display for `seconds` at `framesPerSecond` (the capture-session engine
// holds at 30), files into `outputDirectory`. With `audio` the microphone and the system audio are
// recorded; without, the engine still runs its system-audio track (it always does) and writes
// silence. Prints "video <path>" and answers 0 when the movie was written.
int recordWithOurEngine(Engine engine, const QString& outputDirectory, double seconds, int framesPerSecond, bool audio);

}  // namespace bench
