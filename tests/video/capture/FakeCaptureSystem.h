/*
 * Stands in for the platform's capture system, stream and clock, so that a test can play the
 * outside world to the recording engine. The test sets content and errors on the fake system;
 * makeStream() copies the errors into a new fake stream, hands that to the engine and remembers a
 * pointer to it. Through lastStream() the test then delivers buffers, which reach the engine's
 * handlers on the engine's own queues, or reports a failure. What the engine tells its delegate is
 * collected as a list of reports to check at the end.
 */
#pragma once

#include "platform/capture/Stream.h"
#include "tests/support/Wait.h"
#include "video/capture/AssetWriter.h"
#include "video/capture/ScreenRecorderType.h"

#include <QStringList>

#include <atomic>
#include <mutex>
#include <vector>

namespace tarvo::test {

// A stream that records what the engine asks of it and hands out buffers the test gives it, on
// the queues the engine named, as the real stream does.
class FakeStream final : public plat::capture::Stream {
public:
    // The queue is borrowed from the caller of addStreamOutput() and must live as long as buffers
    // may be delivered to it.
    struct Output {
        plat::capture::StreamOutputType type;
        plat::SerialQueue* queue;
        plat::capture::StreamOutputHandler handler;
    };

    std::optional<plat::capture::StreamError> addStreamOutput(plat::capture::StreamOutputType type,
                                                              plat::SerialQueue& queue,
                                                              plat::capture::StreamOutputHandler handler) override {
        std::lock_guard lock(mutex);
        // A refused output is not stored, so a later deliver() for that type returns false. Other
        // types are still accepted.
        if (failAddingOutput && *failAddingOutput == type)
            return plat::capture::StreamError{QStringLiteral("output refused")};
        outputs.push_back({type, &queue, std::move(handler)});
        return std::nullopt;
    }
    std::optional<plat::capture::StreamError> startCapture() override {
        std::lock_guard lock(mutex);
        // Counted before the error check, so refused starts count too, while `running` turns true
        // only on success.
        ++startAttempts;
        if (startError) return plat::capture::StreamError{*startError};
        running = true;
        return std::nullopt;
    }
    std::optional<plat::capture::StreamError> stopCapture() override {
        std::lock_guard lock(mutex);
        ++stopCount;
        // The stream counts as stopped even when stopError makes the call report a failure.
        running = false;
        if (stopError) return plat::capture::StreamError{*stopError};
        return std::nullopt;
    }
    void updateConfiguration(const plat::capture::StreamConfiguration& configuration) override {
        std::lock_guard lock(mutex);
        // Changes are only appended here; `configuration` keeps the value the stream was made
        // with, so a test can compare the two.
        updates.push_back(configuration);
    }

    // Hands `buffer` to the output of `type` on its queue; false when there is no such output.
    bool deliver(plat::capture::StreamOutputType type, const plat::SampleBuffer& buffer) {
        // Delivery does not look at `running`, so a test can also send a buffer before the start
        // or after the stop. Only the first output of the type receives it.
        std::lock_guard lock(mutex);
        for (const auto& output : outputs) {
            if (output.type != type) continue;
            // The job holds its own copies of the handler and the buffer and does not touch the
            // stream, so it can still run after the stream is gone.
            output.queue->async([handler = output.handler, buffer, type] { handler(buffer, type); });
            return true;
        }
        return false;
    }
    // Runs the handler directly on the calling thread and without taking the mutex. A handler that
    // calls stopCapture() in response would otherwise lock the same std::mutex twice. `running`
    // and stopCount stay as they were.
    void failWithError(const QString& message) { stopHandler(plat::capture::StreamError{message}); }

