/*
 * Records the first X display with one of two engines inside an event loop, and reports through
 * printed lines and the returned status. The engine's start callback sets off a chain of
 * single-shot timers that pause, resume and at last stop it; its end callback prints the movie's
 * path, sets the status and quits the loop. These callbacks share the locals of
 * recordWithOurEngine by reference, so they may run only while that function is active.
 */
#include "OurRecorder.h"

#include "platform/capture/X11CaptureSystem.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/x11/Displays.h"
#include "video/capture/ScreenCapture.h"
#include "video/capture/ScreenRecorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace bench {

namespace {

const QString kBundleIdentifier = QStringLiteral("com.tarvo.gif.bench");

// Folds the engine's two ways of ending into one `ended` call, where an empty error means success.
// Both functions must be set before recording starts, because calling an empty std::function
// throws.
class Delegate final : public tarvo::video::ScreenRecorderDelegate {
public:
    std::function<void()> started;
    std::function<void(const std::optional<QString>&, const QString&)> ended;

    void didStartRecording() override { started(); }
    void didFinishRecording(const std::optional<QString>& video, const std::optional<QString>& microphone,
                            const std::optional<QString>& system) override {
        printSoundTracks(microphone, system);
        ended(video, {});
    }
    bool implementsStopWithError() const override { return true; }
    void didStopRecordingWithError(const QString& error, const std::optional<QString>& video,
                                   const std::optional<QString>& microphone,
                                   const std::optional<QString>& system) override {
        printSoundTracks(microphone, system);
        ended(video, error);
    }

private:
    static void printSoundTracks(const std::optional<QString>& microphone, const std::optional<QString>& system) {
        if (microphone) std::printf("microphone %s\n", qPrintable(*microphone));
        if (system) std::printf("system %s\n", qPrintable(*system));
    }
};

// Nobody is there to answer: the alert's text goes to the log and the engine carries on.
class LoggedAlerts final : public plat::AlertPresenter {
public:
    int present(const plat::AlertRequest& request) override {
        std::fprintf(stderr, "alert: %s %s\n", qPrintable(request.messageText), qPrintable(request.informativeText));
        return 0;
    }
};

}  // namespace

int recordWithOurEngine(Engine kind, const QString& outputDirectory, const RecordingScript& script, int framesPerSecond,
                        bool audio) {
    // QCoreApplication keeps references to argc and argv, so they are declared before it and
    // outlive it.
    int argc = 1;
    char name[] = "tarvo-capture-bench";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const auto displays = plat::x11::displays();
    if (displays.empty()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const auto& display = displays.front();

    // Stands for failure until `ended` reports a movie without an error.
    int status = 1;
    // The engine gets a raw pointer to this delegate. Declared earlier, it is destroyed after the
    // engine.
    Delegate delegate;
    std::unique_ptr<tarvo::video::ScreenRecorderType> engine;
    std::function<void()> waitUntilIdle;
    if (kind == Engine::stream) {
        tarvo::video::ScreenCapture::Dependencies dependencies;
        dependencies.captureSystem = std::make_shared<plat::capture::X11CaptureSystem>(kBundleIdentifier);
        dependencies.alertPresenter = std::make_shared<LoggedAlerts>();
        dependencies.isMicrophoneAuthorized = [audio] { return audio; };
        dependencies.maxFrameRate = [framesPerSecond] { return framesPerSecond; };
        dependencies.outputDirectory = outputDirectory;
        dependencies.ownBundleIdentifier = kBundleIdentifier;
        auto stream = std::make_unique<tarvo::video::ScreenCapture>(&delegate, dependencies);
        // The raw pointer stays good after the move below: moving a unique_ptr hands over
        // ownership but leaves the recorder at its address. It is taken here, while the concrete
        // type is still known.
        waitUntilIdle = [recorder = stream.get()] { recorder->waitUntilIdle(); };
        engine = std::move(stream);
    } else {
        tarvo::video::ScreenRecorder::Dependencies dependencies;
        dependencies.isMicrophoneAuthorized = [audio] { return audio; };
        dependencies.outputDirectory = outputDirectory;
        auto session = std::make_unique<tarvo::video::ScreenRecorder>(&delegate, dependencies);
        waitUntilIdle = [recorder = session.get()] { recorder->waitUntilIdle(); };
        engine = std::move(session);
    }
    if (!script.microphone.isEmpty()) {
        engine->setSelectedMicrophone(plat::audio::Microphone{script.microphone, script.microphone, false});
    }
    // From the stop to the finished file: what the user waits for before the upload can begin.
    QElapsedTimer sinceStop;
    // Pauses don't count as recorded time: 60 seconds with 2 pauses give 60 * 1000 / 3 = 20000 ms
    // for each of the 3 spans. The cast drops fractions of a millisecond.
    const int spanMs = static_cast<int>(script.seconds * 1000 / (script.pauses + 1));
    const int pauseMs = static_cast<int>(script.pauseSeconds * 1000);
    // One span recorded, then a pause and the next span, until the last span ends in the stop.
    // Precise timers: a coarse one may end a minute's recording 5 % early, and ffmpeg's `-t` is
    // exact.
    std::function<void(int)> recordSpan = [&](int span) {
        QTimer::singleShot(spanMs, Qt::PreciseTimer, [&, span] {
            if (span == script.pauses) {
                sinceStop.start();
                engine->stopRecording();
                return;
            }
            engine->pauseRecording();
            // The next span is timed from the resume, so a late pause timer lengthens the pause
            // and not the recorded part.
            QTimer::singleShot(pauseMs, Qt::PreciseTimer, [&, span] {
                engine->resumeRecording();
                recordSpan(span + 1);
            });
        });
    };
    // The first span is counted from the engine's own report of its start, so the time it needs to
    // get going isn't taken from the recording.
    delegate.started = [&] { recordSpan(0); };
    delegate.ended = [&](const std::optional<QString>& video, const QString& error) {
        if (!error.isEmpty()) std::fprintf(stderr, "recording failed: %s\n", qPrintable(error));
        if (video) std::printf("video %s\n", qPrintable(*video));
        // The timer is valid only once the script has asked for the stop; a recording that ends
        // earlier prints no stop time.
        if (sinceStop.isValid())
            std::printf("stop-to-file %.3f\n", static_cast<double>(sinceStop.nsecsElapsed()) / 1e9);
        // A path that comes with an error is still printed above, but the run counts as failed.
        status = video && error.isEmpty() ? 0 : 1;
        app.quit();
    };
    // A start that never reports would otherwise hang the benchmark.
    const double scriptSeconds = script.seconds + script.pauses * script.pauseSeconds;
    // The limit is the script's whole length, pauses included, plus a minute for starting and
    // finishing: 60 seconds with 2 pauses of 5 give 70000 + 60000 = 130000 ms. The code passed to
    // exit only ends exec(), whose result is ignored; the caller gets `status`.
    QTimer::singleShot(static_cast<int>(scriptSeconds * 1000) + 60'000, &app, [&] {
        std::fprintf(stderr, "the recording did not finish in time\n");
        app.exit(1);
    });
    // Both engines take the area with the origin at the display's bottom-left corner.
    engine->startRecording(nullptr, display.id, QRectF(0, 0, display.frame.width(), display.frame.height()), QString(),
                           audio, audio);
    app.exec();
    // Waits for the engine while the delegate, its callbacks and the locals they refer to still
    // exist; returning first would start tearing them down.
    waitUntilIdle();
    return status;
}

}  // namespace bench
