/*
 * Runs X11CaptureSystem against live X servers and checks what it lists, what its streams deliver
 * and how they end. Two tests use the server named by DISPLAY; the last starts a private one so
 * that it can take it away during a capture. A stream is made from a display id and a small
 * configuration, then started, in one test with a probe per output that supplies both queue and
 * handler. Results arrive on other threads, so the tests poll atomic counters, or watch that they
 * stay put.
 */
#include "platform/capture/X11CaptureSystem.h"

#include "platform/x11/Displays.h"
#include "tests/platform/x11/XServerFixture.h"
#include "tests/support/Wait.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>

using plat::capture::StreamConfiguration;
using plat::capture::StreamError;
using plat::capture::StreamOutputType;
using plat::capture::X11CaptureSystem;
using tarvo::test::expectNothingWithin;
using tarvo::test::waitUntil;

namespace {

// This suite's windows must exist on the harness's X server (set before main creates the application).
const bool kOnTheXServer = [] {
    // Without DISPLAY the platform choice is left alone; the constant becomes true either way.
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}();

const QString kOwnBundle = QStringLiteral("com.tarvo.gif.capture-test");

// Counts what reaches one output and whether it arrived on the queue it was added with.
struct OutputProbe {
    explicit OutputProbe(const QString& label) : queue(label) {}
    // The handler keeps a pointer to this probe, so the probe must stay in place until deliveries
    // have ended.
    plat::capture::StreamOutputHandler handler(StreamOutputType expected) {
        return [this, expected](const plat::SampleBuffer& buffer, StreamOutputType type) {
            // A misrouted buffer still counts as delivered, so a wait on count passes and the
            // fault shows in misrouted.
            if (type != expected || !queue.isCurrentThread() || !buffer.isValid()) ++misrouted;
            ++count;
        };
    }
    plat::SerialQueue queue;
    std::atomic<int> count = 0;
    std::atomic<int> misrouted = 0;
};

// Source and output are both 160 × 120, so nothing is scaled. The area ends at (170, 130), inside
// the private server's 320 × 240 screen.
StreamConfiguration smallArea() {
    StreamConfiguration configuration;
    configuration.sourceRect = QRectF(10, 10, 160, 120);
    configuration.width = 160;
    configuration.height = 120;
    configuration.minimumFrameInterval = plat::MediaTime::make(1, 30);
    return configuration;
}

TEST(X11CaptureSystem, ListsTheDisplaysAndAttributesOnlyThisProcessesWindows) {
    ASSERT_TRUE(kOnTheXServer);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Capture façade probe"));
    window.setGeometry(40, 40, 120, 80);
    window.show();
    X11CaptureSystem system(kOwnBundle);
    // Each call fetches afresh, because a window just shown may not be on the server yet. A failed
    // fetch counts as not found, so the caller's wait tries again.
    const auto findOwn = [&]() -> std::optional<plat::capture::ShareableWindow> {
        auto fetched = system.fetchShareableContent(false, true);
        if (!std::holds_alternative<plat::capture::ShareableContent>(fetched)) return std::nullopt;
        for (const auto& candidate : std::get<plat::capture::ShareableContent>(fetched).windows) {
            if (candidate.title == window.windowTitle()) return candidate;
        }
        return std::nullopt;
    };
    std::optional<plat::capture::ShareableWindow> own;
    ASSERT_TRUE(waitUntil([&] { return (own = findOwn()).has_value(); }));
    EXPECT_EQ(own->owningBundleIdentifier, kOwnBundle);

    auto content = std::get<plat::capture::ShareableContent>(system.fetchShareableContent(false, true));
    const auto displays = plat::x11::displays();
    ASSERT_EQ(content.displays.size(), displays.size());
    EXPECT_EQ(content.displays.front().displayID, displays.front().id);
    EXPECT_EQ(content.displays.front().frame, displays.front().frame);
}

TEST(X11CaptureSystem, StreamsDeliverOnTheirQueuesStartTheMicrophoneWhenAskedAndStopCleanly) {
    X11CaptureSystem system(kOwnBundle);
    const auto displays = plat::x11::displays();
    ASSERT_FALSE(displays.empty());
    // An id that no display has must give a null stream.
    EXPECT_EQ(system.makeStream({displays.front().id + 1000, {}}, smallArea(), {}), nullptr);

    StreamConfiguration configuration = smallArea();
    configuration.capturesAudio = true;
    configuration.excludesCurrentProcessAudio = true;
    auto stream = system.makeStream({displays.front().id, {}}, configuration, {});
    ASSERT_NE(stream, nullptr);
    OutputProbe screen(QStringLiteral("video")), audio(QStringLiteral("system")), microphone(QStringLiteral("mic"));
    // addStreamOutput returns something true only on failure, hence ASSERT_FALSE for the three
    // that must succeed.
    ASSERT_FALSE(stream->addStreamOutput(StreamOutputType::audio, audio.queue, audio.handler(StreamOutputType::audio)));
    ASSERT_FALSE(
        stream->addStreamOutput(StreamOutputType::screen, screen.queue, screen.handler(StreamOutputType::screen)));
    ASSERT_FALSE(stream->addStreamOutput(StreamOutputType::microphone, microphone.queue,
                                         microphone.handler(StreamOutputType::microphone)));
    // A second output of a type already added is refused.
    EXPECT_TRUE(
        stream->addStreamOutput(StreamOutputType::screen, screen.queue, screen.handler(StreamOutputType::screen)));

    ASSERT_FALSE(stream->startCapture());
    EXPECT_TRUE(waitUntil([&] { return screen.count > 3 && audio.count > 3; }));
    EXPECT_EQ(microphone.count, 0);  // not captured until the configuration asks for it

    // The microphone output has been attached since before the start, so this update to the
    // running stream is all that sets it going.
    configuration.captureMicrophone = true;
    configuration.microphoneCaptureDeviceID = QStringLiteral("tarvo_sine_880");
    stream->updateConfiguration(configuration);
    EXPECT_TRUE(waitUntil([&] { return microphone.count > 3; }));

    EXPECT_FALSE(stream->stopCapture());
    // The stop joined the capture threads: what they queued before it is all there will be.
    for (auto* probe : {&screen, &audio, &microphone}) probe->queue.sync([] {});
    // Taken only after the queues are drained; otherwise a buffer still waiting would raise a
    // count later and look like a running thread.
    const int frames = screen.count, buffers = audio.count + microphone.count;
    // The grabber ticks every 33 ms and the sound comes every 20 ms: a thread left running would
    // queue more within the window.
    EXPECT_TRUE(
        expectNothingWithin([&] { return screen.count != frames || audio.count + microphone.count != buffers; }));
    EXPECT_EQ(screen.misrouted + audio.misrouted + microphone.misrouted, 0);
    EXPECT_FALSE(stream->stopCapture());  // a second stop is harmless
}

TEST(X11CaptureSystem, AStreamWhoseXServerGoesAwayStopsWithOneError) {
    tarvo::test::x11::PrivateXServer server(QStringLiteral("320x240x24"));
    ASSERT_FALSE(server.display().isEmpty());
    X11CaptureSystem system(kOwnBundle, server.display());
    const auto displays = plat::x11::displays(server.display());
    ASSERT_FALSE(displays.empty());
    // Declared before the stream, whose error handler refers to it, so it is destroyed after the
    // stream.
    std::atomic<int> errors = 0;
    auto stream = system.makeStream({displays.front().id, {}}, smallArea(), [&](const StreamError&) { ++errors; });
    ASSERT_NE(stream, nullptr);
    ASSERT_FALSE(stream->startCapture());
    server.stop();
    EXPECT_TRUE(waitUntil([&] { return errors > 0; }));
    // A grabber that kept running would fail again at its next tick, 33 ms later.
    EXPECT_TRUE(expectNothingWithin([&] { return errors != 1; }));
    // The result is ignored: the stream has already failed, and either answer will do.
    stream->stopCapture();
}

}  // namespace
