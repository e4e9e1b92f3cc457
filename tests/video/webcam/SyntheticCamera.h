/*
 * Stands in for camera hardware: a successful start() returns a Stream whose thread calls the
 * frame handler until the stream is destroyed or made to fail. The source and its streams meet in
 * one State, guarded by one mutex, and a single condition variable wakes held starts, tests
 * waiting for a start and streams pausing between frames; each waiter rechecks its own condition.
 * State has shared ownership, so a stream may outlive its source. Destroying a stream joins its
 * thread, so that must not be done from inside its own handlers.
 */
#pragma once

// A camera for tests: the same picture about 30 times a second from a thread of its own, with
// starts that can be held back (a slow camera), cameras that refuse to start, and a running
// camera that can be made to fail (unplugged). Counts what it was asked.
#include "platform/camera/CameraCapture.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSet>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvo::test {

// 320 × 180 (16:9): the left half red, the right half blue.
inline QImage twoColourFrame() {
    // A new QImage holds undefined pixels; the two rectangles, 160 + 160 wide, cover it
    // completely.
    QImage frame(320, 180, QImage::Format_RGB32);
    QPainter painter(&frame);
    painter.fillRect(0, 0, 160, 180, QColor(0xd0, 0x30, 0x30));
    painter.fillRect(160, 0, 160, 180, QColor(0x30, 0x50, 0xd0));
    return frame;
}

class SyntheticCameraSource final : public plat::camera::CameraSource {
public:
    // A camera sends a picture about every 33 ms, as a 30 fps camera does.
    static constexpr std::chrono::milliseconds kFrameInterval{33};

    explicit SyntheticCameraSource(QImage frame = twoColourFrame(),
                                   std::vector<plat::camera::CameraDevice> devices =
                                       {{"synthetic-0", "Synthetic Camera", "/dev/synthetic0"},
                                        {"synthetic-1", "Second Synthetic Camera", "/dev/synthetic1"}})
        : state_(std::make_shared<State>()), frame_(std::move(frame)), devices_(std::move(devices)) {}

    std::optional<plat::camera::CameraDevice> defaultDevice() override {
        if (devices_.empty()) return std::nullopt;
        return devices_.front();
    }

    StartResult start(const plat::camera::CameraDevice& device, FrameHandler onFrame, ErrorHandler onError) override {
        // Blocks the caller while starts are held. The request is counted before the wait, so
        // waitForStartsAsked() sees a held start, and a refusal is looked up after it, so refuse()
        // still takes effect during a hold. Refused starts do not enter running or started.
        std::unique_lock lock(state_->mutex);
        ++state_->startsAsked;
        state_->changed.notify_all();
        state_->changed.wait(lock, [&] { return !state_->holdStarts; });
        if (state_->refused.contains(device.uniqueID)) {
            return plat::camera::CameraError{plat::camera::CameraError::Kind::busy, QStringLiteral("refused")};
        }
        ++state_->running;
        state_->started.push_back(device.uniqueID);
        // Built with the mutex still held: the constructor reads the failure count, and the new
        // thread cannot send a picture until this function lets go.
        return std::make_unique<Stream>(state_, frame_, std::move(onFrame), std::move(onError));
    }

    // Starts wait until released.
    void holdStarts(bool hold) {
        const std::lock_guard lock(state_->mutex);
        state_->holdStarts = hold;
        state_->changed.notify_all();
    }
    // Waits until `count` starts were asked for (a held one included).
    void waitForStartsAsked(int count) {
        // Counts the starts since the source was made, not since this call.
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->startsAsked >= count; });
    }
    void refuse(const QString& uniqueID) {
        const std::lock_guard lock(state_->mutex);
        state_->refused.insert(uniqueID);
    }
    // Every running camera fails as an unplugged one does.
    void failRunning() {
        // Streams compare this counter with its value at their own start. One started at 0 fails
        // when it becomes 1, while one started afterwards remembers 1 and runs normally.
        const std::lock_guard lock(state_->mutex);
        ++state_->failures;
        state_->changed.notify_all();
    }
    int running() const {
        const std::lock_guard lock(state_->mutex);
        return state_->running;
    }
    std::vector<QString> started() const {
        const std::lock_guard lock(state_->mutex);
        return state_->started;
    }
    // Needs no lock, as the list is not changed after construction.
    const std::vector<plat::camera::CameraDevice>& devices() const { return devices_; }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        bool holdStarts = false;
        int startsAsked = 0;
        int running = 0;
        int failures = 0;
        QSet<QString> refused;
        std::vector<QString> started;
    };

    class Stream final : public plat::camera::CameraStream {
    public:
        // The failure count is read through the member state_, which is declared before
        // failuresAtStart_ and therefore already set; the parameter has been moved from by then.
        Stream(std::shared_ptr<State> state, QImage frame, FrameHandler onFrame, ErrorHandler onError)
            : state_(std::move(state)), failuresAtStart_(state_->failures) {
            thread_ = std::thread(
                [this, frame = std::move(frame), onFrame = std::move(onFrame), onError = std::move(onError)] {
                    std::unique_lock lock(state_->mutex);
                    while (!stopping_) {
                        if (state_->failures != failuresAtStart_) {
                            // The handlers are called without the mutex, so they may take their
                            // time or ask the source something. After onError the thread ends and
                            // sends no further picture.
                            lock.unlock();
                            onError({plat::camera::CameraError::Kind::gone, QStringLiteral("unplugged")});
                            return;
                        }
                        lock.unlock();
                        onFrame(frame);
                        lock.lock();
                        // The pause ends early on a stop or a failure; wake-ups meant for other
                        // waiters go back to waiting.
                        state_->changed.wait_for(lock, kFrameInterval,
                                                 [this] { return stopping_ || state_->failures != failuresAtStart_; });
                    }
                });
        }
        ~Stream() override {
            {
                const std::lock_guard lock(state_->mutex);
                stopping_ = true;
                state_->changed.notify_all();
            }
            // Joined outside the lock, because the thread needs the mutex to notice stopping_ and
            // leave. A failed stream also counts as running until it is destroyed here.
            thread_.join();
            const std::lock_guard lock(state_->mutex);
            --state_->running;
        }

    private:
        std::shared_ptr<State> state_;
        const int failuresAtStart_;
        bool stopping_ = false;  // guarded by state_->mutex
        std::thread thread_;
    };

    std::shared_ptr<State> state_;
    QImage frame_;
    std::vector<plat::camera::CameraDevice> devices_;
};

}  // namespace tarvo::test
