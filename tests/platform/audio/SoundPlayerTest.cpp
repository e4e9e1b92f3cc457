// Plays into a null sink the test loads itself (PULSE_SINK), so the harness's
// default sink, which capture tests record from, hears nothing of it.
#include "platform/audio/SoundPlayer.h"
#include "platform/audio/SourceProbe.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using plat::audio::PcmSound;
using plat::audio::SoundPlayer;

QString pactl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10'000) || process.exitCode() != 0) {
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value) : name_(name), had_(qEnvironmentVariableIsSet(name)) {
        old_ = qgetenv(name);
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (had_) {
            qputenv(name_, old_);
        } else {
            qunsetenv(name_);
        }
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

PcmSound tone(std::chrono::milliseconds length) {
    const int rate = 8000;
    QByteArray samples(int(rate * length.count() / 1000) * 2, '\0');
    for (int i = 0; i < samples.size() / 2; ++i) {
        const qint16 value = (i / 8) % 2 ? 3000 : -3000;
        samples[2 * i] = char(value & 0xff);
        samples[2 * i + 1] = char((value >> 8) & 0xff);
    }
    return PcmSound{rate, 1, 16, samples};
}

class SoundPlayerTest : public testing::Test {
protected:
    void SetUp() override {
        sinkName_ = QStringLiteral("tarvo_sound_test_%1").arg(::getpid());
        module_ = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                         QStringLiteral("sink_name=") + sinkName_});
        if (module_.isEmpty()) {
            GTEST_SKIP() << "no PulseAudio server to load a sink into";
        }
        sink_ = std::make_unique<ScopedEnv>("PULSE_SINK", sinkName_.toUtf8());
    }
    void TearDown() override {
        sink_.reset();
        if (!module_.isEmpty()) {
            pactl({QStringLiteral("unload-module"), module_});
        }
    }

    QString sinkName_;
    QString module_;
    std::unique_ptr<ScopedEnv> sink_;
};

TEST_F(SoundPlayerTest, ReportsTheEndOfTheSound) {
    SoundPlayer player(tone(100ms));
    QSignalSpy finished(&player, &SoundPlayer::finished);
    ASSERT_TRUE(player.play());
    EXPECT_TRUE(player.isPlaying());
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return finished.count() == 1; }));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_FALSE(player.isPlaying());
}

TEST_F(SoundPlayerTest, AStoppedSoundReportsNothing) {
    SoundPlayer player(tone(1500ms));
    QSignalSpy finished(&player, &SoundPlayer::finished);
    ASSERT_TRUE(player.play());
    player.stop();
    // Longer than the sound would have played.
    tarvo::test::waitUntil([] { return false; }, 1800ms);
    EXPECT_EQ(finished.count(), 0);
}

TEST_F(SoundPlayerTest, DestroyingAPlayingSoundIsSafe) {
    auto player = std::make_unique<SoundPlayer>(tone(500ms));
    ASSERT_TRUE(player->play());
    player.reset();
    tarvo::test::waitUntil([] { return false; }, 100ms);
}

TEST(SoundPlayerFailureTest, NoServerEndsTheSoundAtOnce) {
    ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/tarvo-no-server");
    SoundPlayer player(tone(100ms));
    QSignalSpy finished(&player, &SoundPlayer::finished);
    player.play();
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(finished.at(0).at(0).toBool());
}

TEST(SoundPlayerFailureTest, ASoundWithoutSamplesEndsAtOnce) {
    SoundPlayer player(PcmSound{8000, 1, 16, {}});
    QSignalSpy finished(&player, &SoundPlayer::finished);
    EXPECT_FALSE(player.play());
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(finished.at(0).at(0).toBool());
}

TEST(SourceProbeTest, TheHarnessOffersMicrophones) {
    EXPECT_EQ(plat::audio::probeMicrophones(), plat::audio::SourceAvailability::available);
}

TEST(SourceProbeTest, NoServerIsUnreachable) {
    ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/tarvo-no-server");
    EXPECT_EQ(plat::audio::probeMicrophones(), plat::audio::SourceAvailability::unreachable);
}

}  // namespace
