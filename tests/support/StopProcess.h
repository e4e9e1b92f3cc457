#pragma once

#include <QProcess>

#include <chrono>

namespace tarvo::test {

// How long a program the tests started may take to end after TERM before KILL follows. Every one
// of them (Xvfb, dbus-daemon, the fakes, the scene, the upload service, our own programs) ends
// within milliseconds of TERM; one still running after five seconds is stuck.
inline constexpr std::chrono::milliseconds kStopTimeout{5'000};

// Ends a child the way it cleans up after itself (TERM, so a server removes its lock file and
// socket) and, if it is still running after `timeout`, with KILL; returns once it has ended.
// Does nothing to a child that is not running.
void stopProcess(QProcess& process, std::chrono::milliseconds timeout = kStopTimeout);

}  // namespace tarvo::test
