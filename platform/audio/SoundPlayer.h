#pragma once

#include "platform/audio/PcmSound.h"

#include <QObject>

#include <atomic>
#include <memory>

namespace plat::audio {

// Plays one sound once on the default PulseAudio sink, on a connection of its
// own (pa_threaded_mainloop). finished() comes on the thread that owns the
// player (the main thread) when the sound has drained, or at once with false
// when the server cannot be reached or the stream fails: a caller waiting for
// the end is never left waiting. A stopped or destroyed player reports nothing.
class SoundPlayer : public QObject {
    Q_OBJECT
public:
    explicit SoundPlayer(PcmSound sound, QObject* parent = nullptr);
    ~SoundPlayer() override;

    // Starts playing; a second call does nothing. Answers false when playback
    // could not even be set up (finished(false) follows in that case too).
    bool play();
    // Stops at once, without finished().
    void stop();
    bool isPlaying() const { return playing_; }
    const PcmSound& sound() const { return sound_; }

signals:
    void finished(bool successfully);

private:
    struct Pulse;

    void report(bool successfully);

    PcmSound sound_;
    std::unique_ptr<Pulse> pulse_;
    bool started_ = false;
    bool playing_ = false;
};

}  // namespace plat::audio
