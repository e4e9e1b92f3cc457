// Capture against the harness's sound server: sine sources tarvo_sine_440 (the default source)
// and tarvo_sine_880, and the null sink tarvo_null (the default sink). These tests load modules
// into that server and record its default sink, so the suite holds the default-audio lock.
#include "platform/audio/AudioCapture.h"
#include "platform/audio/SoundPlayer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Wait.h"
#include "tests/support/sound/SoundServer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <numbers>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using plat::AudioFormat;
using plat::HostClock;
using plat::SampleBuffer;
using plat::SampleFormat;
using plat::audio::AudioCaptureStream;
using Source = AudioCaptureStream::Source;
using tarvo::test::ScopedEnv;
using tarvo::test::sound::LoadedModule;

constexpr int kRate = 44100;
constexpr std::int64_t kMs = 1'000'000;
// The harness's sources and sink are virtual: they render up to two seconds at a time.
constexpr std::int64_t kVirtualDeviceDelay = 2500 * kMs;

struct Received {
    std::int64_t ptsNs;
    std::int64_t frames;
    std::int64_t receivedNs;
    AudioFormat format;
    std::size_t firstSample;  // in Recording::samples()
};

// What a capture handed out, collected from the sound server's thread: buffer timing and the
// first channel's samples.
class Recording {
public:
    AudioCaptureStream::BufferHandler handler() {
        return [this](const SampleBuffer& buffer) { add(buffer); };
    }
    AudioCaptureStream::ErrorHandler errorHandler() {
        return [this](const QString& error) {
            std::lock_guard lock(mutex_);
            errors_.push_back(error);
        };
    }

    std::vector<Received> buffers() const {
        std::lock_guard lock(mutex_);
        return buffers_;
    }
    std::vector<float> samples(std::size_t from = 0) const {
        std::lock_guard lock(mutex_);
        return {samples_.begin() + std::ptrdiff_t(std::min(from, samples_.size())), samples_.end()};
    }
    std::size_t sampleCount() const {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }
    QStringList errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    // The samples stamped from `fromNs` up to `toNs`.
    std::vector<float> samplesBetween(std::int64_t fromNs, std::int64_t toNs) const {
        std::lock_guard lock(mutex_);
        std::vector<float> picked;
        for (const Received& buffer : buffers_) {
            for (std::int64_t frame = 0; frame < buffer.frames; ++frame) {
                const std::int64_t at = buffer.ptsNs + frame * 1'000'000'000 / buffer.format.sampleRate;
                if (at >= fromNs && at < toNs) picked.push_back(samples_[buffer.firstSample + std::size_t(frame)]);
            }
        }
        return picked;
    }
    // Waits until buffers stamped up to `ns` have come in.
    bool waitUntilCovered(std::int64_t ns) {
        return tarvo::test::waitUntil(
            [&] {
                std::lock_guard lock(mutex_);
                return !buffers_.empty() &&
                       buffers_.back().ptsNs + buffers_.back().frames * 1'000'000'000 / kRate >= ns;
            },
            6s);
    }
    // Waits until `duration` more of sound has come in; answers where it began.
    std::size_t collect(std::chrono::milliseconds duration) {
        const std::size_t from = sampleCount();
        const auto wanted = from + std::size_t(kRate * duration.count() / 1000);
        EXPECT_TRUE(tarvo::test::waitUntil([&] { return sampleCount() >= wanted; }, duration + 5s));
        return from;
    }

private:
    void add(const SampleBuffer& buffer) {
        const std::int64_t now = HostClock::shared().now().value;
        const auto& audio = *buffer.audio();
        std::lock_guard lock(mutex_);
        buffers_.push_back({buffer.presentationTime().convertedTo(HostClock::kTimescale).value, audio.frames, now,
                            audio.format, samples_.size()});
        const int step = audio.format.interleaved ? audio.format.channels : 1;
        for (std::int64_t frame = 0; frame < audio.frames; ++frame) {
            const std::uint8_t* at = audio.planes[0].data() + frame * step * audio.format.bytesPerSample();
            if (audio.format.sampleFormat == SampleFormat::f32) {
                float value;
                std::memcpy(&value, at, sizeof value);
                samples_.push_back(value);
            } else {
                std::int16_t value;
                std::memcpy(&value, at, sizeof value);
                samples_.push_back(float(value) / 32768.0f);
            }
        }
    }

