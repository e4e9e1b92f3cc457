/*
 * Each event moves one file's status forward, then check() picks the next action from all three.
 * The movie and the microphone must both reach finishRecording before the export is asked for;
 * system audio holds back only the report.
 */
#include "video/capture/RecordingStatusJoin.h"

namespace tarvo::video {

RecordingStatusJoin::RecordingStatusJoin(bool waitsForSystemAudio) {
    if (!waitsForSystemAudio) systemAudio_ = RecordingStatus::finish;
}

RecordingStatusJoin::Action RecordingStatusJoin::movieStarted() {
    if (video_ == RecordingStatus::waiting) video_ = RecordingStatus::recording;
    return check();
}

RecordingStatusJoin::Action RecordingStatusJoin::movieFinished() {
    // A repeat during the export must not pull video_ back from finish, or the report would never
    // come.
    if (video_ == RecordingStatus::waiting || video_ == RecordingStatus::recording)
        video_ = RecordingStatus::finishRecording;
    return check();
}

RecordingStatusJoin::Action RecordingStatusJoin::micFinishedRecording() {
    if (mic_ == RecordingStatus::waiting || mic_ == RecordingStatus::recording) mic_ = RecordingStatus::finishRecording;
    return check();
}

RecordingStatusJoin::Action RecordingStatusJoin::micExported() {
    // Ignored unless check() has already asked for the export.
    if (mic_ == RecordingStatus::exporting) mic_ = RecordingStatus::finish;
    return check();
}

RecordingStatusJoin::Action RecordingStatusJoin::systemAudioFinished() {
    systemAudio_ = RecordingStatus::finish;
    return check();
}

RecordingStatusJoin::Action RecordingStatusJoin::check() {
    if (video_ == RecordingStatus::finish) {
        if (mic_ == RecordingStatus::finish && systemAudio_ == RecordingStatus::finish && !reported_) {
            reported_ = true;
            return Action::report;
        }
        return Action::none;
    }
    // Both statuses move on together here, so a repeated event can't ask for a second export.
    if (video_ == RecordingStatus::finishRecording && mic_ == RecordingStatus::finishRecording) {
        mic_ = RecordingStatus::exporting;
        video_ = RecordingStatus::finish;
        return Action::exportMicAudio;
    }
    return Action::none;
}

}  // namespace tarvo::video
