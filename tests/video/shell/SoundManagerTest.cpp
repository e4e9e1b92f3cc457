/*
 * Checks that one sound plays at a time, on the main thread, and that a session end requested with
 * a sound is posted whatever becomes of that sound. FakeOutput hands out playbacks that write to
 * the log, a test finishes a sound by calling end() on the latest one, and the fixture counts the
 * session-end notifications. The end can come from the finished signal, from a failure to play, or
 * from a timer when sounds are off or no end is reported.
 */
#include "SessionFakes.h"

#include "platform/core/NotificationCenter.h"
#include "tests/support/Wait.h"
#include "video/shell/RecordTask.h"
#include "video/shell/SoundManager.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace std::chrono_literals;
using tarvo::test::EventLog;
using tarvo::test::expectNothingWithin;
using tarvo::test::waitUntil;
using tarvo::video::SoundManager;
using tarvo::video::SoundPlayback;
using Sound = SoundManager::SoundFeedbacks;
using Events = std::vector<std::string>;

class FakePlayback final : public SoundPlayback {
public:
    FakePlayback(EventLog& log, std::string name) : log_(log), name_(std::move(name)) {}
    void play() override {
        playing_ = true;
        log_.add("play " + name_ + (plat::isMainThread() ? "" : " off the main thread"));
    }
    // Emits no finished(), so a stopped sound does not pass for one that played to its end.
    void stop() override {
        playing_ = false;
        log_.add("stop " + name_);
    }
    bool isPlaying() const override { return playing_; }
    std::chrono::milliseconds duration() const override { return 10ms; }
    // Stands for the server's report. The playing state is cleared before the signal, so a handler
    // that asks isPlaying() already finds the sound over.
    void end(bool successfully = true) {
        playing_ = false;
        emit finished(successfully);
    }

private:
    EventLog& log_;
    std::string name_;
    bool playing_ = false;
};

class FakeOutput final : public tarvo::video::SoundOutput {
public:
    explicit FakeOutput(EventLog& log) : log_(log) {}
    // The path is simply the sound's name, so both sets below are filled with sound names.
    std::optional<QString> resourcePath(const QString& name) const override {
        if (missing.contains(name.toStdString())) {
            return std::nullopt;
        }
        return name;
    }
    std::unique_ptr<SoundPlayback> makePlayback(const QString& path) override {
        if (unplayable.contains(path.toStdString())) {
            return nullptr;
        }
        auto playback = std::make_unique<FakePlayback>(log_, path.toStdString());
        last = playback.get();
        return playback;
    }

    std::set<std::string> missing;
    std::set<std::string> unplayable;
    // Not owned: the playback belongs to whoever called makePlayback(), so use this only while
    // that sound is still the current one.
    FakePlayback* last = nullptr;

private:
    EventLog& log_;
};

class SoundManagerTest : public testing::Test {
protected:
    void SetUp() override {
        observer_ = plat::NotificationCenter::defaultCenter().addObserver(
            tarvo::video::RecordTask::allowTerminateMainTaskNotification, [this](const std::any& object) {
                ++posts;
                // The pointer form of any_cast gives null for another type instead of throwing.
                // The flag describes the latest post only.
                postedBySoundManager = std::any_cast<SoundManager*>(&object) != nullptr;
            });
    }

    // Proves that no session end is posted beyond the `expected` ones, within the time the
    // latest timer that could post one would take: the sounds-off delay, else the watchdog
    // after the test's delay and sound (10 ms each at most).
    bool noFurtherEnd(int expected, std::chrono::milliseconds latestTimer = SoundManager::kSoundsOffDelay) {
        return expectNothingWithin([&] { return posts > expected; }, latestTimer + tarvo::test::kSchedulingSlack);
    }
    // The test's 0.05 s delay, the 10 ms that FakePlayback reports as its duration, and the
    // margin.
    static constexpr std::chrono::milliseconds kWatchdogAfterShortSound = 50ms + 10ms + SoundManager::kWatchdogMargin;

    EventLog log;
    std::shared_ptr<FakeOutput> output = std::make_shared<FakeOutput>(log);
    bool soundOn = true;
    // Declared after output and soundOn, which it is built from. The lambda reads soundOn at each
    // call, so a test can switch sounds off later.
    SoundManager manager{output, [this] { return soundOn; }};
    int posts = 0;
    bool postedBySoundManager = false;

private:
    plat::ObserverToken observer_;
};

TEST_F(SoundManagerTest, TheUploadSoundEndsTheSessionWhenItIsOver) {
    manager.playWithSound(Sound::upload, 0.05, true);
    EXPECT_TRUE(log.events().empty()) << "the sound waits for its delay";
    ASSERT_TRUE(waitUntil([&] { return log.events() == Events{"play upload"}; }));
    EXPECT_EQ(posts, 0);
    // The handler runs within this call, so the count can be checked without waiting.
    output->last->end();
    EXPECT_EQ(posts, 1);
    EXPECT_TRUE(postedBySoundManager);
    EXPECT_TRUE(noFurtherEnd(1, kWatchdogAfterShortSound)) << "the watchdog posted the end again";
}