    mutable std::mutex mutex_;
    std::vector<Received> buffers_;
    std::vector<float> samples_;
    QStringList errors_;
};

// The amplitude of the `frequency` component (a single-bin Goertzel).
double toneAmplitude(const std::vector<float>& samples, double frequency) {
    if (samples.empty()) return 0;
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / kRate);
    double previous = 0;
    double beforePrevious = 0;
    for (float sample : samples) {
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power =
        previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(samples.size());
}

double dominantFrequency(const std::vector<float>& samples) {
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    }
    return crossings / 2.0 / (double(samples.size()) / kRate);
}

double peak(const std::vector<float>& samples) {
    double highest = 0;
    for (float sample : samples) highest = std::max(highest, double(std::fabs(sample)));
    return highest;
}

struct TimingBounds {
    std::int64_t maxDelayNs = kVirtualDeviceDelay;  // from capture to hand-out
    std::int64_t maxGapNs = kMs;
    // A monitor may hand out what the sink has rendered but not yet played.
    std::int64_t maxAheadNs = 5 * kMs;
};
constexpr TimingBounds kSourceTiming{};
// A monitor of the warmed-up null sink hands out every 20 ms, give or take a few.
constexpr TimingBounds kMonitorTiming{150 * kMs, kMs, 30 * kMs};
// The mix waits up to its deadline (100 ms while the inputs keep up) and goes out on a 20 ms tick.
constexpr TimingBounds kMixTiming{250 * kMs, kMs, 5 * kMs};

// Each buffer starts where the one before ended (within the gap allowed, never earlier), and
// was captured about when it was handed out, or not long before.
void expectContiguousAndCurrent(const std::vector<Received>& buffers, const TimingBounds& bounds) {
    const std::int64_t maxDelayNs = bounds.maxDelayNs;
    const std::int64_t maxGapNs = bounds.maxGapNs;
    ASSERT_FALSE(buffers.empty());
    std::int64_t longestDelay = 0;
    std::int64_t earliestDelay = std::numeric_limits<std::int64_t>::max();
    std::int64_t worstGap = 0;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        const Received& buffer = buffers[i];
        const std::int64_t endNs = buffer.ptsNs + buffer.frames * 1'000'000'000 / buffer.format.sampleRate;
        longestDelay = std::max(longestDelay, buffer.receivedNs - endNs);
        earliestDelay = std::min(earliestDelay, buffer.receivedNs - endNs);
        if (i > 0) {
            const Received& before = buffers[i - 1];
            const std::int64_t expected = before.ptsNs + before.frames * 1'000'000'000 / before.format.sampleRate;
            EXPECT_GE(buffer.ptsNs, expected - kMs) << "buffer " << i << " overlaps the one before";
            worstGap = std::max(worstGap, buffer.ptsNs - expected);
        }
    }
    EXPECT_LE(worstGap, maxGapNs) << "buffers do not follow each other";
    EXPECT_GE(earliestDelay, -bounds.maxAheadNs) << "a buffer was stamped as captured after it was handed out";
    EXPECT_LE(longestDelay, maxDelayNs) << "a buffer was handed out long after it was captured";
}

AudioCaptureStream::Options microphone(const QString& deviceID, SampleFormat format = SampleFormat::f32) {
    AudioCaptureStream::Options options;
    options.source = Source::microphone;
    options.deviceID = deviceID;
    options.format = AudioFormat{kRate, 2, format, true};
    return options;
}

AudioCaptureStream::Options systemAudio(bool excludeCurrentProcess) {
    AudioCaptureStream::Options options;
    options.source = Source::systemAudio;
    options.excludeCurrentProcess = excludeCurrentProcess;
    return options;
}

plat::audio::PcmSound sineSound(double frequency, std::chrono::milliseconds length) {
    const int frames = int(kRate * length.count() / 1000);
    QByteArray samples(frames * 2, '\0');
    for (int i = 0; i < frames; ++i) {
        const auto value = std::int16_t(std::lround(12000 * std::sin(2 * std::numbers::pi * frequency * i / kRate)));
        std::memcpy(samples.data() + 2 * i, &value, 2);
    }
    return plat::audio::PcmSound{kRate, 1, 16, samples};
}

