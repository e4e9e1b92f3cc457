/*
 * Checks that a multipart form produces the exact bytes it announces. Parts go into a form, which
 * computes its length and makes a request whose body is a pull source; the tests drain that source
 * and compare it with a body spelled out by hand. Length and content are produced at different
 * moments, so the later tests cover large files read in pieces, files that cannot be sent, and
 * files whose size changes between the two.
 */
#include "video/upload/MultipartForm.h"

#include "platform/net/HttpFileBody.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

using namespace tarvo::video;

namespace {

// Fixed at 32 characters, so the expected bodies and lengths can be worked out by hand.
const QString kBoundary = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");

// What a body gave up to its end or its first error; on an error, bytes holds what came before it.
struct Drained {
    QByteArray bytes;
    std::size_t largestChunk = 0;
    std::optional<plat::UrlError> error;
};

// Pulls a body source to its end with a buffer larger than any file read.
Drained drain(plat::HttpBodySource& source) {
    Drained drained;
    std::vector<char> buffer(8 * 1024 * 1024);
    for (;;) {
        const auto chunk = source.read(buffer.data(), buffer.size());
        // Tested before the size, so a failing read is not taken for the normal end even if it
        // delivered nothing.
        if (chunk.error) {
            drained.error = chunk.error;
            return drained;
        }
        // A chunk of zero bytes without an error marks the end of the body.
        if (chunk.size == 0) {
            return drained;
        }
        drained.largestChunk = std::max(drained.largestChunk, chunk.size);
        // Just the first chunk.size bytes belong to this read; the rest of the buffer may hold
        // older data.
        drained.bytes.append(buffer.data(), static_cast<qsizetype>(chunk.size));
    }
}

// Opening with WriteOnly empties an existing file, so a second call with the same name replaces
// its content and size.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content) {
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    return path;
}

}  // namespace