    // Guards the lists, the counters and the flags against the engine's threads. A test that reads
    // `outputs` or `updates` while the engine may still call in has to hold it too; startAttempts
    // is atomic and can be polled without it.
    std::mutex mutex;
    std::vector<Output> outputs;
    std::vector<plat::capture::StreamConfiguration> updates;
    std::optional<plat::capture::StreamOutputType> failAddingOutput;
    std::optional<QString> startError;
    std::optional<QString> stopError;
    std::atomic<int> startAttempts = 0;
    int stopCount = 0;
    bool running = false;
    plat::capture::ContentFilter filter;
    plat::capture::StreamConfiguration configuration;
    plat::capture::StreamStopHandler stopHandler;
};

class FakeCaptureSystem final : public plat::capture::CaptureSystem {
public:
    std::variant<plat::capture::ShareableContent, plat::capture::StreamError> fetchShareableContent(
        bool excludingDesktopWindows, bool onScreenWindowsOnly) override {
        std::lock_guard lock(mutex);
        // Stored before the error check, so the arguments of a failed fetch can be checked as
        // well.
        fetchArguments = {excludingDesktopWindows, onScreenWindowsOnly};
        if (fetchError) return plat::capture::StreamError{*fetchError};
        return content;
    }
    std::unique_ptr<plat::capture::Stream> makeStream(const plat::capture::ContentFilter& filter,
                                                      const plat::capture::StreamConfiguration& configuration,
                                                      plat::capture::StreamStopHandler onStopWithError) override {
        auto stream = std::make_unique<FakeStream>();
        std::lock_guard lock(mutex);
        stream->filter = filter;
        stream->configuration = configuration;
        stream->stopHandler = std::move(onStopWithError);
        // The errors are copied when the stream is made. Setting them on the system later affects
        // only streams made after that; for an existing one, set the field on the stream itself.
        stream->failAddingOutput = failAddingOutput;
        stream->startError = startError;
        stream->stopError = stopError;
        streams.push_back(stream.get());
        return stream;
    }
    // Null until the engine has made a stream. The pointer is good only while the engine keeps
    // that stream, because entries are not taken out when a stream is destroyed.
    FakeStream* lastStream() {
        std::lock_guard lock(mutex);
        return streams.empty() ? nullptr : streams.back();
    }

    std::mutex mutex;
    plat::capture::ShareableContent content;
    std::optional<QString> fetchError;
    std::optional<plat::capture::StreamOutputType> failAddingOutput;
    std::optional<QString> startError;
    std::optional<QString> stopError;
    std::pair<bool, bool> fetchArguments;
    std::vector<FakeStream*> streams;  // owned by the engine
};

// Time stands still until a test calls set(), which makes durations exact. set(1.5) stores
// 1,500,000,000 ns; fractions of a nanosecond are cut off. The value is atomic, so the engine may
// read it from another thread.
class FakeClock final : public plat::Clock {
public:
    plat::MediaTime now() const override { return plat::MediaTime::make(nanoseconds.load(), 1'000'000'000); }
    void set(double seconds) { nanoseconds = static_cast<std::int64_t>(seconds * 1e9); }
    std::atomic<std::int64_t> nanoseconds = 0;
};

// Records the engine's reports; `withErrorReport` decides whether it offers the optional one.
class RecordingDelegate final : public video::ScreenRecorderDelegate {
public:
    // An empty `error` marks a normal finish, which lets one list keep both kinds of ending in the
    // order they came.
    struct Report {
        std::optional<QString> error;
        std::optional<QString> video, mic, system;
    };
    explicit RecordingDelegate(bool withErrorReport = true) : withErrorReport_(withErrorReport) {}
    void didStartRecording() override { ++starts; }
    void didFinishRecording(const std::optional<QString>& video, const std::optional<QString>& mic,
                            const std::optional<QString>& system) override {
        reports.push_back({std::nullopt, video, mic, system});
    }
    // With false the delegate says it does not offer the error report, so a test can check what
    // the engine does for such a delegate.
    bool implementsStopWithError() const override { return withErrorReport_; }
    void didStopRecordingWithError(const QString& error, const std::optional<QString>& video,
                                   const std::optional<QString>& mic, const std::optional<QString>& system) override {
        reports.push_back({error, video, mic, system});
    }
    // Neither this counter nor the list has a lock; read them when no callback can be running.
    int starts = 0;
    std::vector<Report> reports;

private:
    bool withErrorReport_;
};

// The writers take media in real time and drop what finds their queue full; the tests hand a
// buffer over only when its writer has room, so every buffer counts. False when it never had.
[[nodiscard]] inline bool waitForRoom(const video::AssetWriter& writer) {
    // The answer holds for the next buffer only, so call this before each append and not once per
    // recording.
    return waitUntil([&] { return writer.isReadyForMoreMediaData(); });
}

}  // namespace tarvo::test
