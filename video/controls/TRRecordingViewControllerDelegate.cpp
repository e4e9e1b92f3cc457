/*
 * Defines the delegate interface's virtual destructor out of line, giving its vtable one home.
 */
#include "video/controls/TRRecordingViewControllerDelegate.h"

namespace tarvo::video {

TRRecordingViewControllerDelegate::~TRRecordingViewControllerDelegate() = default;

}  // namespace tarvo::video
