#pragma once

#include <chrono>

namespace plat::audio {

// What the sound server says about recording: whether it can be reached and
// offers a source that is not the monitor of a sink (a microphone).
enum class SourceAvailability {
    available,     // the server answers and has at least one microphone
    noMicrophone,  // the server answers, but every source is a monitor
    unreachable,   // no server, or it refused the connection
};

// Asks the default server (blocking, at most `timeout`). Never spawns a server.
SourceAvailability probeMicrophones(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

}  // namespace plat::audio
