// Plays into a null sink the test loads itself (PULSE_SINK), so the harness's
// default sink, which capture tests record from, hears nothing of it.
#include "platform/audio/SoundPlayer.h"
#include "platform/audio/SourceProbe.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Wait.h"
#include "tests/support/sound/SoundServer.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>

namespace {

using namespace std::chrono_literals;
using plat::audio::PcmSound;
using plat::audio::SoundPlayer;
using tarvo::test::ScopedEnv;
using tarvo::test::sound::LoadedModule;

// A square wave, 8 samples low and 8 high, which at 8000 Hz is 500 Hz. 100 ms takes 800 samples,
// or 1600 bytes.
PcmSound tone(std::chrono::milliseconds length) {
    const int rate = 8000;
    QByteArray samples(int(rate * length.count() / 1000) * 2, '\0');
    for (int i = 0; i < samples.size() / 2; ++i) {
        const qint16 value = (i / 8) % 2 ? 3000 : -3000;
        // Low byte first, whatever the byte order of the host.
        samples[2 * i] = char(value & 0xff);
        samples[2 * i + 1] = char((value >> 8) & 0xff);
    }
    return PcmSound{rate, 1, 16, samples};
}

class SoundPlayerTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side from sharing a sink name.
        sinkName_ = QStringLiteral("tarvo_sound_test_%1").arg(::getpid());
        sinkModule_.emplace(QStringList{QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + sinkName_});
        if (!sinkModule_->isLoaded()) {
            // Returns from SetUp at once, so PULSE_SINK stays untouched and the test body does not
            // run.
            GTEST_SKIP() << "no PulseAudio server to load a sink into";
        }
        // Set only once the sink exists, and before the test body creates its player.
        sink_.emplace("PULSE_SINK", sinkName_.toUtf8());
    }

    QString sinkName_;
    std::optional<LoadedModule> sinkModule_;
    std::optional<ScopedEnv> sink_;  // gone before the sink
};

TEST_F(SoundPlayerTest, ReportsTheEndOfTheSound) {
    SoundPlayer player(tone(100ms));
    QSignalSpy finished(&player, &SoundPlayer::finished);
    ASSERT_TRUE(player.play());
    EXPECT_TRUE(player.isPlaying());
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return finished.count() == 1; }));
    // The signal's argument tells a sound played to its end (true) from one that failed (false).
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_FALSE(player.isPlaying());
}

TEST_F(SoundPlayerTest, AStoppedSoundReportsNothing) {
    SoundPlayer player(tone(1500ms));
    QSignalSpy finished(&player, &SoundPlayer::finished);
    ASSERT_TRUE(player.play());
    // Stopped right after the start, with nearly all of the 1.5 s still to play.
    player.stop();
    // Longer than the sound would have played: a stream left running would have finished by then.
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return finished.count() != 0; }, 1800ms));
}

TEST_F(SoundPlayerTest, DestroyingAPlayingSoundIsSafe) {
    auto player = std::make_unique<SoundPlayer>(tone(500ms));
    ASSERT_TRUE(player->play());
    // Destroyed without a stop() first, while the 500 ms tone has barely begun.
    player.reset();
    // Whatever the destroyed player's stream might still post is delivered (and would crash)
    // within the window.
    EXPECT_TRUE(tarvo::test::expectNothingWithin([] { return false; }));
}

TEST(SoundPlayerFailureTest, NoServerEndsTheSoundAtOnce) {
    // Set before the player exists, so no connection can be made with the old value. No sink is
    // needed here, hence no fixture.
    ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/tarvo-no-server");
    SoundPlayer player(tone(100ms));
    QSignalSpy finished(&player, &SoundPlayer::finished);
    // The result is left unchecked: the test relies only on the failure arriving through finished.
    player.play();
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(finished.at(0).at(0).toBool());
}

TEST(SoundPlayerFailureTest, ASoundWithoutSamplesEndsAtOnce) {
    SoundPlayer player(PcmSound{8000, 1, 16, {}});
    QSignalSpy finished(&player, &SoundPlayer::finished);
    // An empty sound is refused by the return value and still reported through finished, so a
    // caller that waits only for the signal is not left hanging. The spy is connected before
    // play(), so it also counts a signal emitted during the call.
    EXPECT_FALSE(player.play());
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(finished.at(0).at(0).toBool());
}

TEST(SourceProbeTest, TheHarnessOffersMicrophones) {
    // Unlike the fixture above, this does not skip without a server: it fails unless the
    // environment offers a microphone source.
    EXPECT_EQ(plat::audio::probeMicrophones(), plat::audio::SourceAvailability::available);
}

TEST(SourceProbeTest, NoServerIsUnreachable) {
    ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/tarvo-no-server");
    // A server that cannot be reached has its own result, which callers can tell apart from
    // available.
    EXPECT_EQ(plat::audio::probeMicrophones(), plat::audio::SourceAvailability::unreachable);
}

}  // namespace