// The null sink renders up to two seconds ahead while no stream asks it for less, and a stream
// that asks only takes effect once that is used up. Recording its monitor with short fragments,
// and waiting for the first of them, puts it in step for the recordings that follow.
//
// That recording also tells what the sink plays: everything, this process's own sound included.
class WarmSinkTest : public testing::Test {
protected:
    void SetUp() override {
        QString error;
        ASSERT_TRUE(pacer_.start(systemAudio(false), sinkPlays_.handler(), {}, &error)) << error.toStdString();
        ASSERT_TRUE(tarvo::test::waitUntil([&] { return sinkPlays_.sampleCount() > 0; }, 5s));
    }

    // Waits until the sink has played `frequency` through the last tenth of a second.
    bool waitUntilTheSinkPlays(double frequency) {
        constexpr std::size_t kListenFrames = kRate / 10;
        return tarvo::test::waitUntil([&] {
            const std::size_t count = sinkPlays_.sampleCount();
            return count >= kListenFrames && toneAmplitude(sinkPlays_.samples(count - kListenFrames), frequency) > 0.05;
        });
    }

private:
    Recording sinkPlays_;
    AudioCaptureStream pacer_;
};

TEST(MicrophonesTest, ListsSourcesThatAreNotMonitorsTheDefaultFirst) {
    const auto found = plat::audio::microphones();
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(found[0], (plat::audio::Microphone{QStringLiteral("tarvo_sine_440"), found[0].localizedName, true}));
    EXPECT_FALSE(found[0].localizedName.isEmpty());
    const auto second =
        std::find_if(found.begin(), found.end(), [](const auto& m) { return m.uniqueID == "tarvo_sine_880"; });
    ASSERT_NE(second, found.end());
    EXPECT_FALSE(second->isDefault);
    for (const auto& microphone : found) {
        EXPECT_FALSE(microphone.uniqueID.endsWith(QStringLiteral(".monitor"))) << microphone.uniqueID.toStdString();
    }
    EXPECT_EQ(std::count_if(found.begin(), found.end(), [](const auto& m) { return m.isDefault; }), 1);
    EXPECT_EQ(plat::audio::defaultMicrophone(), found[0]);
}

