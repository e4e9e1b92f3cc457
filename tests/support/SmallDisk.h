#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo::test {

// A small file system of the test program's own, to fill up: a tmpfs mounted in a mount namespace
// private to the process (as root; otherwise inside a user namespace of the process's own, in
// which the user is root), gone with the process. The program's main makes it before anything
// else: a namespace holds only for the threads started after it, and a user namespace can only be
// entered while the process has one thread.
void makeSmallDisk(std::int64_t bytes);

// The folder the small disk is mounted on; none when it could not be made, and then why.
std::optional<QString> smallDisk();
QString smallDiskUnavailableReason();

// The bytes free for us on the file system holding `folder`.
std::int64_t freeBytes(const QString& folder);
// Takes the room of the file system holding `folder` with a file there, leaving `leftBytes` free
// at most; false when the file could not be made or the disk could not be filled.
bool fillDisk(const QString& folder, std::int64_t leftBytes = 0);

}  // namespace tarvo::test
