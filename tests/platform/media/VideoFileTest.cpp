#include "platform/media/VideoFile.h"

#include "MediaFixtures.h"
#include "MovieFixture.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <chrono>
#include <iterator>
#include <string>
#include <vector>

namespace {

using plat::MediaTime;
using plat::VideoFile;
using plat::VideoPayload;
using tarvo::test::TestMovie;
using tarvo::test::writePngMovie;
using tarvo::test::writeTestMovie;

// Left half red, right half blue: which side ends where tells the rotation.
QImage redLeftBlueRight(int width, int height) {
    QImage image(width, height, QImage::Format_RGBA8888);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height, Qt::red);
    painter.fillRect(width / 2, 0, width - width / 2, height, Qt::blue);
    return image;
}

bool isReddish(QColor c) { return c.red() > 180 && c.blue() < 90; }
bool isBluish(QColor c) { return c.blue() > 180 && c.red() < 90; }

// A recording as the recorder writes one (H.264 through the movie writer): `frames` frames at 10
// a second, red on the left half and blue on the right. The writer makes the sides even.
bool writeRecording(const QString& path, int width, int height, int frames = 10) {
    auto writer = tarvo::test::movieWriter(path, width, height);
    if (!writer->startWriting()) return false;
    writer->startSession(MediaTime::zero());
    for (int i = 0; i < frames; ++i) {
        auto payload = VideoPayload::allocate(width, height);
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(payload->data + std::ptrdiff_t(y) * payload->stride);
            std::fill(row, row + width / 2, 0xFF0000u);      // B, G, R, X in memory: red
            std::fill(row + width / 2, row + width, 0xFFu);  // blue
        }
        if (!writer->append(plat::SampleBuffer(payload, MediaTime::fromSeconds(i / 10.0, 90000)))) return false;
    }
    writer->finishWritingAndWait();
    return writer->status() == plat::MediaFileWriter::Status::completed;
}

QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// How the movie reader fared in a process of its own with glibc's heap checks on.
struct CheckedRun {
    bool finished = false;
    bool crashed = false;
    int exitCode = -1;
    std::string errors;
};

// Runs the reader program with glibc's heap checks: MALLOC_CHECK_ acts only where glibc's malloc
// debugging library is loaded (since glibc 2.34 it lives apart, in libc_malloc_debug).
CheckedRun runHeapChecked(const QStringList& arguments) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MALLOC_CHECK_"), QStringLiteral("3"));
    const QString debugLibrary = QStringLiteral("libc_malloc_debug.so.0");
    const QString preload = environment.value(QStringLiteral("LD_PRELOAD"));
    environment.insert(QStringLiteral("LD_PRELOAD"),
                       preload.isEmpty() ? debugLibrary : preload + QLatin1Char(':') + debugLibrary);
    QProcess reader;
    reader.setProcessEnvironment(environment);
    reader.start(QStringLiteral(TARVO_MOVIE_FRAME_READER), arguments);
    CheckedRun run;
    run.finished = reader.waitForFinished(int(tarvo::test::kWaitTimeout.count()));
    run.crashed = reader.exitStatus() == QProcess::CrashExit;
    run.exitCode = reader.exitCode();
    run.errors = reader.readAllStandardError().toStdString();
    return run;
}

class VideoFileTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

TEST_F(VideoFileTest, LengthAndFirstFrameOfEachContainer) {
    for (const QString container : {"mov", "mp4", "avi", "matroska"}) {
        SCOPED_TRACE(container.toStdString());
        const QString file = path("movie." + container);
        TestMovie movie;
        movie.container = container;
        movie.frames = 25;  // 2.5 s at 10 frames a second
        ASSERT_TRUE(writeTestMovie(file, movie));
        QString error;
        const auto video = VideoFile::open(file, &error);
        ASSERT_TRUE(video) << error.toStdString();
        ASSERT_TRUE(video->durationSeconds());
        EXPECT_NEAR(*video->durationSeconds(), 2.5, 0.11);
        const QImage first = video->frameAt(0);
        ASSERT_FALSE(first.isNull());
        EXPECT_EQ(first.size(), QSize(64, 32));
        EXPECT_LT(qGray(first.pixel(32, 16)), 20);  // frame 0 is black
    }
}

