/*
 * Writes a muxer's output to a newly created file while keeping disk blocks reserved past its end.
 * create() opens the file, takes the first reserve and sets up an AVIOContext with writePacket()
 * and seek() as its callbacks. Muxer output gathers in that context's buffer and reaches
 * writePacket(), which lets keepRoomPast() grow the reserve before it writes. holdRoomFor() makes
 * the same check ahead of a packet, from the same position_, end_ and outOfRoom_. The destructor
 * does not flush, so close() has to run first if buffered bytes are to be kept.
 */
#include "platform/media/ReservedOutputFile.h"

#include "platform/core/Logger.h"
#include "platform/media/LibavSupport.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

namespace plat::libav {
namespace {

const Logger& log() {
    static const Logger logger = Logger::forCategory(QStringLiteral("MediaFileWriter"));
    return logger;
}

}  // namespace

std::unique_ptr<ReservedOutputFile> ReservedOutputFile::create(const QString& path, const AVFormatContext* muxer,
                                                               bool hasIndex, QString* error, bool* noRoom) {
    *noRoom = false;
    // As the file protocol makes files, except that an existing one is never replaced.
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    // O_EXCL makes an existing path fail here, before the removals below, so those are reached
    // only when this call made the file.
    if (!fd.isValid()) {
        *noRoom = errno == ENOSPC || errno == EDQUOT;
        *error = QStringLiteral("Cannot create %1: %2").arg(path, QString::fromLocal8Bit(::strerror(errno)));
        return nullptr;
    }
    std::unique_ptr<ReservedOutputFile> file(new ReservedOutputFile(std::move(fd), muxer, hasIndex));
    switch (file->reserve_.growTo(kEndBytes)) {
        case RoomReserve::Growth::grown:
            break;
        case RoomReserve::Growth::noRoom:
            *noRoom = true;
            *error = QStringLiteral("There is no room left on the disk for %1").arg(path);
            file.reset();
            QFile::remove(path);
            return nullptr;
        case RoomReserve::Growth::unavailable:
            // Written all the same; only a full disk then loses the file.
            log().notice(QStringLiteral("No room can be held back for ending %1").arg(path));
            break;
    }
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferBytes));
    if (buffer) {
        file->io_ = avio_alloc_context(buffer, kBufferBytes, 1, file.get(), nullptr, &writePacket, &seek);
    }
    if (!file->io_) {
        av_free(buffer);
        *error = QStringLiteral("Cannot set up writing %1").arg(path);
        QFile::remove(path);
        return nullptr;
    }
    return file;
}

ReservedOutputFile::ReservedOutputFile(UniqueFd fd, const AVFormatContext* muxer, bool hasIndex)
    : fd_(std::move(fd)), reserve_(fd_.get()), muxer_(muxer), hasIndex_(hasIndex) {}

ReservedOutputFile::~ReservedOutputFile() {
    reserve_.release();
    if (io_) {
        // libav may have replaced the buffer handed over in create(), so the context's current one
        // is freed; avio_context_free() does not free it.
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

bool ReservedOutputFile::close(QString* error) {
    avio_flush(io_);
    // The context keeps the error of an earlier failed write, so this covers the whole file and
    // not just the flush.
    bool written = io_->error >= 0;
    if (!written) *error = QStringLiteral("Cannot write the file: %1").arg(errorText(io_->error));
    reserve_.release();
    // A failed close can report a write that was lost.
    if (::close(fd_.release()) != 0 && written) {
        *error = QStringLiteral("Cannot close the file: %1").arg(QString::fromLocal8Bit(::strerror(errno)));
        written = false;
    }
    return written;
}

void ReservedOutputFile::keepRoomPast(std::int64_t end) {
    if (outOfRoom_ || !reserve_.isAvailable()) return;
    std::int64_t packets = 0;
    if (hasIndex_) {
        for (unsigned i = 0; i < muxer_->nb_streams; ++i) packets += muxer_->streams[i]->nb_frames;
    }
    // With 1,000 packets and `end` at 1,000,000 this is 1,000,000 + 262,144 + 64,000 = 1,326,144.
    // A reserve that ends short of it is asked to reach 1,588,288, so the next small writes need
    // no growth.
    const std::int64_t needed = end + kEndBytes + kIndexBytesPerPacket * packets;
    if (needed <= reserve_.end()) return;
    switch (reserve_.growTo(needed + kGrowthStepBytes)) {
        case RoomReserve::Growth::grown:
            break;
        case RoomReserve::Growth::noRoom:
            // No room for another step: just what this write and the end need, if that fits;
            // otherwise what is held still ends the file as it stands.
            if (reserve_.growTo(needed) != RoomReserve::Growth::grown) outOfRoom_ = true;
            break;
        case RoomReserve::Growth::unavailable:
            // What is held stays; nothing more is asked for.
            log().notice(QStringLiteral("The room held back for ending a file cannot grow"));
            break;
    }
}

bool ReservedOutputFile::holdRoomFor(std::int64_t bytes) {
    // A seek can leave position_ beyond end_, hence the larger of the two. Where no reserve is
    // available, the answer stays true until a write itself runs out of room.
    keepRoomPast(std::max(end_, position_) + bytes);
    return !outOfRoom_;
}

int ReservedOutputFile::writePacket(void* opaque, std::uint8_t* data, int size) {
    auto* file = static_cast<ReservedOutputFile*>(opaque);
    // Room for this write and the file's end past it, before the write takes any.
    file->keepRoomPast(std::max(file->end_, file->position_ + size));
    int written = 0;
    while (written < size) {
        const ssize_t result = ::write(file->fd_.get(), data + written, static_cast<std::size_t>(size - written));
        if (result > 0) {
            written += static_cast<int>(result);
            file->position_ += result;
            file->end_ = std::max(file->end_, file->position_);
            continue;
        }
        // A write that takes nothing counts as EIO, since retrying it could loop forever; an
        // interrupted one resumes after the bytes already written.
        const int error = result < 0 ? errno : EIO;
        if (error == EINTR) continue;
        // Past the room held back: the file cannot be ended.
        if (error == ENOSPC || error == EDQUOT) file->outOfRoom_ = true;
        return AVERROR(error);
    }
    return written;
}

std::int64_t ReservedOutputFile::seek(void* opaque, std::int64_t offset, int whence) {
    auto* file = static_cast<ReservedOutputFile*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat status {};
        return ::fstat(file->fd_.get(), &status) == 0 ? status.st_size : AVERROR(errno);
    }
    // lseek() does not know libav's AVSEEK_FORCE, so it is masked out. end_ stays as it is: going
    // back to rewrite earlier bytes does not shorten the file.
    const off_t position = ::lseek(file->fd_.get(), offset, whence & ~AVSEEK_FORCE);
    if (position < 0) return AVERROR(errno);
    file->position_ = position;
    return position;
}

}  // namespace plat::libav
