/*
 * Keeps the interface's destructor out of line, beside its vtable.
 */
#include "video/coordinator/RecordControllerDelegate.h"

namespace tarvo::video {

RecordControllerDelegate::~RecordControllerDelegate() = default;

}  // namespace tarvo::video
