/*
 * Holds the out-of-line definition of the coordinator interface's virtual destructor.
 */
#include "video/shell/MasterController.h"

namespace tarvo::video {

MasterController::~MasterController() = default;

}  // namespace tarvo::video
