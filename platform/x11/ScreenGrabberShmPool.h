#pragma once

// Internal to the screen grabber: the shared-memory slots the X server writes frames into.

#include <QString>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace plat::x11 {

class ShmPool;

// One slot held by a frame; the slot is free again when the lease is gone.
class ShmSlotLease {
public:
    ShmSlotLease(std::shared_ptr<ShmPool> pool, std::size_t index);
    ~ShmSlotLease();
    ShmSlotLease(const ShmSlotLease&) = delete;
    ShmSlotLease& operator=(const ShmSlotLease&) = delete;

    std::uint8_t* data() const;
    xcb_shm_seg_t segment() const;
    // The number of the picture the slot's memory holds (VideoPayload::serial), kept while the
    // slot is free so that a later frame can start from it; 0 when unknown.
    std::uint64_t contentSerial() const;
    void setContentSerial(std::uint64_t serial);

private:
    std::shared_ptr<ShmPool> pool_;  // the slots' memory lives as long as a frame holds one
    std::size_t index_;
};

// A fixed number of System V shared-memory segments of one size (a slot's bytes and a frame's
// padding, VideoPayload::kPaddingBytes, after them), attached to the X server. The
// segments are marked for removal as soon as both sides are attached, so none outlives the
// process, whatever way it ends. Shared-owned: frames handed out keep the memory mapped after
// the grabber has gone.
class ShmPool : public std::enable_shared_from_this<ShmPool> {
public:
    // Null with `error` set when a segment cannot be made or the server cannot attach it (a
    // server on another machine cannot).
    static std::shared_ptr<ShmPool> create(xcb_connection_t* connection, std::size_t slotBytes, int slotCount,
                                           QString* error);
    ~ShmPool();
    ShmPool(const ShmPool&) = delete;
    ShmPool& operator=(const ShmPool&) = delete;

    // A free slot, or null when frames hold every one.
    std::shared_ptr<ShmSlotLease> acquire();
    std::size_t slotBytes() const { return slotBytes_; }
    // Lets the server go of the segments; the memory stays mapped for frames still held.
    void detachFromServer(xcb_connection_t* connection);

private:
    friend class ShmSlotLease;
    struct Slot {
        std::uint8_t* address = nullptr;
        xcb_shm_seg_t segment = 0;
        bool attached = false;
        bool inUse = false;
        std::uint64_t contentSerial = 0;  // only the lease's holder touches it
    };

    explicit ShmPool(std::size_t slotBytes) : slotBytes_(slotBytes) {}
    bool addSlot(xcb_connection_t* connection, QString* error);
    void release(std::size_t index);

    const std::size_t slotBytes_;
    std::vector<Slot> slots_;  // fixed after create()
    std::mutex mutex_;         // guards Slot::inUse
};

}  // namespace plat::x11