TEST(AudioCaptureTest, WithoutAServerNothingIsListedAndNothingStarts) {
    ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/tarvo-no-server");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(plat::audio::microphones(500ms).empty());
    EXPECT_EQ(plat::audio::defaultMicrophone(500ms), std::nullopt);
    Recording recording;
    AudioCaptureStream stream;
    QString error;
    EXPECT_FALSE(stream.start(microphone({}), recording.handler(), recording.errorHandler(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(stream.isRunning());
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
}

TEST_F(WarmSinkTest, RecordsTheChosenSourceOnTheMonotonicClock) {
    // A tone played into the null sink makes its monitor a source that delivers in real time.
    // The sine sources render two seconds at a time, which the server's latency reports: their
    // buffers come late and may begin before start(), but are stamped when they were made.
    LoadedModule tone(
        {QStringLiteral("module-sine"), QStringLiteral("sink=tarvo_null"), QStringLiteral("frequency=1000")});
    ASSERT_TRUE(tone.isLoaded());
    struct Case {
        QString deviceID;
        SampleFormat format;
        double frequency;
        bool beginsAfterStart;
        TimingBounds timing;
    };
    for (const Case& c : {Case{QStringLiteral("tarvo_sine_880"), SampleFormat::f32, 880, false, kSourceTiming},
                          Case{QString(), SampleFormat::s16, 440, false, kSourceTiming},
                          Case{QStringLiteral("tarvo_null.monitor"), SampleFormat::f32, 1000, true, kMonitorTiming}}) {
        SCOPED_TRACE(c.deviceID.isEmpty() ? "default source" : c.deviceID.toStdString());
        Recording recording;
        AudioCaptureStream stream;
        QString error;
        const std::int64_t startedNs = HostClock::shared().now().value;
        ASSERT_TRUE(
            stream.start(microphone(c.deviceID, c.format), recording.handler(), recording.errorHandler(), &error))
            << error.toStdString();
        EXPECT_TRUE(stream.isRunning());
        recording.collect(300ms);
        stream.stop();
        EXPECT_FALSE(stream.isRunning());

        EXPECT_NEAR(dominantFrequency(recording.samples()), c.frequency, c.frequency * 0.03);
        const auto buffers = recording.buffers();
        ASSERT_FALSE(buffers.empty());
        EXPECT_EQ(buffers[0].format, (AudioFormat{kRate, 2, c.format, true}));
        if (c.beginsAfterStart) {
            EXPECT_GE(buffers[0].ptsNs, startedNs - 10 * kMs);
        }
        expectContiguousAndCurrent(buffers, c.timing);
        EXPECT_TRUE(recording.errors().isEmpty());
    }
}

// A source may begin to deliver long after its stream connected, while the server keeps reporting
// the stream's timing: here the monitor of a sink of the test's own, which renders two seconds at a
// time until a stream asks it for less, so its first sound comes up to two seconds late. The sound
// is stamped when it was made, not as if the stream had been delivering since the server's last
// report before it (which would put it up to a second and a half early).
TEST(AudioCaptureTest, ASourceThatBeginsLateIsStampedWhenItsSoundIsMade) {
    const QString sink = QStringLiteral("tarvo_late_source_%1").arg(::getpid());
    LoadedModule lateSink({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + sink});
    ASSERT_TRUE(lateSink.isLoaded());
    LoadedModule tone({QStringLiteral("module-sine"), QStringLiteral("sink=") + sink, QStringLiteral("frequency=700")});
    ASSERT_TRUE(tone.isLoaded());
    Recording recording;
    AudioCaptureStream stream;
    QString error;
    const std::int64_t startedNs = HostClock::shared().now().value;
    ASSERT_TRUE(stream.start(microphone(sink + QStringLiteral(".monitor")), recording.handler(),
                             recording.errorHandler(), &error))
        << error.toStdString();
    recording.collect(300ms);
    stream.stop();

    const auto buffers = recording.buffers();
    ASSERT_FALSE(buffers.empty());
    // Without a late start this test shows nothing; the server's reports come at least every
    // 1.5 s, so a start this late follows one made before the first sound.
    ASSERT_GT(buffers[0].receivedNs - startedNs, 300 * kMs) << "the sink delivered at once";
    EXPECT_NEAR(dominantFrequency(recording.samples()), 700, 700 * 0.03);
    // Stamped early, the sound would seem handed out a second late; the server's own thread may
    // run late on a loaded machine.
    TimingBounds bounds = kMonitorTiming;
    bounds.maxDelayNs += std::chrono::nanoseconds(tarvo::test::kSchedulingSlack).count();
    expectContiguousAndCurrent(buffers, bounds);
    EXPECT_TRUE(recording.errors().isEmpty());
}

// The sine sources render two seconds at a time, so when the capture stops, up to two seconds of
// what they captured are still to come. stop() waits for them and hands out exactly the sound
// captured up to the call, in step with what came before.
TEST(AudioCaptureTest, StopHandsOutTheSoundCapturedUpToItFromASourceThatDeliversLate) {
    Recording recording;
    AudioCaptureStream stream;
    QString error;
    ASSERT_TRUE(stream.start(microphone(QStringLiteral("tarvo_sine_880")), recording.handler(),
                             recording.errorHandler(), &error))
        << error.toStdString();
    const auto handedOutEnd = [&] {
        const auto buffers = recording.buffers();
        return buffers.empty() ? std::numeric_limits<std::int64_t>::max()
                               : buffers.back().ptsNs + buffers.back().frames * 1'000'000'000 / kRate;
    };
    // Without sound owed at the stop this test shows nothing.
    constexpr std::int64_t kOwedNs = 300 * kMs;
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return HostClock::shared().now().value - handedOutEnd() >= kOwedNs; }, 5s))
        << "the source delivered in real time";
    const std::int64_t stoppedNs = HostClock::shared().now().value;
    stream.stop();

    const std::int64_t endNs = handedOutEnd();
    EXPECT_GE(endNs, stoppedNs) << "the sound before the stop was lost";
    // The stop's own moment follows this test's by no more than a late scheduling.
    EXPECT_LE(endNs, stoppedNs + std::chrono::nanoseconds(tarvo::test::kSchedulingSlack).count())
        << "sound after the stop was handed out";
    EXPECT_NEAR(dominantFrequency(recording.samples()), 880, 880 * 0.03);
    expectContiguousAndCurrent(recording.buffers(), kSourceTiming);
    EXPECT_TRUE(recording.errors().isEmpty());
}

