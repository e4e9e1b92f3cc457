#include "menu/uploads/ReportedMedia.h"

#include "ModelFixture.h"
#include "MovieFixture.h"
#include "menu/uploads/EmbedTextBuilder.h"
#include "menu/uploads/PictureSizes.h"
#include "menu/uploads/UploadFileDeletion.h"
#include "platform/media/ImageFile.h"
#include "tests/support/Wait.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <utility>

namespace tarvo::test {
namespace {

using menu::VideoData;
using menu::VideoThumbnailMaker;

class VideoThumbnailsTest : public ModelFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(videos_));
        ASSERT_EQ(::chmod(QFile::encodeName(videos_).constData(), 0700), 0);
        ASSERT_TRUE(QDir().mkpath(outside_));
    }

    QString movie(const QString& name, TestMovie settings = {}) {
        const QString path = videos_ + QLatin1Char('/') + name;
        EXPECT_TRUE(writeTestMovie(path, settings));
        return path;
    }

    // A 4K recording as Tarvo Video makes one (H.264), of `frames` frames.
    static TestMovie recording4K(int frames) {
        TestMovie settings;
        settings.width = 3840;
        settings.height = 2160;
        settings.frames = frames;
        settings.encoder = QStringLiteral("libx264");
        return settings;
    }

    QStringList thumbnailFiles() const {
        return QDir(menu::thumbnailDirectory()).entryList(QDir::Files | QDir::System | QDir::Hidden);
    }

    // A model whose pictures the real maker makes, over a stored recent list.
    std::unique_ptr<menu::UploadListModel> modelWith(const std::vector<menu::UploadedFile>& recent,
                                                     std::shared_ptr<VideoThumbnailMaker> maker) {
        store(QStringLiteral("successfulFiles"), recent);
        auto model = makeModel();
        model->setVideoDataHooks(maker);
        return model;
    }

    static bool waitIdle(const VideoThumbnailMaker& maker) {
        return waitUntil([&] { return !maker.isBusy(); });
    }

    const QString videos_ = xdg.cacheHome() + QStringLiteral("/com.tarvo.gif/Videos");
    const QString outside_ = xdg.cacheHome() + QStringLiteral("/elsewhere");
};

TEST_F(VideoThumbnailsTest, MakesAnUprightThumbnailAndTheLength) {
    TestMovie turned;
    turned.width = 64;
    turned.height = 32;
    turned.rotation = 90;
    turned.frames = 25;
    const QString path = movie(QStringLiteral("turned.mov"), turned);
    const std::optional<VideoData> data = menu::makeVideoData(path, 1);
    ASSERT_TRUE(data);
    EXPECT_NEAR(data->duration, 2.5, 0.11);
    const QFileInfo thumbnail(data->thumbnailPath);
    EXPECT_EQ(thumbnail.path(), menu::thumbnailDirectory());
    EXPECT_TRUE(menu::isThumbnailFileName(thumbnail.fileName()));
    EXPECT_EQ(QImage(data->thumbnailPath).size(), QSize(32, 64));
}

// As large as the largest view shows the picture (filling a 115-point tile, or fitted into the
// card's 372 x 209.25 points), times the screen's scale; never larger than the picture.
TEST(ThumbnailPixelSizeTest, TheLargestShownAtTheScaleAndNeverLargerThanThePicture) {
    struct Case {
        QSize picture;
        qreal scale;
        QSize expected;
    };
    for (const Case& c : {
             Case{{3840, 2160}, 1, {372, 210}},  // 16:9: the card's frame
             Case{{3840, 2160}, 2, {744, 419}},
             Case{{3840, 2160}, 1.5, {558, 314}},
             Case{{1080, 1920}, 2, {236, 419}},  // upright: the card's height
             Case{{5600, 5600}, 2, {419, 419}},
             Case{{6000, 600}, 2, {2300, 230}},  // a band: the tile it fills
             Case{{600, 6000}, 1, {115, 1150}},
             Case{{300, 200}, 2, {300, 200}},  // smaller than shown: as it is
             Case{{744, 419}, 2, {744, 419}},
             Case{{1920, 1080}, 3, {1116, 628}},
             Case{{}, 2, {}},
         }) {
        SCOPED_TRACE(testing::Message() << c.picture.width() << "x" << c.picture.height() << " at " << c.scale);
        EXPECT_EQ(menu::thumbnailPixelSize(c.picture, c.scale), c.expected);
    }
}

