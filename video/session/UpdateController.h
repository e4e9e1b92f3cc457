#pragma once

namespace tarvo::video {

// The update check that ends every process. checkForUpdate() runs on the main
// thread after the session; it ends the process at once or when the check is
// over.
class UpdateController {
public:
    virtual ~UpdateController();
    virtual void checkForUpdate() = 0;
};

// Stands in while no update check is built into this program: nothing is
// checked and the process ends.
class NoUpdateCheck final : public UpdateController {
public:
    void checkForUpdate() override;
};

}  // namespace tarvo::video