TEST(AudioCaptureTest, AMissingMicrophoneFailsToStartAndSaysWhich) {
    Recording recording;
    AudioCaptureStream stream;
    QString error;
    EXPECT_FALSE(stream.start(microphone(QStringLiteral("tarvo_no_such_source")), recording.handler(),
                              recording.errorHandler(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("tarvo_no_such_source"))) << error.toStdString();
    EXPECT_FALSE(stream.isRunning());
    // The same object records once given a device that exists.
    ASSERT_TRUE(stream.start(microphone({}), recording.handler(), recording.errorHandler(), &error))
        << error.toStdString();
    recording.collect(50ms);
}

TEST(AudioCaptureTest, VolumeZeroSilencesAndOneRestores) {
    Recording recording;
    AudioCaptureStream stream;
    QString error;
    stream.setVolume(0);
    ASSERT_TRUE(stream.start(microphone({}), recording.handler(), recording.errorHandler(), &error))
        << error.toStdString();
    const std::size_t muted = recording.collect(200ms);
    EXPECT_EQ(peak(recording.samples(muted)), 0.0);
    stream.setVolume(1);
    // Skip what was on its way when the volume changed.
    recording.collect(60ms);
    const std::size_t loud = recording.collect(200ms);
    EXPECT_GT(toneAmplitude(recording.samples(loud), 440), 0.05);
}

TEST(AudioCaptureTest, NoHandlerRunsAfterStopFromAnyThread) {
    Recording recording;
    AudioCaptureStream stream;
    std::atomic<int> calls{0};
    QString error;
    // Stopped from its own handler (the sound server's thread): nothing more arrives.
    ASSERT_TRUE(stream.start(
        microphone({}),
        [&](const SampleBuffer&) {
            ++calls;
            stream.stop();
        },
        {}, &error))
        << error.toStdString();
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return calls > 0; }, 5s));
    // The source hands out a buffer every 20 ms once it runs: a stream still connected would
    // call again within the window.
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return calls != 1; }));
    EXPECT_FALSE(stream.isRunning());

    // Started again and stopped from this thread, twice: nothing after the first stop returns.
    ASSERT_TRUE(stream.start(microphone({}), recording.handler(), recording.errorHandler(), &error))
        << error.toStdString();
    recording.collect(50ms);
    stream.stop();
    const std::size_t count = recording.buffers().size();
    stream.stop();
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return recording.buffers().size() != count; }));
    EXPECT_TRUE(recording.errors().isEmpty());
}

TEST(AudioCaptureTest, ASourceThatGoesAwayIsReportedOnce) {
    const QString name = QStringLiteral("tarvo_capture_test_%1").arg(::getpid());
    LoadedModule source(
        {QStringLiteral("module-sine-source"), QStringLiteral("source_name=") + name, QStringLiteral("frequency=300")});
    ASSERT_TRUE(source.isLoaded());
    Recording recording;
    AudioCaptureStream stream;
    QString error;
    ASSERT_TRUE(stream.start(microphone(name), recording.handler(), recording.errorHandler(), &error))
        << error.toStdString();
    recording.collect(50ms);
    source.unload();
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return !recording.errors().isEmpty(); }, 5s));
    // The stream is gone with its source: a second report would come from the same event,
    // delivered within milliseconds.
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return recording.errors().size() != 1; }));
    EXPECT_FALSE(stream.isRunning());
    stream.stop();
}

// Plays a tone from this process into the default sink while `body` runs.
template <typename Body>
void whileThisProcessPlays(double frequency, Body body) {
    plat::audio::SoundPlayer player(sineSound(frequency, 3s));
    ASSERT_TRUE(player.play());
    body();
    player.stop();
}

