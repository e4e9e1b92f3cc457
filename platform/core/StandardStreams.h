#pragma once

#include "platform/core/UniqueFd.h"

#include <string>

namespace plat {

// Standard input's descriptor, for readers that take a descriptor.
inline constexpr int kStandardInputFd = 0;

// Keeps standard output for one writer alone, for a program whose standard output is a protocol
// stream: answers a private duplicate of descriptor 1 (closed on exec, so children never get
// it) and points descriptor 1 at standard error, so that whatever else prints (a library, a
// stray debug line) lands in the diagnostics. A write to a reader that went away fails with an
// error from then on instead of ending the process with SIGPIPE. Invalid (with the reason in
// error) when the descriptors cannot be set up.
UniqueFd moveStandardOutputAside(std::string& error);

}  // namespace plat