// A 4K recording's row gets a thumbnail at the size shown on the screens' scale as it was when
// the movie was queued: the whole frame (its left and right edges), not a part of it.
TEST_F(VideoThumbnailsTest, A4KRecordingsThumbnailIsMadeAtTheSizeShownOnTheScreen) {
    TestMovie settings = recording4K(2);
    settings.picture = [](int) {
        QImage image(3840, 2160, QImage::Format_RGB32);
        image.fill(Qt::gray);
        QPainter painter(&image);
        painter.fillRect(0, 0, 400, 2160, Qt::red);
        painter.fillRect(3440, 0, 400, 2160, Qt::blue);
        return image;
    };
    const QString source = movie(QStringLiteral("4k.mov"), settings);
    qreal scale = 2;
    auto maker = std::make_shared<VideoThumbnailMaker>(menu::makeVideoData, [&] { return scale; });
    auto model = modelWith({}, maker);
    const QString converted = videos_ + QStringLiteral("/4k.mp4");
    model->beginUpload(video(converted), source);
    scale = 1;  // read when the movie was queued
    ASSERT_TRUE(waitIdle(*maker));
    ASSERT_EQ(model->uploadingEntries().size(), 1u);
    const std::optional<QString> thumbnail = model->uploadingEntries().front().file.thumbnailPath;
    ASSERT_TRUE(thumbnail);
    const QImage picture(*thumbnail);
    EXPECT_EQ(picture.size(), QSize(744, 419));
    const auto near = [](QColor seen, QColor expected) {
        return std::abs(seen.red() - expected.red()) < 40 && std::abs(seen.green() - expected.green()) < 40 &&
               std::abs(seen.blue() - expected.blue()) < 40;
    };
    for (const auto& [x, colour] : {std::pair{10, QColor(Qt::red)}, {372, QColor(Qt::gray)}, {733, QColor(Qt::blue)}}) {
        const QColor seen = picture.pixelColor(x, 200);
        EXPECT_TRUE(near(seen, colour)) << x << ": " << seen.name().toStdString();
    }
    // A PNG of the frame's size would take megabytes.
    EXPECT_LT(QFileInfo(*thumbnail).size(), 512 * 1024);
}

// A 4K recording's thumbnail, made smaller for every screen's scale, stands for the whole frame:
// it loads 3840 points wide, whole or scaled for a tile, and the HTML snippet says so. A thumbnail
// made before thumbnails recorded their frame reads a pixel a point, and a capture carrying such
// a record is read by its pixels: only our own thumbnails are believed.
TEST_F(VideoThumbnailsTest, A4KRecordingsThumbnailIsAsWideAsTheFrameInPointsAndInTheSnippet) {
    const QString source = movie(QStringLiteral("4k.mov"), recording4K(1));
    const auto widthInSnippet = [](const QImage& image) {
        const QString html =
            menu::EmbedTextBuilder(QStringLiteral("https://tarvo.app/v/4k"), image.deviceIndependentSize().width(),
                                   true, QStringLiteral("4k.mp4"))
                .htmlEmbedText();
        const qsizetype start = html.indexOf(QStringLiteral("width=\"")) + 7;
        return html.mid(start, html.indexOf(QLatin1Char('"'), start) - start).toStdString();
    };
    QImage copy(744, 419, QImage::Format_RGB32);
    copy.fill(Qt::gray);
    const std::optional<QString> old = menu::newThumbnailPath();
    ASSERT_TRUE(old && copy.save(*old, "PNG"));
    plat::recordWholeSize(copy, {3840, 2160});
    const QString capture = videos_ + QStringLiteral("/shot.png");
    ASSERT_TRUE(copy.save(capture, "PNG"));

    struct Case {
        const char* name;
        std::optional<qreal> scale;  // a thumbnail made for this scale, else the file
        QString file;
        int pixelWidth;
        const char* width;
    };
    for (const Case& c : {Case{"scale 1", 1, {}, 372, "3840"}, Case{"scale 2", 2, {}, 744, "3840"},
                          Case{"scale 1.5", 1.5, {}, 558, "3840"}, Case{"an older thumbnail", {}, *old, 744, "744"},
                          Case{"a capture with a record", {}, capture, 744, "744"}}) {
        SCOPED_TRACE(c.name);
        QString file = c.file;
        if (c.scale) {
            const std::optional<VideoData> data = menu::makeVideoData(source, *c.scale);
            ASSERT_TRUE(data);
            file = data->thumbnailPath;
        }
        for (const QSize box : {QSize(), QSize(230, 230)}) {
            const QImage image = menu::loadReportedImage(file, box);
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.width(), box.isValid() ? 230 : c.pixelWidth);
            EXPECT_EQ(widthInSnippet(image), c.width);
        }
    }
}

