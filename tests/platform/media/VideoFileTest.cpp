#include "platform/media/VideoFile.h"

#include "MovieFixture.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <chrono>

namespace {

using plat::VideoFile;
using tarvo::test::TestMovie;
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
        const QImage image = video->frameAt(0);
        const bool sideways = rotation % 180 != 0;
        ASSERT_EQ(image.size(), sideways ? QSize(32, 64) : QSize(64, 32));
        // Turned clockwise: the left side goes to the top at 90, to the right at 180, to the
        // bottom at 270.
        const QPoint redSample = rotation == 0     ? QPoint(8, 16)
                                 : rotation == 90  ? QPoint(16, 8)
                                 : rotation == 180 ? QPoint(56, 16)
                                                   : QPoint(16, 56);
        const QPoint blueSample = rotation == 0     ? QPoint(56, 16)
                                  : rotation == 90  ? QPoint(16, 56)
                                  : rotation == 180 ? QPoint(8, 16)
                                                    : QPoint(16, 8);
        EXPECT_TRUE(isReddish(image.pixelColor(redSample))) << image.pixelColor(redSample).name().toStdString();
        EXPECT_TRUE(isBluish(image.pixelColor(blueSample)));
        // Fitted within 16 x 16 it keeps its two-to-one shape.
        EXPECT_EQ(video->frameAt(0, QSize(16, 16)).size(), sideways ? QSize(8, 16) : QSize(16, 8));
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

}  // namespace
