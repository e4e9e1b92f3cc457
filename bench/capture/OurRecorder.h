#pragma once

#include <QString>

namespace bench {

enum class Engine { stream, session };

// What the recording does between its start and its stop.
struct RecordingScript {
    double seconds = 60;  // recorded, the pauses not counted
    // The recording is cut into pauses + 1 spans of equal length, with a pause of `pauseSeconds`
    // between each two.
    int pauses = 0;
    double pauseSeconds = 0;
    QString microphone;  // a source's name; empty: the default source
};

// The benchmark's child that records with one of our engines, so that its CPU time and memory are
// its own: the whole first display as `script` says at `framesPerSecond` (the capture-session
// engine holds at 30), files into `outputDirectory`. With `audio` the microphone and the system
// audio are recorded; without, the engine still runs its system-audio track (it always does) and
// writes silence. Prints "video <path>" (and "microphone <path>", "system <path>" for the sound
// tracks) and answers 0 when the movie was written.
int recordWithOurEngine(Engine engine, const QString& outputDirectory, const RecordingScript& script,
                        int framesPerSecond, bool audio);

}  // namespace bench
