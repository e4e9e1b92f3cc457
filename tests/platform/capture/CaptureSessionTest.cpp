// The capture session on X servers of the test's own that lack Composite and Damage, and shared
// memory too (Xvfb without XFixes does not survive a client's request, so that case is not here): it records the area
// asked for (given with a bottom-left origin) into a movie on each; and the cutting of sound at pauses, to the sample.

#include "platform/capture/CaptureSession.h"

#include "platform/x11/Displays.h"
#include "tests/platform/x11/XServerFixture.h"
#include "tests/support/Wait.h"

#include "DecodedVideo.h"
#include "MediaProbe.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using plat::MediaTime;
using plat::capture::CaptureSession;
using plat::capture::MovieFileOutput;
using plat::capture::PausedSpans;
using plat::capture::ScreenInput;

namespace {

QStringList without(std::initializer_list<const char*> extensions) {
    QStringList arguments;
    for (const char* extension : extensions)
        arguments << QStringLiteral("-extension") << QString::fromLatin1(extension);
    return arguments;
}

TEST(CaptureSessionTest, RecordsTheAreaWhateverTheServerLacks) {
    struct Case {
        const char* name;
        QStringList arguments;
    };
    const Case cases[] = {
        {"no Composite, no Damage", without({"Composite", "DAMAGE"})},
        {"no shared memory either", without({"Composite", "DAMAGE", "MIT-SHM"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarvo::test::x11::PrivateXServer server(QStringLiteral("320x240x24"), c.arguments);
        ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
        EXPECT_TRUE(plat::capture::captureSessionUnsupportedReason(server.display()).isEmpty());
        tarvo::test::x11::XClient client(server.display());
        ASSERT_TRUE(client.isConnected());
        // A red window in the lower right of the recorded area, which is 200 × 160 at the screen's
        // bottom-left corner: (0, 80) from the top-left.
        client.showWindow(QRect(100, 160, 100, 80), 0xFF0000);
        client.sync();

        const auto displays = plat::x11::displays(server.display());
        ASSERT_FALSE(displays.empty());
        auto input = ScreenInput::forDisplay(displays.front().id, server.display());
        ASSERT_NE(input, nullptr);
        input->setCropRect(QRectF(0, 0, 200, 160));  // bottom-left origin
        EXPECT_EQ(input->sourcePixels(), QRect(0, 80, 200, 160));
        EXPECT_EQ(input->frameSize(), QSize(200, 160));

        QTemporaryDir directory;
        const QString path = directory.filePath(QStringLiteral("movie.mov"));
        auto movie = std::make_shared<MovieFileOutput>();
        CaptureSession session;
        session.addInput(std::move(input));
        session.addOutput(movie);
        ASSERT_FALSE(session.startRunning().has_value());
        std::atomic<int> starts = 0;
        std::optional<MovieFileOutput::Result> finished;
        std::mutex mutex;
        MovieFileOutput::RecordingDelegate delegate;
        delegate.didStartRecording = [&](const QString&, MediaTime) { ++starts; };
        delegate.didFinishRecording = [&](const MovieFileOutput::Result& result) {
            std::lock_guard lock(mutex);
            finished = result;
        };
        movie->startRecording(path, delegate);
        ASSERT_TRUE(tarvo::test::waitUntil([&] { return starts > 0; }));
        // The recording's length: a dozen frames at 30 fps (the scenario, not a wait for a result).
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        session.stopRunning();
        movie->waitUntilIdle();
        std::lock_guard lock(mutex);
        ASSERT_TRUE(finished.has_value());
        EXPECT_FALSE(finished->error.has_value()) << finished->error->toStdString();
        EXPECT_EQ(starts, 1);

        const auto probe = tarvo::test::probeMedia(path);
        ASSERT_TRUE(probe.hasVideo);
        EXPECT_EQ(probe.video.width, 200);
        EXPECT_EQ(probe.video.height, 160);
        EXPECT_GE(probe.video.frameTimes.size(), 5U);
        QString error;
        int red = 0, frames = 0;
        ASSERT_TRUE(tarvo::test::scene::forEachVideoFrame(
            path,
            [&](const tarvo::test::scene::DecodedFrame& frame) {
                ++frames;
                // The window lies at (100, 80) in the area; the rest is the black root.
                const auto inside = frame.meanColor(110, 90, 80, 60);
                const auto outside = frame.meanColor(10, 10, 80, 60);
                if (inside.red > 200 && inside.green < 50 && outside.red < 50) ++red;
            },
            &error))
            << error.toStdString();
        EXPECT_EQ(red, frames);
    }
}

TEST(CaptureSessionTest, AStartWithoutAScreenInputFails) {
    CaptureSession session;
    const auto error = session.startRunning();
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(session.isRunning());
    EXPECT_EQ(ScreenInput::forDisplay(12345, ":987654"), nullptr);
}

// MARK: Sound cut at pauses

plat::SampleBuffer countingBuffer(std::int64_t firstFrame, std::int64_t frames) {
    const plat::AudioFormat format{1000, 1, plat::SampleFormat::s16, true};
    auto payload = plat::AudioPayload::silence(format, frames);
    auto* samples = reinterpret_cast<std::int16_t*>(payload->planes[0].data());
    for (std::int64_t i = 0; i < frames; ++i) samples[i] = static_cast<std::int16_t>(firstFrame + i);
    return plat::SampleBuffer(payload, MediaTime::make(firstFrame, 1000));
}

struct Piece {
    std::int64_t writtenAt;  // ms on the written timeline
    std::int64_t firstSample, frames;
    bool operator==(const Piece&) const = default;
};

std::vector<Piece> pieces(const std::vector<plat::SampleBuffer>& parts) {
    std::vector<Piece> result;
    for (const auto& part : parts) {
        const auto* samples = reinterpret_cast<const std::int16_t*>(part.audio()->planes[0].data());
        result.push_back({part.presentationTime().ticks(1000), samples[0], part.audio()->frames});
    }
    return result;
}

TEST(WritableAudioTest, CutsAtPausesAndTheStartToTheSample) {
    PausedSpans spans;  // paused from 100 to 150 ms and from 300 ms on
    spans.pause(MediaTime::make(100, 1000));
    spans.resume(MediaTime::make(150, 1000));
    spans.pause(MediaTime::make(300, 1000));
    struct Case {
        const char* name;
        std::int64_t start, frames, notBefore;  // ms; notBefore < 0: none
        std::vector<Piece> expected;
    };
    const Case cases[] = {
        {"before every pause", 0, 50, -1, {{0, 0, 50}}},
        {"into a pause", 80, 40, -1, {{80, 80, 20}}},
        {"inside a pause", 110, 30, -1, {}},
        {"out of a pause", 140, 30, -1, {{100, 150, 20}}},
        {"across a whole pause", 90, 80, -1, {{90, 90, 10}, {100, 150, 20}}},
        {"into the open pause", 290, 40, -1, {{240, 290, 10}}},
        {"before the start", 20, 40, 50, {{50, 50, 10}}},
        {"wholly before the start", 0, 20, 50, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parts =
            plat::capture::writableAudio(countingBuffer(c.start, c.frames), spans,
                                         c.notBefore < 0 ? MediaTime::invalid() : MediaTime::make(c.notBefore, 1000));
        EXPECT_EQ(pieces(parts), c.expected);
    }
}

}  // namespace
