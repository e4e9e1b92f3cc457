#pragma once

// Doubles of the session's collaborators, shared by the session tests.
#include "platform/core/MainThread.h"
#include "platform/core/NotificationCenter.h"
#include "tests/support/ScriptedAlerts.h"
#include "video/shell/AppTask.h"
#include "video/shell/MasterController.h"
#include "video/shell/RecordTask.h"
#include "video/shell/Workspace.h"

#include <any>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::test {

// Records what happened, in order, from any thread.
class EventLog {
public:
    void add(std::string event) {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> events() const {
        const std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

// A task that logs its name and the thread it ran on, and can block until released.
class LoggingTask : public video::AppTask {
public:
    LoggingTask(EventLog& log, std::string name, bool singleUse = false)
        : log_(log), name_(std::move(name)), singleUse_(singleUse) {}
    bool isSingleUseOnly() const override { return singleUse_; }
    void run() override {
        thread = std::this_thread::get_id();
        log_.add(name_);
        if (block) {
            block();
        }
        ++runs;
    }

    std::function<void()> block;
    std::atomic<int> runs{0};
    std::thread::id thread;

private:
    EventLog& log_;
    std::string name_;
    bool singleUse_;
};

// A subclass, to show that removal matches the exact class only.
class DerivedLoggingTask final : public LoggingTask {
public:
    using LoggingTask::LoggingTask;
};

// A queue that keeps what it was offered.
class RecordingQueue : public video::TaskQueue {
public:
    void add(video::AppTaskPtr task) override { added.push_back(std::move(task)); }
    void remove(std::type_index type) override { removed.push_back(type); }
    std::vector<video::AppTaskPtr> added;
    std::vector<std::type_index> removed;
};

class FakeMasterController : public video::MasterController {
public:
    explicit FakeMasterController(EventLog& log) : log_(log) {}
    void startStillCapture() override { log_.add("still"); }
    // Every start is made on the main thread; a start elsewhere shows in the log.
    void startVideoCapture(video::SelectionMode mode) override { log_.add("video " + std::to_string(int(mode))); }
    void startWholeDisplayRecording(std::optional<std::int64_t> number) override {
        log_.add("display " + (number ? std::to_string(*number) : std::string("main")));
    }
    void tearDownSession() override { log_.add(plat::isMainThread() ? "teardown" : "teardown off the main thread"); }

private:
    EventLog& log_;
};

// A desktop whose front application the test sets; activation may move it.
class FakeWorkspace : public video::Workspace {
public:
    std::optional<video::RunningApplication> frontmostApplication() override {
        ++frontmostReads;
        return front;
    }
    bool activate(const video::RunningApplication& application) override {
        activations.push_back(application);
        if (activationMovesFront) {
            front = application;
        }
        return true;
    }
    bool isThisApplication(const video::RunningApplication& application) override { return application == self; }
    bool isThisApplicationActive() override { return thisActive; }
    void activateThisApplication() override {
        ++thisActivations;
        front = self;
    }

    video::RunningApplication self{1, 100};
    std::optional<video::RunningApplication> front;
    bool activationMovesFront = true;
    bool thisActive = false;
    std::vector<video::RunningApplication> activations;
    int thisActivations = 0;
    int frontmostReads = 0;
};

// The session-end notifications posted while it lives: each one's object, from any thread.
class SessionEnds {
public:
    SessionEnds()
        : token_(plat::NotificationCenter::defaultCenter().addObserver(
              video::RecordTask::allowTerminateMainTaskNotification, [this](const std::any& object) {
                  const std::lock_guard lock(mutex_);
                  objects_.push_back(object);
              })) {}

    std::size_t count() const {
        const std::lock_guard lock(mutex_);
        return objects_.size();
    }
    // Whether the posts so far carried exactly these objects (nullptr: none).
    template <typename T>
    bool postedBy(const std::vector<T*>& expected) const {
        const std::lock_guard lock(mutex_);
        if (objects_.size() != expected.size()) return false;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (expected[i] == nullptr) {
                if (objects_[i].has_value()) return false;
            } else if (const auto* object = std::any_cast<T*>(&objects_[i]); !object || *object != expected[i]) {
                return false;
            }
        }
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::any> objects_;
    plat::ObserverToken token_;
};

}  // namespace tarvo::test