TEST(MultipartForm, WritesTheBodyByteForByteWithItsExactLength) {
    QTemporaryDir dir;
    const QString recording = writeFile(dir, QStringLiteral("recording.mp4"), "MP4DATA");
    // Opens each part. The closing line differs by two more hyphens, and it is the whole body of a
    // form without parts.
    const QByteArray delimiter = "--" + kBoundary.toUtf8() + "\r\n";
    const QByteArray closing = "--" + kBoundary.toUtf8() + "--\r\n";
    struct Case {
        const char* what;
        std::vector<MultipartPart> parts;
        QByteArray body;
    };
    // Lengths count bytes, not characters: "é" takes two in UTF-8. A file part without an explicit
    // name takes the last component of its path. Within names and types a line break becomes
    // %0D%0A or %0A, and within quoted names a quote becomes %22, so each value stays on its own
    // header line.
    const std::vector<Case> cases = {
        {"no parts", {}, closing},
        {"an empty field",
         {FormField(QStringLiteral("id"), QString())},
         delimiter + "Content-Disposition: form-data; name=\"id\"\r\n\r\n\r\n" + closing},
        {"the webcam flag",
         {FormField(QStringLiteral("has_webcam"), QStringLiteral("true"))},
         delimiter + "Content-Disposition: form-data; name=\"has_webcam\"\r\n\r\ntrue\r\n" + closing},
        {"a value outside ASCII",
         {FormField(QStringLiteral("id"), QStringLiteral("é"))},
         delimiter + "Content-Disposition: form-data; name=\"id\"\r\n\r\n\xC3\xA9\r\n" + closing},
        {"a file with the default name and type",
         {FileField(QStringLiteral("data"), QUrl::fromLocalFile(recording))},
         delimiter +
             "Content-Disposition: form-data; name=\"data\"; filename=\"recording.mp4\"\r\n"
             "Content-Type: application/octet-stream\r\n\r\nMP4DATA\r\n" +
             closing},
        {"bytes without a file name",
         {DataField(QStringLiteral("n"), "DATA", std::nullopt, QStringLiteral("text/plain"))},
         delimiter + "Content-Disposition: form-data; name=\"n\"\r\nContent-Type: text/plain\r\n\r\nDATA\r\n" +
             closing},
        {"bytes with a file name",
         {DataField(QStringLiteral("imagedata"), "PNG", QStringLiteral("tarvo.app"), QStringLiteral("image/png"))},
         delimiter +
             "Content-Disposition: form-data; name=\"imagedata\"; filename=\"tarvo.app\"\r\n"
             "Content-Type: image/png\r\n\r\nPNG\r\n" +
             closing},
        {"quotes and line breaks cannot inject a header",
         {FileField(QStringLiteral("a\"b"), QUrl::fromLocalFile(recording), QStringLiteral("x\r\nX-Evil: 1\".mp4"),
                    QStringLiteral("video/mp4\nX: y"))},
         delimiter +
             "Content-Disposition: form-data; name=\"a%22b\"; filename=\"x%0D%0AX-Evil: 1%22.mp4\"\r\n"
             "Content-Type: video/mp4%0AX: y\r\n\r\nMP4DATA\r\n" +
             closing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MultipartForm form(kBoundary, c.parts);
        const auto length = form.contentLength();
        ASSERT_TRUE(length);
        // The length is stated in three places: by the form, by the request and in its
        // Content-Length header. All must equal the bytes drained below, or the receiver would
        // wait for missing data or cut the body short.
        EXPECT_EQ(length.value(), c.body.size());
        auto request = form.makeURLRequest("POST", QUrl(QStringLiteral("http://127.0.0.1/")));
        ASSERT_TRUE(request);
        EXPECT_EQ(request.value().bodyLength, c.body.size());
        // A missing header turns into an empty string and fails the comparison rather than the
        // access.
        EXPECT_EQ(request.value().headers.value("Content-Length").value_or(""), QByteArray::number(c.body.size()));
        EXPECT_EQ(request.value().headers.value("Content-Type").value_or(""),
                  "multipart/form-data; boundary=" + kBoundary.toUtf8());
        EXPECT_EQ(request.value().timeoutInterval, 60.0);
        // Draining uses up the source, so it comes after the checks on the request.
        EXPECT_EQ(drain(*request.value().body).bytes, c.body);
    }
    // The sizes the examples are known by.
    EXPECT_EQ(MultipartForm(kBoundary, std::vector<MultipartPart>{}).contentLength().value(), 38);
    // 36 bytes of delimiter, 41 of header, 4 for the two line ends after it, 2 for the end of the
    // empty value and 38 of closing line make 121.
    EXPECT_EQ(MultipartForm(kBoundary, {FormField(QStringLiteral("id"), QString())}).contentLength().value(), 121);
    // Twelve more than the form above: the name is 8 characters longer and the value adds 4.
    EXPECT_EQ(MultipartForm(kBoundary, {FormField(QStringLiteral("has_webcam"), QStringLiteral("true"))})
                  .contentLength()
                  .value(),
              133);
}

TEST(MultipartForm, BuildsPartsInOrderWithOptionalOnes) {
    for (const bool withMicrophone : {false, true}) {
        const MultipartForm form(kBoundary, [&](MultipartBuilder& parts) {
            parts.add(FormField(QStringLiteral("id"), QString()));
            // An empty optional adds no part, so callers can list optional parts in place; the
            // form then has two parts instead of three, still in order.
            parts.add(withMicrophone ? std::optional(FormField(QStringLiteral("mic"), QString())) : std::nullopt);
            parts.add(FormField(QStringLiteral("last"), QString()));
        });
        EXPECT_EQ(form.parts().size(), withMicrophone ? 3u : 2u);
        // std::get throws if the last part is of another kind, which also fails the test.
        EXPECT_EQ(std::get<FormField>(form.parts().back()).name, QStringLiteral("last"));
    }
}

TEST(MultipartForm, MakesUpperCaseHexBoundaries) {
    const QString first = makeBoundary();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")).match(first).hasMatch()) << first.toStdString();
    // Each call must make a new boundary, here shown by two calls in a row.
    EXPECT_NE(first, makeBoundary());
}

TEST(MultipartForm, StreamsALargeFileInPiecesOfAtMostOneMebibyte) {
    QTemporaryDir dir;
    // Three bytes past a whole number of mebibytes, so the file cannot be split into full pieces
    // alone.
    QByteArray content(5 * 1024 * 1024 + 3, '\0');
    for (qsizetype i = 0; i < content.size(); ++i) {
        // The pattern repeats every 251 bytes, which does not divide a mebibyte, so a lost,
        // repeated or swapped piece would show in the comparison.
        content[i] = static_cast<char>(i * 7 % 251);
    }
    const QString path = writeFile(dir, QStringLiteral("big.mp4"), content);
    const MultipartForm form(makeBoundary(), {FormField(QStringLiteral("id"), QStringLiteral("X")),
                                              FileField(QStringLiteral("data"), QUrl::fromLocalFile(path))});
    auto request = form.makeURLRequest("POST", QUrl(QStringLiteral("http://127.0.0.1/")));
    ASSERT_TRUE(request);
    const Drained drained = drain(*request.value().body);
    ASSERT_FALSE(drained.error);
    EXPECT_EQ(drained.bytes.size(), form.contentLength().value());
    // The buffer offered is 8 MiB, so it is the source that keeps its pieces this small.
    EXPECT_LE(drained.largestChunk, plat::HttpFileBody::kReadSizeBytes);
    EXPECT_TRUE(drained.bytes.contains(content));
}

TEST(MultipartForm, FailsBeforeSendingForFilesThatCannotBeSent) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    // A plain open of a FIFO for reading blocks until a writer appears, and none does here, so the
    // form has to refuse it without waiting.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A FIFO is reported with the same code as a folder.
    const std::vector<std::pair<QString, int>> cases = {
        {dir.filePath(QStringLiteral("missing.mp4")), plat::UrlError::fileDoesNotExist},
        {dir.path(), plat::UrlError::fileIsDirectory},
        {fifo, plat::UrlError::fileIsDirectory},
    };
    for (const auto& [path, code] : cases) {
        SCOPED_TRACE(path.toStdString());
        const MultipartForm form(kBoundary, {FileField(QStringLiteral("data"), QUrl::fromLocalFile(path))});
        ASSERT_FALSE(form.contentLength());
        EXPECT_EQ(form.contentLength().error().code, code);
        // The same error must come from the request itself, so a caller that never asks for the
        // length still fails before it has a body to send.
        const auto request = form.makeURLRequest("POST", QUrl(QStringLiteral("http://127.0.0.1/")));
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error().code, code);
    }
}

TEST(MultipartForm, AbortsTheBodyWhenAFileChangesSizeAfterItsLengthWasTaken) {
    // One replacement is shorter than the original 1000 bytes and one is longer, since either
    // breaks the announced length.
    for (const QByteArray& replacement : {QByteArray("SHORT"), QByteArray(4096, 'L')}) {
        QTemporaryDir dir;
        const QString path = writeFile(dir, QStringLiteral("r.mp4"), QByteArray(1000, 'x'));
        const MultipartForm form(kBoundary, {FileField(QStringLiteral("data"), QUrl::fromLocalFile(path))});
        auto request = form.makeURLRequest("POST", QUrl(QStringLiteral("http://127.0.0.1/")));
        ASSERT_TRUE(request);
        // The order matters: the request has already fixed its length from 1000 bytes when the
        // file is rewritten, and the body is read afterwards.
        writeFile(dir, QStringLiteral("r.mp4"), replacement);
        const Drained drained = drain(*request.value().body);
        ASSERT_TRUE(drained.error);
        // Both directions end in the same error, so a body of the wrong length never looks
        // complete to the reader.
        EXPECT_EQ(drained.error->code, plat::UrlError::requestBodyStreamExhausted);
    }
}
