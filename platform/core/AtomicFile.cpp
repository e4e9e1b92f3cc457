/*
 * Writes a whole file by filling a temporary sibling and renaming it over the target. The bytes
 * are synced before the rename and the folder after it, so a power loss should not leave a new
 * name with missing contents. The mode-keeping variant just picks the permission bits and hands
 * over to the plain one.
 */
#include "platform/core/AtomicFile.h"

#include "platform/core/Logger.h"
#include "platform/core/UniqueFd.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace plat {
namespace {

bool writeAll(int fd, const QByteArray& data) {
    qsizetype written = 0;
    // write() may take fewer bytes than asked, so each round resumes where the last one stopped.
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, std::size_t(data.size() - written));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += n;
    }
    return true;
}

// Makes the rename itself durable. By now the file is replaced, so a failure here is not reported.
void syncFolderOf(const QString& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const UniqueFd fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.isValid()) {
        ::fsync(fd.get());
    }
}

}  // namespace

bool writeFileAtomically(const QString& path, const QByteArray& contents, mode_t mode) {
    const QByteArray target = QFile::encodeName(path);
    // mkostemp fills in the six X's in place; staying in the target's folder keeps the rename
    // within one file system.
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        Logger::forCategory(QStringLiteral("AtomicFile"))
            .error(QStringLiteral("Cannot create a file beside %1: %2")
                       .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    const bool written = ::fchmod(fd, mode) == 0 && writeAll(fd, contents) && ::fsync(fd) == 0;
    // close() may overwrite errno, so the cause of a failed write is kept first.
    const int savedErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.constData(), target.constData()) != 0) {
        const int error = written && closed ? errno : savedErrno;
        ::unlink(temporary.constData());
        Logger::forCategory(QStringLiteral("AtomicFile"))
            .error(QStringLiteral("Cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
        return false;
    }
    syncFolderOf(path);
    return true;
}

bool replaceFileKeepingMode(const QString& path, const QByteArray& contents, mode_t modeForNewFile) {
    struct stat status {};
    const bool exists = ::stat(QFile::encodeName(path).constData(), &status) == 0;
    // The mask drops the file type: 0100644 becomes 0644.
    return writeFileAtomically(path, contents, exists ? (status.st_mode & 07777) : modeForNewFile);
}

}  // namespace plat