TEST_F(WarmSinkTest, SystemAudioHearsThisProcessOnlyWhenNotExcluded) {
    constexpr double kOwnTone = 600;
    constexpr double kOtherTone = 1000;
    LoadedModule otherProcess(
        {QStringLiteral("module-sine"), QStringLiteral("sink=tarvo_null"), QStringLiteral("frequency=1000")});
    ASSERT_TRUE(otherProcess.isLoaded());
    for (const bool exclude : {true, false}) {
        SCOPED_TRACE(exclude ? "excluding this process" : "everything");
        Recording recording;
        AudioCaptureStream stream;
        QString error;
        ASSERT_TRUE(stream.start(systemAudio(exclude), recording.handler(), recording.errorHandler(), &error))
            << error.toStdString();
        whileThisProcessPlays(kOwnTone, [&] {
            // Both sounds are under way once the sink plays them; only then does an absence count.
            ASSERT_TRUE(waitUntilTheSinkPlays(kOwnTone));
            ASSERT_TRUE(waitUntilTheSinkPlays(kOtherTone));
            const std::int64_t from = HostClock::shared().now().value;
            ASSERT_TRUE(recording.waitUntilCovered(from + 500 * kMs));
            const auto heard = recording.samplesBetween(from, from + 500 * kMs);
            EXPECT_GT(toneAmplitude(heard, kOtherTone), 0.05);
            if (exclude) {
                EXPECT_LT(toneAmplitude(heard, kOwnTone), 0.005);
            } else {
                EXPECT_GT(toneAmplitude(heard, kOwnTone), 0.1);
            }
        });
        stream.stop();
        expectContiguousAndCurrent(recording.buffers(), exclude ? kMixTiming : kMonitorTiming);
        EXPECT_TRUE(recording.errors().isEmpty());
    }
}

TEST_F(WarmSinkTest, SystemAudioMixRunsOnThroughSilenceAndPlaybacksComingAndGoing) {
    Recording recording;
    AudioCaptureStream stream;
    QString error;
    const std::int64_t startedNs = HostClock::shared().now().value;
    ASSERT_TRUE(stream.start(systemAudio(true), recording.handler(), recording.errorHandler(), &error))
        << error.toStdString();
    const std::int64_t startReturnedNs = HostClock::shared().now().value;
    // A quarter of a second of nothing playing, then 400 ms of another process's tone.
    ASSERT_TRUE(recording.waitUntilCovered(startedNs + 250 * kMs));
    // The tone starts somewhere while pactl loads it and stops somewhere while pactl unloads it,
    // each of which takes a while on a busy machine: it is silent until `loadingNs`, plays from
    // `loadedNs` until `unloadingNs`, and is silent again from `unloadedNs`.
    const std::int64_t loadingNs = HostClock::shared().now().value;
    LoadedModule otherProcess(
        {QStringLiteral("module-sine"), QStringLiteral("sink=tarvo_null"), QStringLiteral("frequency=1000")});
    ASSERT_TRUE(otherProcess.isLoaded());
    const std::int64_t loadedNs = HostClock::shared().now().value;
    ASSERT_TRUE(recording.waitUntilCovered(loadedNs + 400 * kMs));
    const std::int64_t unloadingNs = HostClock::shared().now().value;
    otherProcess.unload();
    const std::int64_t unloadedNs = HostClock::shared().now().value;
    ASSERT_TRUE(recording.waitUntilCovered(unloadedNs + 400 * kMs));
    stream.stop();

    EXPECT_EQ(peak(recording.samplesBetween(startedNs, loadingNs)), 0.0);
    EXPECT_GT(toneAmplitude(recording.samplesBetween(loadedNs + 150 * kMs, unloadingNs - 50 * kMs), 1000), 0.05);
    EXPECT_EQ(peak(recording.samplesBetween(unloadedNs + 250 * kMs, unloadedNs + 400 * kMs)), 0.0);
    const auto buffers = recording.buffers();
    ASSERT_FALSE(buffers.empty());
    // The first block is stamped with when the capture began, which is while start() ran (on a busy
    // machine that may take a while).
    EXPECT_GE(buffers[0].ptsNs, startedNs - 30 * kMs);
    EXPECT_LE(buffers[0].ptsNs, startReturnedNs + 30 * kMs);
    // Equal blocks on the cadence, without a gap, the whole way through.
    for (const Received& buffer : buffers) EXPECT_EQ(buffer.frames, kRate / 50);
    expectContiguousAndCurrent(buffers, kMixTiming);
    EXPECT_TRUE(recording.errors().isEmpty());
}

}  // namespace
