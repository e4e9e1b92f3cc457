#pragma once

#include <memory>
#include <typeindex>
#include <typeinfo>

namespace tarvo::video {

// One piece of work of the process: the pre tasks, the session, the post tasks.
class AppTask {
public:
    virtual ~AppTask();
    // A single-use task is accepted only when no task was queued before.
    virtual bool isSingleUseOnly() const = 0;
    // Does the work on the calling thread and returns when it is done.
    virtual void run() = 0;
};

using AppTaskPtr = std::shared_ptr<AppTask>;

// Where the URL handler offers its tasks: the app task queue, or a double in tests.
class TaskQueue {
public:
    virtual ~TaskQueue();
    virtual void add(AppTaskPtr task) = 0;
    // Removes the pre tasks whose class is exactly `type` (subclasses stay).
    virtual void remove(std::type_index type) = 0;

    template <typename Task>
    void remove() {
        remove(std::type_index(typeid(Task)));
    }
};

}  // namespace tarvo::video
