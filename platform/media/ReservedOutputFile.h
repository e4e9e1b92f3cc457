#pragma once

// Internal to platform/media: the file a MediaFileWriter writes, with room held back for its end.

#include "platform/core/RoomReserve.h"
#include "platform/core/UniqueFd.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

struct AVFormatContext;
struct AVIOContext;

namespace plat::libav {

// A file written through a descriptor of our own, with room held back past its end large enough to
// end it: what the muxer still holds in its buffer and the index it writes last (the movie's
// sample tables, which grow with every packet). Before each write the reserve grows to cover the
// write and the end after it. When the disk fills, the reserve cannot grow: from then on the file
// counts as out of room, and its writer should take no more media; what it still writes, and the
// file's end, go into the blocks held back, which no other file's writes can take, so nothing
// written is lost and the file can still be finished.
class ReservedOutputFile {
public:
    // What ending the file takes besides its index: the muxer's buffer (kBufferBytes) and a few
    // atoms of headers, with room to spare.
    static constexpr std::int64_t kEndBytes = 256 * 1024;
    // The index of one packet in a QuickTime file: its size, time, composition offset, sync
    // flag, chunk offset and chunk entry take 44 bytes at most; 64 leave room to spare.
    static constexpr std::int64_t kIndexBytesPerPacket = 64;
    // The reserve grows in steps of this much, so that it is allocated rarely.
    static constexpr std::int64_t kGrowthStepBytes = 256 * 1024;
    // The muxer's write buffer.
    static constexpr int kBufferBytes = 64 * 1024;

    // Creates `path` (never replacing a file) for `muxer`, whose streams' packets are counted
    // into the reserve when `hasIndex`. Fails (nullptr, `error` set) when the file cannot be made;
    // `noRoom` tells when that is for want of room on the disk.
    static std::unique_ptr<ReservedOutputFile> create(const QString& path, const AVFormatContext* muxer, bool hasIndex,
                                                      QString* error, bool* noRoom);
    ~ReservedOutputFile();
    ReservedOutputFile(const ReservedOutputFile&) = delete;
    ReservedOutputFile& operator=(const ReservedOutputFile&) = delete;

    AVIOContext* io() const { return io_; }
    bool isOutOfRoom() const { return outOfRoom_; }
    // Whether a packet of `bytes` may still be written, on the writing thread: the reserve grows to
    // hold it and the file's end after it. Once the disk is full none may.
    bool holdRoomFor(std::int64_t bytes);
    // Writes what the buffer holds and closes the file; false (`error` set) when any write or
    // the close failed. The reserve goes back to the file system.
    bool close(QString* error);

private:
    ReservedOutputFile(UniqueFd fd, const AVFormatContext* muxer, bool hasIndex);
    static int writePacket(void* opaque, std::uint8_t* data, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);
    // Grows the reserve to end the file once it reaches offset `end`.
    void keepRoomPast(std::int64_t end);

    UniqueFd fd_;
    RoomReserve reserve_;  // on the writing thread, as are the offsets below
    const AVFormatContext* muxer_;
    const bool hasIndex_;
    std::int64_t position_ = 0;  // where the next write goes
    std::int64_t end_ = 0;       // the furthest any write reached
    AVIOContext* io_ = nullptr;
    std::atomic<bool> outOfRoom_ = false;
};

}  // namespace plat::libav