TEST_F(VideoThumbnailsTest, WhatIsNotAMovieInTheFoldersGivesNothingAndWritesNothing) {
    QFile text(videos_ + QStringLiteral("/notes.mov"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a movie");
    text.close();
    ASSERT_EQ(::mkfifo(QFile::encodeName(videos_ + QStringLiteral("/fifo.mov")).constData(), 0600), 0);
    TestMovie empty;
    empty.frames = 0;
    movie(QStringLiteral("zero.mov"), empty);
    // A real movie outside the folders, reached through a link inside them, and named directly.
    ASSERT_TRUE(writeTestMovie(outside_ + QStringLiteral("/real.mov"), {}));
    ASSERT_TRUE(QFile::link(outside_ + QStringLiteral("/real.mov"), videos_ + QStringLiteral("/link.mov")));
    for (const QString& path : {videos_ + QStringLiteral("/notes.mov"), videos_ + QStringLiteral("/fifo.mov"),
                                videos_ + QStringLiteral("/zero.mov"), videos_ + QStringLiteral("/link.mov"),
                                outside_ + QStringLiteral("/real.mov"), videos_ + QStringLiteral("/missing.mov")}) {
        SCOPED_TRACE(path.toStdString());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(menu::makeVideoData(path, 1));
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
    EXPECT_TRUE(thumbnailFiles().isEmpty());
}

TEST_F(VideoThumbnailsTest, ReportedPicturesAreReadOnlyInsideTheCaptureFoldersOrOurThumbnails) {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    const auto write = [&](const QString& path) {
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(image.save(path, "PNG")) << path.toStdString();
        return path;
    };
    const QString inside = write(videos_ + QStringLiteral("/shot.png"));
    const QString outside = write(outside_ + QStringLiteral("/private.png"));
    const QString link = videos_ + QStringLiteral("/link.png");
    ASSERT_TRUE(QFile::link(outside, link));
    const std::optional<QString> thumbnail = menu::newThumbnailPath();
    ASSERT_TRUE(thumbnail);
    write(*thumbnail);
    const QString misnamed = write(menu::thumbnailDirectory() + QStringLiteral("/other.png"));
    struct Case {
        QString path;
        bool readable;
    };
    for (const Case& c : {Case{inside, true}, Case{*thumbnail, true}, Case{outside, false}, Case{link, false},
                          Case{misnamed, false}, Case{videos_ + QStringLiteral("/../elsewhere/private.png"), false}}) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(menu::mayReadReportedFile(c.path), c.readable);
        EXPECT_EQ(!menu::loadReportedImage(c.path).isNull(), c.readable);
        EXPECT_EQ(menu::loadReportedImage(c.path, QSize(4, 4)).size(), c.readable ? QSize(4, 3) : QSize(0, 0));
    }
}

TEST_F(VideoThumbnailsTest, OnePassFillsEveryVideoOnceWhateverTheSavesMeanwhile) {
    std::vector<menu::UploadedFile> recent;
    for (const QString name : {"a.mov", "b.mov", "c.mov"}) {
        recent.push_back(video(movie(name)));
        recent.back().tarvoUrl = link(name);
    }
    recent.push_back(video(videos_ + QStringLiteral("/broken.mov")));  // no such movie
    // Each movie is made by the real maker, counted, on the maker's own thread.
    std::atomic<int> made = 0;
    std::atomic<bool> offMainThread = true;
    QThread* mainThread = QThread::currentThread();
    auto maker = std::make_shared<VideoThumbnailMaker>([&](const QString& path, qreal scale) {
        ++made;
        if (QThread::currentThread() == mainThread) offMainThread = false;
        return menu::makeVideoData(path, scale);
    });
    auto model = modelWith(recent, maker);
    // Several saves in one turn of the main thread: one pass, then one more for the later saves.
    for (int i = 0; i < 3; ++i) maker->recentListSaved(*model);
    ASSERT_TRUE(waitIdle(*maker));

    EXPECT_EQ(thumbnailFiles().size(), 3);
    for (const menu::UploadedFile& file : model->successfulList()) {
        SCOPED_TRACE(file.filePath.toStdString());
        if (file.filePath.endsWith(QStringLiteral("broken.mov"))) {
            EXPECT_FALSE(file.thumbnailPath);
            EXPECT_FALSE(file.duration);
            continue;
        }
        ASSERT_TRUE(file.thumbnailPath);
        EXPECT_TRUE(QFile::exists(*file.thumbnailPath));
        EXPECT_NEAR(file.duration.value_or(0), 1.0, 0.11);
    }
    EXPECT_TRUE(offMainThread);
    // The three movies once each; the broken one at most once again for the saves that came in.
    EXPECT_LE(made.load(), 5);
    // What the model stored is what it shows.
    EXPECT_EQ(stored(QStringLiteral("successfulFiles")), model->successfulList());
}

TEST_F(VideoThumbnailsTest, ARowGetsItsPictureAndALatePictureGoesToTheRecordOrIsDeleted) {
    const QString converted = videos_ + QStringLiteral("/converted.mp4");
    const QString source = movie(QStringLiteral("source.mov"));
    auto maker = std::make_shared<VideoThumbnailMaker>();
    auto model = modelWith({}, maker);

    model->beginUpload(video(converted), source);
    ASSERT_TRUE(waitIdle(*maker));
    ASSERT_EQ(model->uploadingEntries().size(), 1u);
    const menu::UploadedFile row = model->uploadingEntries().front().file;
    ASSERT_TRUE(row.thumbnailPath);
    EXPECT_NEAR(row.duration.value_or(0), 1.0, 0.11);
    // On completion the recent record takes the row's picture over.
    model->completeUpload(converted, link(QStringLiteral("converted")));
    ASSERT_TRUE(waitIdle(*maker));
    ASSERT_EQ(model->successfulList().size(), 1u);
    EXPECT_EQ(model->successfulList().front().thumbnailPath, row.thumbnailPath);
    EXPECT_EQ(thumbnailFiles().size(), 1);

    // A row that ends before its picture is ready: the picture, made late, is deleted when no
    // record can take it.
    std::atomic<bool> release = false;
    auto slowMaker = std::make_shared<VideoThumbnailMaker>([&](const QString& path, qreal scale) {
        waitUntil([&] { return release.load(); });
        return menu::makeVideoData(path, scale);
    });
    model->setVideoDataHooks(slowMaker);
    const QString failing = videos_ + QStringLiteral("/failing.mp4");
    model->beginUpload(video(failing), source);
    model->failUpload(failing);
    release = true;
    ASSERT_TRUE(waitIdle(*slowMaker));
    EXPECT_EQ(thumbnailFiles().size(), 1);
}

TEST_F(VideoThumbnailsTest, ARowPictureThatFailsAfterTheUploadCompletedIsMadeFromTheRecordsFile) {
    // The source movie is gone by the time its picture is made; the converted file is whole.
    const QString converted = movie(QStringLiteral("converted.mp4"));
    const QString source = videos_ + QStringLiteral("/gone.mov");
    std::atomic<bool> release = false;
    auto maker = std::make_shared<VideoThumbnailMaker>([&](const QString& path, qreal scale) {
        waitUntil([&] { return release.load(); });
        return menu::makeVideoData(path, scale);
    });
    auto model = modelWith({}, maker);

    model->beginUpload(video(converted), source);
    model->completeUpload(converted, link(QStringLiteral("converted")));
    release = true;
    ASSERT_TRUE(waitIdle(*maker));

    ASSERT_EQ(model->successfulList().size(), 1u);
    const menu::UploadedFile& record = model->successfulList().front();
    ASSERT_TRUE(record.thumbnailPath);
    EXPECT_TRUE(QFile::exists(*record.thumbnailPath));
    EXPECT_NEAR(record.duration.value_or(0), 1.0, 0.11);
    EXPECT_EQ(stored(QStringLiteral("successfulFiles")), model->successfulList());
}

}  // namespace
}  // namespace tarvo::test
