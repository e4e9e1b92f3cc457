/*
 * Ends the process through plat::terminate(0) where no update check is built in, after logging
 * that nothing was checked.
 */
#include "video/session/UpdateController.h"

#include "platform/core/Logger.h"
#include "platform/core/Termination.h"

namespace tarvo::video {

UpdateController::~UpdateController() = default;

void NoUpdateCheck::checkForUpdate() {
    plat::Logger::forCategory(QStringLiteral("UpdateController")).info(QStringLiteral("No update check in this build"));
    plat::terminate(0);
}

}  // namespace tarvo::video
