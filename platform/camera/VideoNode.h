#pragma once

// Opening V4L2 nodes safely, shared by the device list and the capture (internal to
// platform/camera).

#include "platform/core/UniqueFd.h"

#include <QString>

#include <optional>

namespace plat::camera::detail {

// Opens `path` when it is a character device of the video4linux major, non-blocking (so a driver
// that is busy cannot hold us up) and checks that what was opened is still that device; anything
// else (a file, a pipe, a link to another device) is never opened. Sets errno and answers an
// invalid descriptor otherwise (ENODEV for a node that is no video node).
UniqueFd openVideoNode(const QString& path, int accessMode);

// ioctl() repeated while a signal interrupts it.
int ioctlRetrying(int fd, unsigned long request, void* argument);

}  // namespace plat::camera::detail
