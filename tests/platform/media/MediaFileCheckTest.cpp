// Whether a file another program named is a picture or a movie: told by content only, never
// opened where the kernel or the devices live, never blocking on a FIFO.
#include "platform/media/MediaFileCheck.h"

#include "tests/platform/media/MovieFixture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <sys/stat.h>

#include <functional>
#include <optional>

namespace {

using plat::MediaFileRefusal;
using plat::MediaKind;

QByteArray encoded(const char* format) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A JPEG whose metadata (three full APP1 segments, as a camera's EXIF and thumbnails make) puts
// its frame header some 196 KiB in: far past what is read for a movie's signature.
QByteArray jpegWithLargeMetadata() {
    QByteArray jpeg = encoded("jpeg");
    constexpr int kSegmentBytes = 0xFFFF;  // the largest a segment's length can say
    QByteArray segments;
    for (int segment = 0; segment < 3; ++segment) {
        segments += QByteArray("\xFF\xE1\xFF\xFF", 4) + QByteArray(kSegmentBytes - 2, 'x');
    }
    return jpeg.insert(2, segments);
}

// The cases below make their files through these.
class MediaFileCheckTest : public ::testing::Test {
public:
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString write(const QString& name, const QByteArray& bytes) const {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }
    QString movie(const QString& name, const QString& container) const {
        tarvo::test::TestMovie movie;
        movie.container = container;
        EXPECT_TRUE(tarvo::test::writeTestMovie(path(name), movie));
        return path(name);
    }
    QString link(const QString& name, const QString& target) const {
        EXPECT_TRUE(QFile::link(target, path(name)));
        return path(name);
    }
    QTemporaryDir dir_;
};

struct Case {
    const char* what;
    std::function<QString(MediaFileCheckTest&)> make;
    std::optional<MediaKind> kind;
    MediaFileRefusal refusal;
};

TEST_F(MediaFileCheckTest, PicturesAndMoviesByContentAndNothingElse) {
    // A picture in /dev/shm: a regular PNG, but where the devices live.
    QTemporaryFile underDev(QStringLiteral("/dev/shm/tarvo-check-XXXXXX.png"));
    ASSERT_TRUE(underDev.open());
    underDev.write(encoded("png"));
    underDev.flush();

    const Case cases[] = {
        {"PNG", [](auto& t) { return t.write("a.png", encoded("png")); }, MediaKind::image, MediaFileRefusal::none},
        {"JPEG named .dat", [](auto& t) { return t.write("b.dat", encoded("jpeg")); }, MediaKind::image,
         MediaFileRefusal::none},
        {"JPEG with large metadata", [](auto& t) { return t.write("c.jpg", jpegWithLargeMetadata()); },
         MediaKind::image, MediaFileRefusal::none},
        {"QuickTime movie", [](auto& t) { return t.movie("d.mov", "mov"); }, MediaKind::movie, MediaFileRefusal::none},
        {"MP4 movie", [](auto& t) { return t.movie("e.mp4", "mp4"); }, MediaKind::movie, MediaFileRefusal::none},
        {"Matroska movie", [](auto& t) { return t.movie("f.mkv", "matroska"); }, MediaKind::movie,
         MediaFileRefusal::none},
        {"AVI movie", [](auto& t) { return t.movie("g.avi", "avi"); }, MediaKind::movie, MediaFileRefusal::none},
        {"link to a PNG", [](auto& t) { return t.link("h.png", t.write("target.png", encoded("png"))); },
         MediaKind::image, MediaFileRefusal::none},
        {"text named .png", [](auto& t) { return t.write("notes.png", "-----BEGIN OPENSSH PRIVATE KEY-----\n"); },
         std::nullopt, MediaFileRefusal::notMedia},
        {"BMP picture", [](auto& t) { return t.write("i.bmp", encoded("bmp")); }, std::nullopt,
         MediaFileRefusal::notMedia},
        {"M4A sound",
         [](auto& t) {
             return t.write("j.m4a", QByteArray("\0\0\0\x1c"
                                                "ftypM4A \0\0\0\0M4A mp42isom\0\0\0\x08"
                                                "free",
                                                36));
         },
         std::nullopt, MediaFileRefusal::notMedia},
        {"empty file", [](auto& t) { return t.write("k.png", {}); }, std::nullopt, MediaFileRefusal::notMedia},
        {"FIFO named .mov",
         [](auto& t) {
             EXPECT_EQ(::mkfifo(QFile::encodeName(t.path("l.mov")).constData(), 0600), 0);
             return t.path("l.mov");
         },
         std::nullopt, MediaFileRefusal::notRegularFile},
        {"folder",
         [](auto& t) {
             EXPECT_TRUE(QDir(t.path({})).mkdir("m.png"));
             return t.path("m.png");
         },
         std::nullopt, MediaFileRefusal::notRegularFile},
        {"missing file", [](auto& t) { return t.path("n.png"); }, std::nullopt, MediaFileRefusal::missing},
        {"dangling link", [](auto& t) { return t.link("o.png", t.path("gone.png")); }, std::nullopt,
         MediaFileRefusal::missing},
        {"relative path", [](auto&) { return QStringLiteral("a.png"); }, std::nullopt, MediaFileRefusal::missing},
        {"link into /proc", [](auto& t) { return t.link("p.png", "/proc/self/environ"); }, std::nullopt,
         MediaFileRefusal::systemLocation},
        {"file under /sys", [](auto&) { return QStringLiteral("/sys/kernel/uevent_seqnum"); }, std::nullopt,
         MediaFileRefusal::systemLocation},
        {"device", [](auto& t) { return t.link("q.png", "/dev/zero"); }, std::nullopt,
         MediaFileRefusal::systemLocation},
        {"picture under /dev", [&underDev](auto&) { return underDev.fileName(); }, std::nullopt,
         MediaFileRefusal::systemLocation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = c.make(*this);
        const plat::MediaFileCheck check = plat::checkMediaFile(file);
        EXPECT_EQ(check.kind, c.kind);
        EXPECT_EQ(check.refusal, c.refusal) << plat::refusalText(check.refusal).toStdString();
        if (c.kind) {
            EXPECT_EQ(check.realPath, QFileInfo(file).canonicalFilePath()) << "where it really lies";
        }
    }
}

// Only the containers the movie reader opens, told by their signature, not by chance bytes.
TEST(MovieHeaderTest, ContainersOfTheMovieReaderOnly) {
    struct Header {
        const char* what;
        QByteArray bytes;
        bool movie;
    };
    const Header headers[] = {
        {"MP4",
         QByteArray("\0\0\0\x18"
                    "ftypisom\0\0\x02\0isomiso2",
                    24),
         true},
        {"M4B audio book",
         QByteArray("\0\0\0\x18"
                    "ftypM4B \0\0\0\0M4B mp42",
                    24),
         false},
        {"WebM",
         QByteArray("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\xF7\x81\x01\x42\xF2\x81\x04\x42\xF3\x81\x08"
                    "\x42\x82\x84webm\x42\x87\x81\x04\x42\x85\x81\x02",
                    36),
         true},
        {"MP3 with a tag",
         QByteArray("ID3\x04\0\0\0\0\0\x0a"
                    "0123456789\xFF\xFB\x90\x64",
                    24),
         false},
        {"WAVE", QByteArray("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0", 24), false},
        {"nothing", QByteArray(), false},
    };
    for (const Header& header : headers) {
        SCOPED_TRACE(header.what);
        EXPECT_EQ(plat::isMovieHeader(header.bytes), header.movie);
    }
}

}  // namespace
