#include "platform/media/MediaFileCheck.h"

#include "platform/core/UniqueFd.h"
#include "platform/media/ImageFile.h"
#include "platform/media/MediaInputPrivate.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {

// Where the kernel shows processes, its settings and the devices: files there are no one's
// pictures, and reading some of them (a process's environment or memory) gives away secrets.
bool isSystemLocation(const QString& realPath) {
    for (const QLatin1StringView root :
         {QLatin1StringView("/proc"), QLatin1StringView("/sys"), QLatin1StringView("/dev")}) {
        if (realPath == root || realPath.startsWith(root + QLatin1Char('/'))) return true;
    }
    return false;
}

// Up to `size` bytes from the file's start (fewer when it is shorter); none on a read error.
std::optional<QByteArray> readStart(const UniqueFd& file, qint64 size) {
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < size) {
        const ssize_t count = ::pread(file.get(), bytes.data() + filled, std::size_t(size - filled), off_t(filled));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        filled += count;
    }
    bytes.truncate(qsizetype(filled));
    return bytes;
}

// Whether one of the comma-separated names of a demuxer is among `listed`.
bool isListedFormat(const char* names, const char* listed) {
    const QStringList allowed = QString::fromLatin1(listed).split(QLatin1Char(','));
    for (const QString& name : QString::fromLatin1(names).split(QLatin1Char(','))) {
        if (allowed.contains(name)) return true;
    }
    return false;
}

}  // namespace

bool isMovieHeader(const QByteArray& head) {
    if (head.isEmpty()) return false;
    // The MP4 family names its kind in its first box; these brands hold sound only (the
    // recorder's own microphone tracks are M4A).
    constexpr qsizetype kBrandOffset = 8;
    if (head.size() >= kBrandOffset + 4 && head.mid(4, 4) == "ftyp") {
        const QByteArray brand = head.mid(kBrandOffset, 4);
        if (brand == "M4A " || brand == "M4B " || brand == "M4P ") return false;
    }
    libav::quietLibraryLog();
    // libavformat's probes may read up to AVPROBE_PADDING_SIZE bytes past the data, which must be zero.
    std::vector<unsigned char> buffer(std::size_t(head.size()) + AVPROBE_PADDING_SIZE, 0);
    std::copy(head.begin(), head.end(), buffer.begin());
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = buffer.data();
    probe.buf_size = int(head.size());
    // A score above what libavformat itself asks of a probe that may still read more: a
    // container's signature, not a guess from a few bytes that happen to fit.
    int score = AVPROBE_SCORE_RETRY;
    const AVInputFormat* format = av_probe_input_format2(&probe, 1, &score);
    return format != nullptr && isListedFormat(format->name, libav::kMovieFormats);
}

MediaFileCheck checkMediaFile(const QString& path) {
    MediaFileCheck check;
    const auto refused = [&check](MediaFileRefusal why) {
        check.refusal = why;
        return check;
    };
    if (path.isEmpty() || !QFileInfo(path).isAbsolute()) return refused(MediaFileRefusal::missing);
    const QByteArray native = QFile::encodeName(path);
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(native.constData(), nullptr), &std::free);
    if (!resolved) {
        return refused(errno == EACCES ? MediaFileRefusal::unreadable : MediaFileRefusal::missing);
    }
    check.realPath = QFile::decodeName(resolved.get());
    if (isSystemLocation(check.realPath)) return refused(MediaFileRefusal::systemLocation);
    // The type before the open: opening a device (even without blocking) reaches its driver.
    struct stat named {};
    if (::stat(resolved.get(), &named) != 0) return refused(MediaFileRefusal::missing);
    if (!S_ISREG(named.st_mode)) return refused(MediaFileRefusal::notRegularFile);
    // O_NONBLOCK and O_NOFOLLOW: a FIFO or a link put in its place since cannot make the open wait
    // or lead elsewhere; O_NOCTTY: a terminal never becomes ours.
    UniqueFd file(::open(resolved.get(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.isValid()) return refused(MediaFileRefusal::unreadable);
    struct stat opened {};
    if (::fstat(file.get(), &opened) != 0) return refused(MediaFileRefusal::unreadable);
    if (!S_ISREG(opened.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        return refused(MediaFileRefusal::notRegularFile);
    }
    check.version = fileVersionOf(opened);

    // The image reader's own header check first: a few small reads, where libavformat's probe
    // tries every container it knows.
    QFile device;
    if (device.open(file.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle) && readImageHeader(device)) {
        check.kind = MediaKind::image;
        return check;
    }
    // From the file's start whatever the image check read (pread keeps no offset).
    const std::optional<QByteArray> head = readStart(file, kMovieProbeBytes);
    if (!head) return refused(MediaFileRefusal::unreadable);
    if (isMovieHeader(*head)) {
        check.kind = MediaKind::movie;
        return check;
    }
    return refused(MediaFileRefusal::notMedia);
}

QString refusalText(MediaFileRefusal refusal) {
    switch (refusal) {
        case MediaFileRefusal::none:
            return QStringLiteral("taken");
        case MediaFileRefusal::missing:
            return QStringLiteral("not there");
        case MediaFileRefusal::systemLocation:
            return QStringLiteral("a system file");
        case MediaFileRefusal::notRegularFile:
            return QStringLiteral("not a regular file");
        case MediaFileRefusal::unreadable:
            return QStringLiteral("unreadable");
        case MediaFileRefusal::notMedia:
            return QStringLiteral("not an image or a movie");
    }
    return {};
}

}  // namespace plat
