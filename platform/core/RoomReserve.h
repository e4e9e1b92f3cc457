#pragma once

#include "platform/core/UniqueFd.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace plat {

// The bytes an unprivileged writer can still put on the file system holding `folder`; none when
// it cannot be asked.
std::optional<std::int64_t> roomLeftIn(const QString& folder);

// Room held back on a file system, so that a file being written can still be finished once the
// disk is full: an unnamed file in a folder of that file system, allocated up front. It never
// shows in the folder, and its blocks go back to the file system when it is released or its
// holder ends (a crash included).
class RoomReserve {
public:
    RoomReserve() = default;
    // An empty reserve on the file system of `folder`; one that holds nothing (isValid() false)
    // when no unnamed file can be made there.
    explicit RoomReserve(const QString& folder);

    bool isValid() const { return fd_.isValid(); }
    std::int64_t bytes() const { return bytes_; }

    enum class Growth { grown, noRoom, unavailable };
    // Takes the reserve to at least `bytes`. noRoom: the file system has no room for it (the
    // reserve keeps what it held); unavailable: the reserve cannot be allocated there at all.
    Growth growTo(std::int64_t bytes);
    // Gives every byte back to the file system; the reserve is empty and holds nothing more.
    void release();

private:
    UniqueFd fd_;
    std::int64_t bytes_ = 0;
};

}  // namespace plat