TEST_F(VideoFileTest, FrameAtATimeIsTheFirstFrameAtOrAfterIt) {
    const QString file = path("levels.mov");
    TestMovie movie;
    movie.frames = 12;  // grey level 20 * frame, key frames every 5
    ASSERT_TRUE(writeTestMovie(file, movie));
    const auto video = VideoFile::open(file);
    ASSERT_TRUE(video);
    // 0.7 s is frame 7 (level 140); asked out of order, so each call seeks.
    for (const auto& [seconds, level] : {std::pair{0.7, 140}, {0.2, 40}, {0.95, 200}, {30.0, 220}}) {
        SCOPED_TRACE(seconds);
        const QImage image = video->frameAt(seconds);
        ASSERT_FALSE(image.isNull());
        EXPECT_NEAR(qGray(image.pixel(32, 16)), level, 12);
    }
}

TEST_F(VideoFileTest, RotationIsAppliedAndTheFitKeepsProportions) {
    for (const int rotation : {0, 90, 180, 270}) {
        SCOPED_TRACE(rotation);
        const QString file = path(QStringLiteral("turned-%1.mov").arg(rotation));
        TestMovie movie;
        movie.rotation = rotation;
        movie.picture = [](int) { return redLeftBlueRight(64, 32); };
        ASSERT_TRUE(writeTestMovie(file, movie));
        const auto video = VideoFile::open(file);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->rotationDegrees(), rotation);
        const bool sideways = rotation % 180 != 0;
        EXPECT_EQ(video->uprightSize(), sideways ? QSize(32, 64) : QSize(64, 32));
        // Whole, fitted within a square, and fitted within a box whose proportions are not the
        // picture's: only the upright sides fit it right.
        for (const auto& [box, expected] : {std::pair{QSize(), sideways ? QSize(32, 64) : QSize(64, 32)},
                                            {QSize(16, 16), sideways ? QSize(8, 16) : QSize(16, 8)},
                                            {QSize(32, 16), sideways ? QSize(8, 16) : QSize(32, 16)},
                                            {QSize(100, 100), sideways ? QSize(32, 64) : QSize(64, 32)}}) {
            SCOPED_TRACE(testing::PrintToString(std::pair{box.width(), box.height()}));
            const QImage image = video->frameAt(0, box);
            ASSERT_EQ(image.size(), expected);
            // Turned clockwise: the left side goes to the top at 90, to the right at 180, to the
            // bottom at 270.
            const int w = image.width();
            const int h = image.height();
            const QPoint redSample = rotation == 0     ? QPoint(w / 8, h / 2)
                                     : rotation == 90  ? QPoint(w / 2, h / 8)
                                     : rotation == 180 ? QPoint(w * 7 / 8, h / 2)
                                                       : QPoint(w / 2, h * 7 / 8);
            const QPoint blueSample = QPoint(w - 1 - redSample.x(), h - 1 - redSample.y());
            EXPECT_TRUE(isReddish(image.pixelColor(redSample))) << image.pixelColor(redSample).name().toStdString();
            EXPECT_TRUE(isBluish(image.pixelColor(blueSample))) << image.pixelColor(blueSample).name().toStdString();
        }
    }
}

