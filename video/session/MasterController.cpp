/*
 * Defines the controller's destructor out of line, with the default behaviour.
 */
#include "video/session/MasterController.h"

namespace tarvo::video {

MasterController::~MasterController() = default;

}  // namespace tarvo::video
