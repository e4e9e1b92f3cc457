#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tarvo::video {

// One sound being played. finished() comes once, on the main thread, when it
// has played out or failed; a stopped sound reports nothing.
class SoundPlayback : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void play() = 0;
    virtual void stop() = 0;
    virtual bool isPlaying() const = 0;
    virtual std::chrono::milliseconds duration() const = 0;

signals:
    void finished(bool successfully);
};

// Where sounds come from and how they are played.
class SoundOutput {
public:
    virtual ~SoundOutput();
    // The resource of a sound by name; none when the program ships no such sound.
    virtual std::optional<QString> resourcePath(const QString& name) const = 0;
    // A player for the resource; null when it cannot be read or played.
    virtual std::unique_ptr<SoundPlayback> makePlayback(const QString& resourcePath) = 0;
};

// The program's sounds (":/tarvo/sounds/<name>.wav") on PulseAudio.
class PulseSoundOutput final : public SoundOutput {
public:
    static QString resourcePrefix() { return QStringLiteral(":/tarvo/sounds/"); }
    std::optional<QString> resourcePath(const QString& name) const override;
    std::unique_ptr<SoundPlayback> makePlayback(const QString& resourcePath) override;
};

// The feedback sounds, and the end of a session after its last sound.
//
// A session end, once asked for, stands until it has been posted: a later
// sound that replaces the one playing, a missing sound file, a player that
// cannot be made or a stream that fails all still end the session, and a
// watchdog (delay + the sound's length + 1 s) ends it should the sound never
// report its end. Otherwise the last sound asked for is the one heard.
class SoundManager : public QObject {
    Q_OBJECT
public:
    enum class SoundFeedbacks : int { start = 0, stop = 1, pause = 2, upload = 3, shutter = 4 };

    // With sounds off a session still ends after the two seconds the upload sound waits
    // after the link is ready, so the user has the same time to see the link.
    static constexpr std::chrono::milliseconds kSoundsOffDelay{2000};
    // How late after a sound's length its end may be reported before the session ends without
    // it: a sound server whose sink keeps its default buffer of two seconds (one that cannot lower
    // it for the stream, as a null sink) reports the end of a 0.1 s sound 2.1 s after its start.
    static constexpr std::chrono::milliseconds kWatchdogMargin{3000};

    explicit SoundManager(std::shared_ptr<SoundOutput> output, std::function<bool()> isSoundOn = {},
                          QObject* parent = nullptr);
    ~SoundManager() override;

    // The process's instance, made on first use.
    static SoundManager& shared();
    static SoundManager* getInstance() { return &shared(); }

    static QString resourceName(SoundFeedbacks sound);
    static std::optional<SoundFeedbacks> fromRawValue(int rawValue);

    // Plays the sound after the delay; with shouldTerminateAppAfterPlay the
    // session ends when it is over. Any thread.
    void playWithSound(SoundFeedbacks sound, double delaySeconds, bool shouldTerminateAppAfterPlay);
    // Plays at once, without ending the session. Unknown raw values are ignored.
    void playWithSound(int rawValue);
    void playWithSound(SoundFeedbacks sound);
    void play(SoundFeedbacks sound, std::optional<std::chrono::milliseconds> delay, bool shouldTerminateAppAfterPlay);

    void audioPlayerDidFinishPlaying(bool successfully);
    // Posts "allowTerminateMainTaskNotification" with this manager as its object.
    void terminateApp();

    bool shouldTerminateAppAfterPlay() const { return shouldTerminateAppAfterPlay_; }
    SoundPlayback* player() const { return player_.get(); }

private:
    void dropPlayer();

    std::shared_ptr<SoundOutput> output_;
    std::function<bool()> isSoundOn_;
    std::unique_ptr<SoundPlayback> player_;
    QTimer delayedStart_;
    QTimer soundsOffTimer_;
    QTimer watchdog_;
    // Sticky: set by any request to end the session, cleared when the end is posted.
    bool shouldTerminateAppAfterPlay_ = false;
};

}  // namespace tarvo::video
