#pragma once

namespace tarvo::video {

// Where each file of a capture-session recording stands.
enum class RecordingStatus { waiting, recording, finishRecording, exporting, finish };

// The capture-session engine's join over its three files: the movie, the microphone (a WAVE
// exported after both it and the movie are finished, so the export knows the movie's start and
// length) and the system audio. Each event answers what the engine must do next; the report is
// answered exactly once, when the last of the three reaches `finish`, whatever the order of the
// events and however often one repeats. Not thread-safe: the engine keeps it on its own queue.
class RecordingStatusJoin {
public:
    enum class Action { none, exportMicAudio, report };

    // Without a system-audio recorder that reports, the join does not wait for it.
    explicit RecordingStatusJoin(bool waitsForSystemAudio);

    Action movieStarted();
    Action movieFinished();
    Action micFinishedRecording();
    Action micExported();
    Action systemAudioFinished();

    RecordingStatus video() const { return video_; }
    RecordingStatus mic() const { return mic_; }
    RecordingStatus systemAudio() const { return systemAudio_; }
    bool hasReported() const { return reported_; }

private:
    Action check();

    RecordingStatus video_ = RecordingStatus::waiting;
    RecordingStatus mic_ = RecordingStatus::waiting;
    RecordingStatus systemAudio_ = RecordingStatus::waiting;
    bool reported_ = false;
};

}  // namespace tarvo::video