// A sound server whose sink keeps its default buffer of two seconds reports the end of a short sound
// about 2.1 s after it started (measured on the test harness's null sink): the session waits for
// that report rather than giving up on the sound while it is still heard.
TEST_F(SoundManagerTest, AnEndTheServersBufferDelaysStillEndsTheSession) {
    constexpr auto kEndReportedAfter = 2200ms;
    manager.playWithSound(Sound::upload, 0, true);
    ASSERT_TRUE(waitUntil([&] { return log.events() == Events{"play upload"}; }));
    // With no delay and a 10 ms sound, a watchdog margin below about 2.19 s would post the end
    // within this time.
    EXPECT_TRUE(expectNothingWithin([&] { return posts > 0; }, kEndReportedAfter))
        << "the session ended before the server reported the sound's end";
    output->last->end();
    EXPECT_EQ(posts, 1);
}

TEST_F(SoundManagerTest, WithSoundsOffTheSessionEndsAfterTheDelay) {
    soundOn = false;
    // With sounds off, the sound's own delay becomes the delay before the end.
    manager.playWithSound(Sound::upload, 0.05, true);
    EXPECT_EQ(posts, 0);
    ASSERT_TRUE(waitUntil([&] { return posts == 1; }));
    EXPECT_TRUE(log.events().empty());

    QElapsedTimer sinceRequest;
    sinceRequest.start();
    manager.play(Sound::upload, std::nullopt, true);
    // Without a delay of its own the request waits for kSoundsOffDelay, hence the longer limit.
    ASSERT_TRUE(waitUntil([&] { return posts == 2; }, 5s));
    // Qt's coarse timers may fire up to 5 % early, and Qt counts their due times in whole
    // milliseconds, so one more millisecond early is still the delay.
    const auto earliest = SoundManager::kSoundsOffDelay * 95 / 100 - std::chrono::milliseconds(1);
    EXPECT_GE(std::chrono::nanoseconds(sinceRequest.nsecsElapsed()), earliest)
        << "without a delay the end comes after two seconds";

    manager.playWithSound(Sound::stop);
    EXPECT_TRUE(noFurtherEnd(2)) << "a sound without the end asks for nothing";
}

TEST_F(SoundManagerTest, ANewSoundStopsThePlayingOne) {
    manager.playWithSound(Sound::start);
    manager.playWithSound(Sound::pause);
    // The old sound is stopped before the new one starts, so the two never overlap.
    EXPECT_EQ(log.events(), (Events{"play start", "stop start", "play pause"}));
    output->last->end();
    EXPECT_TRUE(noFurtherEnd(0));
}

TEST_F(SoundManagerTest, TheUploadSoundByRawValueDoesNotEndTheSession) {
    manager.playWithSound(3);
    manager.playWithSound(7);  // no such sound
    manager.playWithSound(-1);
    // The value 3 is the upload sound; 7 and -1 match none and are ignored completely, as there is
    // not even a stop of the playing sound.
    EXPECT_EQ(log.events(), (Events{"play upload"}));
    output->last->end();
    EXPECT_TRUE(noFurtherEnd(0));
}

TEST_F(SoundManagerTest, ASoundAskedForOnAnotherThreadPlaysOnTheMainThread) {
    // The thread is gone before the wait starts, so the request must outlive its caller until the
    // main loop is served.
    std::thread([this] { manager.playWithSound(Sound::shutter); }).join();
    ASSERT_TRUE(waitUntil([&] { return !log.events().empty(); }));
    EXPECT_EQ(log.events(), (Events{"play shutter"}));
}

TEST_F(SoundManagerTest, ALaterSoundDoesNotCancelARequestedEnd) {
    manager.playWithSound(Sound::upload, 0, true);
    manager.playWithSound(Sound::pause);
    EXPECT_EQ(log.events(), (Events{"play upload", "stop upload", "play pause"}));
    // The request belongs to the manager and not to the upload sound: the pause sound asked for no
    // end, yet its finish posts the one still owed.
    EXPECT_TRUE(manager.shouldTerminateAppAfterPlay());
    output->last->end();
    EXPECT_EQ(posts, 1);
}

TEST_F(SoundManagerTest, EveryFailureStillEndsARequestedSession) {
    output->missing = {"upload"};
    manager.playWithSound(Sound::upload, 0.02, true);
    ASSERT_TRUE(waitUntil([&] { return posts == 1; })) << "missing sound file";

    output->missing.clear();
    output->unplayable = {"upload"};
    manager.playWithSound(Sound::upload, 0.02, true);
    // Checked without a wait: when no player can be made, the end comes within the call and the
    // 0.02 s delay is not waited out.
    EXPECT_EQ(posts, 2) << "no player";

    output->unplayable.clear();
    manager.playWithSound(Sound::upload, 0, true);
    output->last->end(false);
    EXPECT_EQ(posts, 3) << "a failed stream";

    // end() is not called on this playback, so no finished signal comes and only the watchdog can
    // post.
    manager.playWithSound(Sound::upload, 0, true);  // never reports its end
    ASSERT_TRUE(waitUntil([&] { return posts == 4; }, 5s)) << "the watchdog";
}

TEST_F(SoundManagerTest, FailuresWithoutAnEndRequestedEndNothing) {
    output->missing = {"start"};
    output->unplayable = {"stop"};
    manager.playWithSound(Sound::start);
    manager.playWithSound(Sound::stop);
    // Neither call asked for an end, so a missing file and a missing player both pass silently.
    EXPECT_TRUE(noFurtherEnd(0));
    EXPECT_TRUE(log.events().empty());
}

}  // namespace
