#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace plat {

// The bytes an unprivileged writer can still put on the file system holding `folder`; none when
// it cannot be asked.
std::optional<std::int64_t> roomLeftIn(const QString& folder);

// Room held back for a file being written, so that it can still be finished once the disk is
// full: blocks allocated to the file past its end, its size unchanged. Writes into them take no
// room from the file system, so nothing else written there meanwhile (another file of the same
// recording) can take them. Borrows the file's descriptor, which must outlive the reserve.
class RoomReserve {
public:
    RoomReserve() = default;
    explicit RoomReserve(int fd) : fd_(fd) {}

    // Whether blocks can be allocated ahead for this file at all.
    bool isAvailable() const { return fd_ >= 0 && available_; }
    // Where the blocks allocated ahead end, as an offset into the file.
    std::int64_t end() const { return end_; }

    enum class Growth { grown, noRoom, unavailable };
    // Allocates the file's blocks up to offset `end`. noRoom: the file system has no room for it
    // (what was held stays held); unavailable: the file system cannot allocate ahead.
    Growth growTo(std::int64_t end);
    // Gives the blocks past the file's end back to the file system; the reserve holds nothing more.
    void release();

private:
    int fd_ = -1;
    bool available_ = true;
    std::int64_t end_ = 0;
};

}  // namespace plat
