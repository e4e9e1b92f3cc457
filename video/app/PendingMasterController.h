#pragma once

#include "video/session/MasterController.h"

#include <QString>

namespace tarvo::video {

// The session coordinator of this build, until the selection, recording and
// upload are built into the program: every session says so and ends at once,
// so the process goes on to its post tasks instead of waiting for good.
class PendingMasterController final : public MasterController {
public:
    void startStillCapture() override;
    void startVideoCapture(SelectionMode mode) override;
    void startWholeDisplayRecording(std::optional<std::int64_t> displayNumber) override;
    void tearDownSession() override;

private:
    void endSession(const QString& what);
};

}  // namespace tarvo::video
