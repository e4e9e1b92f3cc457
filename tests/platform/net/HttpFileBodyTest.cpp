/*
 * Checks that a request body read from a file yields the bytes promised when the file was sized,
 * or else ends in an error. In use, regularFileSize measures a path, and a body made from that
 * path and size is read until it returns zero bytes or an error. The first two tests take these
 * steps apart. The last one runs them together and changes the file between them, or between two
 * reads, then looks at the error code that ended the loop.
 */
#include "platform/net/HttpFileBody.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <vector>

namespace {

using plat::HttpFileBody;
using plat::UrlError;

// Truncate drops the old content, so a second call on the same path replaces the bytes. The QFile
// closes as the function returns, which flushes the content before a caller sizes or reads it.
QString writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    return path;
}

// The pattern repeats after 251 bytes, which does not divide a piece of 1048576 bytes (149 are
// left over). A piece repeated or out of order therefore breaks the comparison: byte 0 is 0, but
// byte 1048576 is 149 * 7 % 251 = 39.
QByteArray patterned(qsizetype size) {
    QByteArray content(size, '\0');
    for (qsizetype i = 0; i < size; ++i) {
        content[i] = static_cast<char>(i * 7 % 251);
    }
    return content;
}

TEST(HttpFileBody, ReadsTheWholeFileInPiecesOfAtMostOneMebibyteThenStaysAtItsEnd) {
    QTemporaryDir dir;
    const QByteArray content = patterned(2 * 1024 * 1024 + 5);
    const QString path = writeFile(dir.filePath(QStringLiteral("movie.mp4")), content);
    HttpFileBody body(path, content.size());
    // Room for four pieces, so the limit on a read has to come from the body and not from the
    // capacity passed in. With full reads the 2097157 bytes arrive as 1048576, 1048576 and 5.
    std::vector<char> buffer(4 * HttpFileBody::kReadSizeBytes);
    QByteArray read;
    for (;;) {
        const auto chunk = body.read(buffer.data(), buffer.size());
        ASSERT_FALSE(chunk.error) << chunk.error->description.toStdString();
        if (chunk.size == 0) {
            break;
        }
        EXPECT_LE(chunk.size, HttpFileBody::kReadSizeBytes);
        read.append(buffer.data(), static_cast<qsizetype>(chunk.size));
    }
    EXPECT_EQ(read, content);
    const auto again = body.read(buffer.data(), buffer.size());
    EXPECT_EQ(again.size, 0u);
    EXPECT_FALSE(again.error);
}

TEST(HttpFileBody, RegularFileSizeAcceptsOnlyRegularFiles) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The rows are built in order, and "seven/below-a-file" relies on the row above that wrote
    // "seven". Pipes and devices share the directory's error code.
    const struct {
        QString path;
        std::optional<std::int64_t> size;
        int code;
    } cases[] = {
        {writeFile(dir.filePath(QStringLiteral("empty")), {}), 0, 0},
        {writeFile(dir.filePath(QStringLiteral("seven")), "MP4DATA"), 7, 0},
        {dir.filePath(QStringLiteral("missing")), std::nullopt, UrlError::fileDoesNotExist},
        {dir.filePath(QStringLiteral("seven/below-a-file")), std::nullopt, UrlError::fileDoesNotExist},
        {dir.path(), std::nullopt, UrlError::fileIsDirectory},
        {fifo, std::nullopt, UrlError::fileIsDirectory},
        {QStringLiteral("/dev/null"), std::nullopt, UrlError::fileIsDirectory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto size = HttpFileBody::regularFileSize(c.path);
        // Asks whether a size is expected, not whether it is non-zero: the empty file's 0 belongs
        // in this branch.
        if (c.size) {
            ASSERT_TRUE(size);
            EXPECT_EQ(size.value(), *c.size);
        } else {
            ASSERT_FALSE(size);
            EXPECT_EQ(size.error().code, c.code);
        }
    }
}

// The file is sized, then changed before the transfer opens it or while it reads it. Each
// change aborts the body with an error; none sends a short or long body, and none blocks.
TEST(HttpFileBody, AbortsWhenTheFileIsNoLongerTheOneThatWasSized) {
    constexpr qsizetype kPlannedSize = 3 * 1024 * 1024;
    const struct {
        const char* what;
        bool afterFirstRead;
        std::function<void(const QString& path)> change;
        int code;
    } cases[] = {
        {"replaced by a shorter file", false, [](const QString& path) { writeFile(path, "SHORT"); },
         UrlError::requestBodyStreamExhausted},
        {"replaced by a longer file", false,
         [](const QString& path) { writeFile(path, QByteArray(kPlannedSize + 1, 'L')); },
         UrlError::requestBodyStreamExhausted},
        {"replaced by a pipe nobody writes to", false,
         [](const QString& path) {
             QFile::remove(path);
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         },
         UrlError::requestBodyStreamExhausted},
        {"removed", false, [](const QString& path) { QFile::remove(path); }, UrlError::fileDoesNotExist},
        {"cut short while being read", true, [](const QString& path) { QFile::resize(path, 1024 * 1024 + 10); },
         UrlError::requestBodyStreamExhausted},
        {"grown while being read", true,
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("MORE");
         },
         UrlError::requestBodyStreamExhausted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = writeFile(dir.filePath(QStringLiteral("movie.mp4")), patterned(kPlannedSize));
        const auto size = HttpFileBody::regularFileSize(path);
        ASSERT_TRUE(size);
        // The changes that follow come after construction, so the "removed" row gets its error
        // only if the path is looked up at the first read.
        HttpFileBody body(path, size.value());
        std::vector<char> buffer(HttpFileBody::kReadSizeBytes);
        std::int64_t sent = 0;
        // With the file cut to 1048586 bytes, a full first read leaves 10 bytes, far short of the
        // planned 3145728.
        if (c.afterFirstRead) {
            const auto first = body.read(buffer.data(), buffer.size());
            ASSERT_FALSE(first.error);
            sent += static_cast<std::int64_t>(first.size);
        }
        c.change(path);
        // Stays empty when the loop ends on a zero-sized chunk, which is how a body that ended
        // normally is told from an aborted one.
        std::optional<UrlError> error;
        for (;;) {
            const auto chunk = body.read(buffer.data(), buffer.size());
            if (chunk.error) {
                error = chunk.error;
                break;
            }
            if (chunk.size == 0) {
                break;
            }
            sent += static_cast<std::int64_t>(chunk.size);
        }
        ASSERT_TRUE(error) << "the body ended normally after " << sent << " bytes";
        EXPECT_EQ(error->code, c.code);
        EXPECT_LE(sent, size.value());
    }
}

}  // namespace
