// The system-audio recorder on the harness's sound server, recording the monitor of a sink of the
// test's own that plays a tone: silence while switched off, pauses left out, the file lined up
// with the movie, one finish message on every path, and nothing left running by an early stop.

#include "video/capture/TRSystemAudioRecorder.h"

#include "tests/support/Wait.h"
#include "tests/support/sound/SoundServer.h"

#include "MediaProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using plat::MediaTime;
using tarvo::test::probeMedia;
using tarvo::test::sound::LoadedModule;
using tarvo::video::TRSystemAudioRecorder;
using tarvo::video::TRSystemAudioRecorderImpl;

namespace {

using namespace std::chrono_literals;
using tarvo::test::runEventLoopFor;

class FinishCounter final : public tarvo::video::TRSystemAudioRecorderDelegate {
public:
    void didFinishSystemAudioRecording(TRSystemAudioRecorder& sender) override {
        ++finishes;
        path = sender.systemAudioFilePath();
    }
    int finishes = 0;
    std::optional<QString> path;
};

// A sink of the test's own playing a 1000 Hz tone, kept rendering at a real-time pace by a reader
// at 10 ms (a null sink nobody asks for low latency renders seconds at a time).
class ToneSink {
public:
    ToneSink()
        : name_(QStringLiteral("tarvo_system_audio_test_%1").arg(QCoreApplication::applicationPid())),
          sink_({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name_}),
          tone_({QStringLiteral("module-sine"), QStringLiteral("sink=") + name_, QStringLiteral("frequency=1000")}) {
        reader_.start(QStringLiteral("parec"),
                      {QStringLiteral("--latency-msec=10"), QStringLiteral("--raw"), QStringLiteral("-d"), monitor()});
        QObject::connect(&reader_, &QProcess::readyReadStandardOutput, [this] {
            reader_.readAllStandardOutput();
            ++blocksRead_;
        });
    }
    ~ToneSink() {
        reader_.kill();
        reader_.waitForFinished(kReaderStopTimeoutMs);
    }
    QString monitor() const { return name_ + QStringLiteral(".monitor"); }
    // Twenty 10 ms reads: the sink runs at a real-time pace.
    bool isRunning() {
        return sink_.isLoaded() && tone_.isLoaded() &&
               tarvo::test::waitUntil([&] { return blocksRead_ >= 20; }, std::chrono::seconds(5));
    }

private:
    static constexpr int kReaderStopTimeoutMs = 5'000;  // parec ends at once on KILL; this only reaps it
    QString name_;
    LoadedModule sink_;
    LoadedModule tone_;
    QProcess reader_;
    int blocksRead_ = 0;
};

class SystemAudioRecorderTest : public testing::Test {
protected:
    TRSystemAudioRecorderImpl::Dependencies dependencies(const QString& monitor) {
        TRSystemAudioRecorderImpl::Dependencies result;
        result.outputDirectory = directory_.path();
        result.displayExists = [](std::uint32_t) { return true; };
        result.monitorDeviceID = monitor;
        return result;
    }
    bool noFilesLeft() const { return QDir(directory_.path()).isEmpty(); }

