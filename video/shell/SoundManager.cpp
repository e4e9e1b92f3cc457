/*
 * Plays feedback sounds one at a time and, when asked, posts the notification that lets the
 * session end after the last of them. The playWithSound() overloads lead to play(), which moves to
 * the main thread, checks the sound setting, finds the resource and replaces the current player.
 * The wish to end is a flag that outlives single sounds. It is settled in terminateApp(), which is
 * reached from the player's finished signal, the sounds-off timer, the watchdog, or play() itself
 * when no player can be made.
 */
#include "video/shell/SoundManager.h"

#include "platform/audio/PcmSound.h"
#include "platform/audio/SoundPlayer.h"
#include "platform/core/Logger.h"
#include "platform/core/MainThread.h"
#include "platform/core/NotificationCenter.h"
#include "video/shell/RecordTask.h"
#include "video/shell/UserDefaultsHelper.h"

#include <QFile>
#include <QPointer>

#include <array>
#include <cmath>

namespace tarvo::video {
namespace {

const plat::Logger& log() {
    static const plat::Logger logger = plat::Logger::forCategory(QStringLiteral("SoundManager"));
    return logger;
}

// A PulseAudio player behind the playback interface.
class PulseSoundPlayback final : public SoundPlayback {
public:
    explicit PulseSoundPlayback(plat::audio::PcmSound sound) : player_(std::move(sound)) {
        // Passes the inner player's signal on as this object's own, so SoundManager needs to know
        // only the SoundPlayback interface.
        connect(&player_, &plat::audio::SoundPlayer::finished, this, &SoundPlayback::finished);
    }
    void play() override { player_.play(); }
    void stop() override { player_.stop(); }
    bool isPlaying() const override { return player_.isPlaying(); }
    std::chrono::milliseconds duration() const override { return player_.sound().duration(); }

private:
    plat::audio::SoundPlayer player_;
};

std::unique_ptr<SoundManager>& sharedInstance() {
    static std::unique_ptr<SoundManager> instance;
    return instance;
}

}  // namespace

SoundOutput::~SoundOutput() = default;

// The name "stop" gives ":/tarvo/sounds/stop.wav", a path in the resources compiled into the
// program; the answer is none when nothing is stored there.
std::optional<QString> PulseSoundOutput::resourcePath(const QString& name) const {
    const QString path = resourcePrefix() + name + QStringLiteral(".wav");
    if (!QFile::exists(path)) {
        return std::nullopt;
    }
    return path;
}

std::unique_ptr<SoundPlayback> PulseSoundOutput::makePlayback(const QString& resourcePath) {
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    // The whole file is parsed before a player exists, so bad WAV data shows up here as a logged
    // error and a null player, not later during playback.
    QString error;
    auto sound = plat::audio::PcmSound::fromWav(file.readAll(), &error);
    if (!sound) {
        log().error(QStringLiteral("Cannot play %1: %2").arg(resourcePath, error));
        return nullptr;
    }
    return std::make_unique<PulseSoundPlayback>(std::move(*sound));
}

SoundManager::SoundManager(std::shared_ptr<SoundOutput> output, std::function<bool()> isSoundOn, QObject* parent)
    : QObject(parent), output_(std::move(output)), isSoundOn_(std::move(isSoundOn)) {
    // An empty function would throw when play() calls it, so the user's stored setting stands in
    // for a missing one.
    if (!isSoundOn_) {
        isSoundOn_ = [] { return UserDefaultsHelper::isSoundOn(); };
    }
    for (QTimer* timer : {&delayedStart_, &soundsOffTimer_, &watchdog_}) {
        timer->setSingleShot(true);
    }
    connect(&delayedStart_, &QTimer::timeout, this, [this] {
        // The timer does not own the player, which may have been dropped since the delay began.
        if (player_) {
            player_->play();
        }
    });
    connect(&soundsOffTimer_, &QTimer::timeout, this, &SoundManager::terminateApp);
    connect(&watchdog_, &QTimer::timeout, this, [this] {
        log().notice(QStringLiteral("The sound server did not report the end of the last sound within %1 ms after "
                                    "its length; ending the session")
                         .arg(kWatchdogMargin.count()));
        terminateApp();
    });
}

SoundManager::~SoundManager() = default;

SoundManager& SoundManager::shared() {
    auto& instance = sharedInstance();
    if (!instance) {
        instance = std::make_unique<SoundManager>(std::make_shared<PulseSoundOutput>());
    }
    return *instance;
}

QString SoundManager::resourceName(SoundFeedbacks sound) {
    // The order follows the values of SoundFeedbacks, which serve as indices: upload = 3 gives
    // "upload". A new enumerator needs its name at the same position and the array size raised, or
    // at() throws.
    static const std::array<QString, 5> names{QStringLiteral("start"), QStringLiteral("stop"), QStringLiteral("pause"),
                                              QStringLiteral("upload"), QStringLiteral("shutter")};
    return names.at(std::size_t(sound));
}

std::optional<SoundManager::SoundFeedbacks> SoundManager::fromRawValue(int rawValue) {
    // The upper bound is the last enumerator, so shutter has to stay last or be replaced here: 4
    // is accepted, 5 and -1 give none.
    if (rawValue < 0 || rawValue > int(SoundFeedbacks::shutter)) {
        return std::nullopt;
    }
    return SoundFeedbacks(rawValue);
}

void SoundManager::playWithSound(SoundFeedbacks sound, double delaySeconds, bool shouldTerminateAppAfterPlay) {
    std::optional<std::chrono::milliseconds> delay;
    // Zero, negative, infinite and NaN delays all count as no delay. A delay of 0.25 becomes 250
    // ms. "No delay" differs from a delay of 0 ms: with sounds off, it selects kSoundsOffDelay.
    if (std::isfinite(delaySeconds) && delaySeconds > 0) {
        delay = std::chrono::milliseconds(std::llround(delaySeconds * 1000));
    }
    play(sound, delay, shouldTerminateAppAfterPlay);
}

void SoundManager::playWithSound(int rawValue) {
    const auto sound = fromRawValue(rawValue);
    if (!sound) {
        log().error(QStringLiteral("No sound with the raw value %1").arg(rawValue));
        return;
    }
    playWithSound(*sound);
}

void SoundManager::playWithSound(SoundFeedbacks sound) { play(sound, std::nullopt, false); }

void SoundManager::play(SoundFeedbacks sound, std::optional<std::chrono::milliseconds> delay,
                        bool shouldTerminateAppAfterPlay) {
    // The timers and the player belong to the main thread, so a call from another thread is
    // repeated there and returns before anything has played. The QPointer turns the repeated call
    // into nothing if the manager is gone by then.
    if (!plat::isMainThread()) {
        plat::runOnMain([self = QPointer<SoundManager>(this), sound, delay, shouldTerminateAppAfterPlay] {
            if (self) {
                self->play(sound, delay, shouldTerminateAppAfterPlay);
            }
        });
        return;
    }
    // The flag is only ever raised here: a later plain sound must not cancel an end that was
    // already asked for.
    if (shouldTerminateAppAfterPlay) {
        shouldTerminateAppAfterPlay_ = true;
    }
    const std::chrono::milliseconds wait = delay.value_or(std::chrono::milliseconds(0));
    if (!isSoundOn_()) {
        // This tests the argument, not the flag, so a plain request leaves a running timer alone
        // instead of pushing the end back. With a delay of 500 ms the session ends after 500 ms,
        // without one after 2000 ms.
        if (shouldTerminateAppAfterPlay) {
            soundsOffTimer_.start(delay.value_or(kSoundsOffDelay));
        }
        return;
    }
    const auto resource = output_ ? output_->resourcePath(resourceName(sound)) : std::nullopt;
    if (!resource) {
        log().error(QStringLiteral("No %1 sound in this program").arg(resourceName(sound)));
        // Here the flag counts: the missing sound may follow an earlier request to end the
        // session, which still has to be honoured.
        if (shouldTerminateAppAfterPlay_) {
            soundsOffTimer_.start(delay.value_or(kSoundsOffDelay));
        }
        return;
    }
    if (player_ && player_->isPlaying()) {
        player_->stop();
    }
    // A start still pending for the previous sound would otherwise fire early on the new player,
    // because the timer's handler plays whatever player_ holds at that moment.
    delayedStart_.stop();
    auto player = output_->makePlayback(*resource);
    if (!player) {
        // The old sound has already been stopped and will not report its end, so a pending session
        // end is posted right away.
        dropPlayer();
        if (shouldTerminateAppAfterPlay_) {
            terminateApp();
        }
        return;
    }
    // Assigning over player_ would destroy the old player on the spot, possibly inside its own
    // signal; dropPlayer() puts that off.
    dropPlayer();
    player_ = std::move(player);
    connect(player_.get(), &SoundPlayback::finished, this, &SoundManager::audioPlayerDidFinishPlaying);
    if (delay) {
        delayedStart_.start(*delay);
    } else {
        player_->play();
    }
    if (shouldTerminateAppAfterPlay_) {
        // Starting the timer again replaces its earlier deadline, so each new sound gets its full
        // time. A 100 ms sound delayed by 500 ms gives 500 + 100 + 3000 = 3600 ms.
        watchdog_.start(wait + player_->duration() + kWatchdogMargin);
    }
}

// The result is ignored on purpose of the flow: a failed sound ends a waiting session just as a
// completed one does.
void SoundManager::audioPlayerDidFinishPlaying(bool /*successfully*/) {
    dropPlayer();
    if (shouldTerminateAppAfterPlay_) {
        terminateApp();
    }
}

void SoundManager::terminateApp() {
    // The flag and both timers are cleared before posting, so the same request cannot post a
    // second end later. The flag is not checked, so a direct call posts in any case.
    shouldTerminateAppAfterPlay_ = false;
    soundsOffTimer_.stop();
    watchdog_.stop();
    // The std::any holds a SoundManager*, and an observer has to cast to exactly that type.
    plat::NotificationCenter::defaultCenter().post(RecordTask::allowTerminateMainTaskNotification, std::any(this));
}

// The player may be the one whose signal is being delivered: it goes once the signal returns.
void SoundManager::dropPlayer() {
    if (player_) {
        // Cutting the connection first keeps a late finished signal of the old player from being
        // taken for the end of its successor.
        player_->disconnect(this);
        // release() gives up ownership before the deletion is scheduled; with get() the unique_ptr
        // would keep a pointer to an object the event loop deletes.
        player_.release()->deleteLater();
    }
}

}  // namespace tarvo::video