TEST_F(VideoFileTest, RefusesWhatIsNotALocalMovie) {
    QFile text(path("notes.mov"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is not a movie\n");
    text.close();
    QFile empty(path("empty.mp4"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    // A playlist would open further files or addresses.
    QFile playlist(path("list.m3u8"));
    ASSERT_TRUE(playlist.open(QIODevice::WriteOnly));
    playlist.write("#EXTM3U\n#EXTINF:1,\nhttp://127.0.0.1:9/x.ts\n");
    playlist.close();
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.mov")).constData(), 0600), 0);
    for (const QString& name :
         {path("notes.mov"), path("empty.mp4"), path("list.m3u8"), path("fifo.mov"), path("missing.mov"), dir_.path(),
          QStringLiteral("http://127.0.0.1:9/a.mov"), QStringLiteral("concat:") + path("notes.mov")}) {
        SCOPED_TRACE(name.toStdString());
        const auto started = std::chrono::steady_clock::now();
        QString error;
        EXPECT_FALSE(VideoFile::open(name, &error));
        EXPECT_FALSE(error.isEmpty());
        // A FIFO without a writer is refused at once, not after the deadline.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
}

TEST_F(VideoFileTest, AMovieWithoutFramesGivesNoPictureAndALengthOfZeroOrNone) {
    const QString file = path("zero.mov");
    TestMovie movie;
    movie.frames = 0;
    ASSERT_TRUE(writeTestMovie(file, movie));
    const auto video = VideoFile::open(file);
    if (!video) return;  // refused outright is as good
    if (const auto seconds = video->durationSeconds()) {
        EXPECT_EQ(*seconds, 0);
    }
    EXPECT_TRUE(video->frameAt(0).isNull());
}

// The recorder's movies of every width the conversions are tested at, read by a process with
// glibc's heap checks on: a conversion that writes past the picture's memory aborts it.
TEST_F(VideoFileTest, ReadingRecordingsOfAnyWidthLeavesTheHeapWhole) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer replaces glibc's allocator and its checks, and does not see libswscale's "
                    "writes; the conversions' own tests check guard bytes around every picture instead";
#endif
    // The checks are on: one byte written past a block aborts the reader.
    const CheckedRun control = runHeapChecked({QStringLiteral("--overrun"), QStringLiteral("720000")});
    ASSERT_TRUE(control.finished);
    ASSERT_TRUE(control.crashed) << "glibc's heap checks did not catch a write past a block";
    constexpr int kHeight = 300;
    std::vector<QSize> sizes;
    for (const int width : tarvo::test::kPictureWidths) sizes.emplace_back(width, kHeight);
    sizes.insert(sizes.end(), std::begin(tarvo::test::kScreenSizes), std::end(tarvo::test::kScreenSizes));
    for (const QSize size : sizes) {
        SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
        // H.264 in 4:2:0 has even sides.
        const int evenWidth = std::max(2, size.width() - size.width() % 2);
        const int evenHeight = std::max(2, size.height() - size.height() % 2);
        const QString file = path(QStringLiteral("recording-%1x%2.mov").arg(evenWidth).arg(evenHeight));
        ASSERT_TRUE(writeRecording(file, evenWidth, evenHeight));
        const CheckedRun run = runHeapChecked({file, QString::number(evenWidth), QString::number(evenHeight)});
        ASSERT_TRUE(run.finished);
        EXPECT_FALSE(run.crashed) << run.errors;
        EXPECT_EQ(run.exitCode, 0) << run.errors;
    }
}

// A small file of huge pictures is refused from what its stream declares, before a frame is
// decoded; a stream that declares small pictures and holds large ones gives none of them.
TEST_F(VideoFileTest, PicturesLargerThanTheBudgetOrThanDeclaredAreRefused) {
    QImage huge(16000, 16000, QImage::Format_Mono);  // 32 MB here, 1 GiB in RGBA
    huge.fill(0);
    QImage large(2000, 2000, QImage::Format_RGB32);
    large.fill(Qt::red);
    struct Case {
        const char* name;
        QSize declared;
        QByteArray png;
        bool refusedOnOpen;
    };
    for (const Case& c : {Case{"huge", QSize(16000, 16000), pngOf(huge), true},
                          Case{"larger-than-declared", QSize(64, 64), pngOf(large), false}}) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromLatin1(c.name) + QStringLiteral(".mkv"));
        ASSERT_TRUE(writePngMovie(file, c.declared, c.png));
        QString error;
        const auto video = VideoFile::open(file, &error);
        if (c.refusedOnOpen) {
            EXPECT_FALSE(video);
            EXPECT_TRUE(error.contains(QStringLiteral("too large"))) << error.toStdString();
        } else if (video) {
            EXPECT_TRUE(video->frameAt(0, {}, &error).isNull());
        }
        EXPECT_FALSE(error.isEmpty());
    }
}

// An 8K recording fits: read whole, and fitted to a thumbnail in the same conversion.
TEST_F(VideoFileTest, AnEightKRecordingIsReadWholeAndFitted) {
    const QString file = path(QStringLiteral("8k.mov"));
    ASSERT_TRUE(writeRecording(file, 7680, 4320, 2));
    QString error;
    const auto video = VideoFile::open(file, &error);
    ASSERT_TRUE(video) << error.toStdString();
    const QImage small = video->frameAt(0, QSize(320, 320), &error);
    ASSERT_EQ(small.size(), QSize(320, 180)) << error.toStdString();
    EXPECT_TRUE(isReddish(small.pixelColor(40, 90)));
    EXPECT_TRUE(isBluish(small.pixelColor(280, 90)));
    const QImage whole = video->frameAt(0, {}, &error);
    ASSERT_EQ(whole.size(), QSize(7680, 4320)) << error.toStdString();
    EXPECT_TRUE(isBluish(whole.pixelColor(7679, 4319)));
}

}  // namespace
