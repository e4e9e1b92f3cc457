#pragma once

#include "menu/shell/HotKeyModel.h"

#include <cstdint>
#include <functional>

namespace tarvo::menu {

// The process-wide models the application delegate brings to life, in its fixed order, and holds
// for the life of the process. Each is what the delegate and the URL handler need of it.

// The reminder to finish signing up, armed once per launch.
class SignUpReminderModel {
public:
    virtual ~SignUpReminderModel() = default;
    // Runs `action` on the main thread when the reminder is due, if ever.
    virtual void setReminder(std::function<void()> action) = 0;
};

// The count of completed uploads the reminder reads.
class UploadCountModel {
public:
    virtual ~UploadCountModel() = default;
    // Missing or not an integer: 0.
    virtual std::int64_t count() const = 0;
    // One more completed upload.
    virtual void increment() = 0;
};

// Notes the time of the last completed capture.
class FirstWeekReminderModel {
public:
    virtual ~FirstWeekReminderModel() = default;
    virtual void saveLastCaptureDate() = 0;
};

}  // namespace tarvo::menu
