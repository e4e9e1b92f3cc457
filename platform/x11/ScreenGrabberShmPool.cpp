/*
 * Keeps a set of System V shared-memory segments, each mapped both here and in the X server, and
 * lends them out as leases. create() fills the whole pool or fails; acquire() marks a free slot as
 * used and wraps it in a lease, whose destructor frees the slot again. A lease shares ownership of
 * the pool, so its memory stays mapped here even after detachFromServer(). The mutex guards
 * lending and detaching; a lease reaches its own slot without it.
 */
#include "platform/x11/ScreenGrabberShmPool.h"

#include "platform/media/SampleBuffer.h"
#include "platform/x11/XcbSupport.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>

namespace plat::x11 {

ShmSlotLease::ShmSlotLease(std::shared_ptr<ShmPool> pool, std::size_t index) : pool_(std::move(pool)), index_(index) {}

// The lease may be the pool's last owner: release() has unlocked the mutex before pool_ is
// destroyed after this body.
ShmSlotLease::~ShmSlotLease() { pool_->release(index_); }

std::uint8_t* ShmSlotLease::data() const { return pool_->slots_[index_].address; }

xcb_shm_seg_t ShmSlotLease::segment() const { return pool_->slots_[index_].segment; }

std::uint64_t ShmSlotLease::contentSerial() const { return pool_->slots_[index_].contentSerial; }

// The serial outlives the lease, since release() clears only inUse: the slot's next holder reads
// what was set here.
void ShmSlotLease::setContentSerial(std::uint64_t serial) { pool_->slots_[index_].contentSerial = serial; }

std::shared_ptr<ShmPool> ShmPool::create(xcb_connection_t* connection, std::size_t slotBytes, int slotCount,
                                         QString* error) {
    std::shared_ptr<ShmPool> pool(new ShmPool(slotBytes));
    for (int i = 0; i < slotCount; ++i) {
        if (!pool->addSlot(connection, error)) {
            // Slots added before the failure are detached from the server here, then unmapped by
            // the pool's destructor.
            pool->detachFromServer(connection);
            return nullptr;
        }
    }
    return pool;
}

bool ShmPool::addSlot(xcb_connection_t* connection, QString* error) {
    // The frame's padding after the slot: swscale reads past a picture's end, and a segment's
    // mapping can end right there.
    const int id = shmget(IPC_PRIVATE, slotBytes_ + VideoPayload::kPaddingBytes, IPC_CREAT | 0600);
    if (id < 0) {
        *error = QStringLiteral("Cannot create a shared-memory segment of %1 bytes for screen frames: %2")
                     .arg(slotBytes_)
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        // shmctl() may overwrite errno, so it is saved for the message.
        const int saved = errno;
        shmctl(id, IPC_RMID, nullptr);
        *error = QStringLiteral("Cannot map a shared-memory segment for screen frames: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(saved)));
        return false;
    }
    Slot slot;
    slot.address = static_cast<std::uint8_t*>(address);
    slot.segment = xcb_generate_id(connection);
    const auto failure = ownedReply(xcb_request_check(
        connection, xcb_shm_attach_checked(connection, slot.segment, static_cast<std::uint32_t>(id), 0)));
    // Both sides are attached (or the server refused): from now on the segment goes away with
    // its last attachment, also when this process crashes.
    shmctl(id, IPC_RMID, nullptr);
    // A broken connection can leave `failure` null, hence the second test.
    if (failure || xcb_connection_has_error(connection)) {
        // The slot is not in slots_ yet, so the destructor would not unmap it.
        shmdt(address);
        *error = QStringLiteral("The X server cannot attach shared memory (is the display on another machine?)");
        return false;
    }
    slot.attached = true;
    slots_.push_back(slot);
    return true;
}

ShmPool::~ShmPool() {
    for (const Slot& slot : slots_) {
        shmdt(slot.address);
    }
}

// Takes the first free slot; null when every slot is lent out or detached.
std::shared_ptr<ShmSlotLease> ShmPool::acquire() {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i].inUse && slots_[i].attached) {
            slots_[i].inUse = true;
            return std::make_shared<ShmSlotLease>(shared_from_this(), i);
        }
    }
    return nullptr;
}

// Lent slots are detached too, but stay mapped in this process. A second call finds nothing
// attached and only flushes.
void ShmPool::detachFromServer(xcb_connection_t* connection) {
    std::lock_guard lock(mutex_);
    for (Slot& slot : slots_) {
        if (slot.attached) {
            xcb_shm_detach(connection, slot.segment);
            slot.attached = false;
        }
    }
    xcb_flush(connection);
}

void ShmPool::release(std::size_t index) {
    std::lock_guard lock(mutex_);
    slots_[index].inUse = false;
}

}  // namespace plat::x11