    QTemporaryDir directory_;
};

// On for a while, a pause, on again, then switched off: the file holds the tone, then silence,
// and nothing of the pause; it starts where the movie starts.
TEST_F(SystemAudioRecorderTest, WritesSilenceWhileOffLeavesPausesOutAndLinesUpWithTheMovie) {
    ToneSink sink;
    ASSERT_TRUE(sink.isRunning()) << "the test's sink did not come up";
    FinishCounter delegate;
    TRSystemAudioRecorderImpl recorder(dependencies(sink.monitor()));
    recorder.setDelegate(&delegate);
    recorder.start(nullptr, 1, /*isRecording=*/true);
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return recorder.isCapturing(); }));
    const MediaTime movieStart = plat::HostClock::shared().now();
    runEventLoopFor(700ms);
    recorder.pause();
    runEventLoopFor(700ms);
    recorder.resume();
    runEventLoopFor(700ms);
    recorder.toggle(false);
    runEventLoopFor(700ms);
    recorder.stop(movieStart);
    recorder.stop(movieStart);
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return delegate.finishes > 0; }));
    recorder.waitUntilIdle();
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return delegate.finishes > 1; }));

    ASSERT_TRUE(delegate.path.has_value());
    EXPECT_FALSE(QFileInfo::exists(*recorder.wavePath())) << "the intermediate stays behind";
    const auto audio = probeMedia(*delegate.path);
    ASSERT_TRUE(audio.hasAudio);
    EXPECT_EQ(audio.audio.codec, QStringLiteral("aac"));
    // Three spans of 0.7 s written: the paused one is not in the file.
    EXPECT_NEAR(audio.audio.seconds(), 2.1, 0.25);
    const double offAt = audio.audio.seconds() - 0.7;
    EXPECT_GT(audio.audio.rms(0.1, offAt - 0.2), 0.1) << "the tone while on";
    EXPECT_LT(audio.audio.rms(offAt + 0.2, audio.audio.seconds()), 0.005) << "silence while off";
}

// A display lookup that is still running when the recording stops: it ends without starting a
// capture, with one finish message and no file.
TEST_F(SystemAudioRecorderTest, AStopBeforeTheCaptureStartedLeavesNothingRunning) {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false, asked = false;
    auto deps = dependencies(QString());
    deps.displayExists = [&](std::uint32_t) {
        std::unique_lock lock(mutex);
        asked = true;
        released.notify_all();
        released.wait(lock, [&] { return release; });
        return true;
    };
    FinishCounter delegate;
    TRSystemAudioRecorderImpl recorder(deps);
    recorder.setDelegate(&delegate);
    recorder.start(nullptr, 1, true);
    {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return asked; });
    }
    recorder.stop(plat::HostClock::shared().now());
    {
        std::lock_guard lock(mutex);
        release = true;
        released.notify_all();
    }
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return delegate.finishes > 0; }));
    EXPECT_FALSE(recorder.isCapturing());
    EXPECT_FALSE(delegate.path.has_value());
    EXPECT_TRUE(noFilesLeft());
}

TEST_F(SystemAudioRecorderTest, EveryPathWithoutSoundFinishesOnceWithoutAFile) {
    struct Case {
        const char* name;
        bool displayExists;
        bool startCalled;
        bool movieStarted;
    };
    const Case cases[] = {
        {"no such display", false, true, true},
        {"never started", true, false, true},
        {"the movie never started", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto deps = dependencies(QString());
        deps.displayExists = [exists = c.displayExists](std::uint32_t) { return exists; };
        FinishCounter delegate;
        TRSystemAudioRecorderImpl recorder(deps);
        recorder.setDelegate(&delegate);
        if (c.startCalled) recorder.start(nullptr, 1, true);
        if (c.startCalled && c.displayExists) {
            ASSERT_TRUE(tarvo::test::waitUntil([&] { return recorder.isCapturing(); }));
        }
        recorder.stop(c.movieStarted ? std::optional(plat::HostClock::shared().now()) : std::nullopt);
        ASSERT_TRUE(tarvo::test::waitUntil([&] { return delegate.finishes > 0; }));
        recorder.waitUntilIdle();
        EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return delegate.finishes > 1; }));
        EXPECT_FALSE(delegate.path.has_value());
        EXPECT_TRUE(noFilesLeft());
    }
}

TEST(SystemAudioRecorderNothingTest, RecordsNothingAndSaysNothing) {
    tarvo::video::TRSystemAudioRecorderNothing recorder;
    FinishCounter delegate;
    recorder.setDelegate(&delegate);
    recorder.start(nullptr, 1, true);
    recorder.stop(plat::HostClock::shared().now());
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return delegate.finishes > 0; }));
    EXPECT_FALSE(recorder.systemAudioFilePath().has_value());
}

}  // namespace
