#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tarvo::video {

// How the selection overlays start (raw values as Tarvo Menu's targets map to them).
enum class SelectionMode : int { crop = 0, window = 1, studio = 2 };

// The coordinator of one recording session, on the main thread. The record
// task starts it one way and tears it down when the session has ended.
class MasterController {
public:
    virtual ~MasterController();

    virtual void startStillCapture() = 0;
    virtual void startVideoCapture(SelectionMode mode) = 0;
    // A 1-based screen number; none or out of range records the main screen.
    virtual void startWholeDisplayRecording(std::optional<std::int64_t> displayNumber) = 0;
    virtual void tearDownSession() = 0;
};

// Makes the coordinator of a new record task (on the main thread).
using MasterControllerFactory = std::function<std::shared_ptr<MasterController>()>;

}  // namespace tarvo::video
