#include "MovieFixture.h"
#include "RecentUploadsFixture.h"
#include "menu/ui/RecentItemCell.h"
#include "menu/ui/RecentItemsView.h"
#include "menu/ui/ThumbnailView.h"
#include "menu/ui/UploadingItemCell.h"
#include "menu/uploads/ReportedMedia.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtMath>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace tarvo::test {
namespace {

using menu::RecentItemCell;
using menu::ThumbnailView;
using menu::UploadingItemCell;
using Apps = menu::Constants::Apps;

// The upload-completed card's picture of `thumbnail` as the screen shows it, in device pixels,
// and where the picture lies in it.
struct Drawn {
    QImage pixels;
    QRect picture;
    QImage image;  // the picture the card holds, which its actions are given
};

Drawn drawnOnTheCard(const QString& thumbnail) {
    ThumbnailView view(
        QUrl(QStringLiteral("https://tarvo.app/v/4k")), menu::kCompletedPictureWidth, menu::kCompletedPictureHeight,
        [](const QUrl&) { return true; }, [thumbnail] { return std::optional(thumbnail); },
        ThumbnailView::Timing{std::chrono::hours(1)});
    QSignalSpy loaded(&view, &ThumbnailView::loaded);
    view.show();
    EXPECT_TRUE(waitUntil([&] { return loaded.count() == 1; }));
    const qreal scale = view.devicePixelRatioF();
    const QRectF rect = view.pictureRect();
    return {view.grab().toImage().convertToFormat(QImage::Format_RGB32),
            QRect(QPoint(qCeil(rect.left() * scale), qCeil(rect.top() * scale)),
                  QPoint(qFloor(rect.right() * scale) - 1, qFloor(rect.bottom() * scale) - 1)),
            view.thumbnailImage()};
}

bool looksLike(QColor seen, QColor expected) {
    return std::abs(seen.red() - expected.red()) < 60 && std::abs(seen.green() - expected.green()) < 60 &&
           std::abs(seen.blue() - expected.blue()) < 60;
}

// A 4K recording's thumbnail, made as Tarvo Menu makes it for the screen's scale, shows its
// whole frame across the upload-completed card's frame as sharp as the screen can: on a screen
// of scale 2 its stripes' edges blur over fewer pixels than those of a thumbnail of a pixel a
// point, which is drawn enlarged. The strip's tiles hold its picture with as many pixels as they
// draw. Smaller than the frame, the picture still stands for the whole of it: the HTML snippet
// copied from the tile or the card gives the frame's width. Run at scale 1 and, in the 2x suite,
// at 2.
TEST(ThumbnailSharpnessTest, A4KRecordingsThumbnailIsSharpInEveryViewAtTheScreensScale) {
    TempXdg xdg;
    const QString videos = xdg.cacheHome() + QStringLiteral("/com.tarvo.gif/Videos");
    ASSERT_TRUE(QDir().mkpath(videos));
    ASSERT_EQ(::chmod(QFile::encodeName(videos).constData(), 0700), 0);
    const QString source = videos + QStringLiteral("/4k.mov");
    TestMovie settings;
    settings.width = 3840;
    settings.height = 2160;
    settings.frames = 1;
    settings.encoder = QStringLiteral("libx264");
    settings.picture = [](int) { return stripedFrame({3840, 2160}); };
    ASSERT_TRUE(writeTestMovie(source, settings));

    // Through the upload list, as a recording is reported: a row in flight, then a recent upload.
    auto model = makeStripModel();
    auto maker = std::make_shared<menu::VideoThumbnailMaker>();
    model->setVideoDataHooks(maker);
    const QString converted = videos + QStringLiteral("/4k.mp4");
    model->beginUpload(upload(converted, Apps::tarvoVideo), source);
    ASSERT_TRUE(waitUntil([&] { return !maker->isBusy(); }));
    ASSERT_EQ(model->uploadingEntries().size(), 1u);
    const std::optional<QString> thumbnail = model->uploadingEntries().front().file.thumbnailPath;
    ASSERT_TRUE(thumbnail);

    ServiceLog log;
    // The product's reader of reported pictures: it takes the size our thumbnails record.
    auto cache = std::make_unique<menu::ReportedPictureCache>();
    QWidget host;
    menu::RecentItemsView strip(false, *model, log.services(), *cache, &host);
    host.show();
    const qreal scale = strip.devicePixelRatioF();
    ASSERT_TRUE(waitUntil([&] {
        return strip.tiles().size() == 1 && !qobject_cast<UploadingItemCell*>(strip.tiles()[0])->picture().isNull();
    }));
    // The row fills its tile: the picture's height is drawn across the tile's side.
    EXPECT_GE(qobject_cast<UploadingItemCell*>(strip.tiles()[0])->picture().height(),
              qCeil(menu::kUploadTileSide * scale));
    model->completeUpload(converted, QStringLiteral("https://tarvo.app/v/4k"));
    ASSERT_TRUE(waitUntil([&] {
        const auto* tile = strip.tiles().size() == 1 ? qobject_cast<RecentItemCell*>(strip.tiles()[0]) : nullptr;
        return tile && !tile->image().isNull();
    }));
    // The recent tile fits it: its width across the tile's side.
    EXPECT_GE(qobject_cast<RecentItemCell*>(strip.tiles()[0])->image().width(), qCeil(menu::kUploadTileSide * scale));

    const auto pixelsOnEdges = [scale](const Drawn& drawn) {
        // Across the card's whole frame, not smaller.
        EXPECT_NEAR(drawn.picture.width(), menu::kCompletedPictureWidth * scale, 2);
        if (drawn.picture.width() < 100) {
            return 0;
        }
        // The whole frame: the red band at its left edge, the blue one at its right, stripes between.
        const int middle = drawn.picture.center().y();
        EXPECT_TRUE(looksLike(drawn.pixels.pixelColor(drawn.picture.left() + 2, middle), Qt::red));
        EXPECT_TRUE(looksLike(drawn.pixels.pixelColor(drawn.picture.right() - 2, middle), Qt::blue));
        // Between the bands, with a margin for their edges.
        const int band = qCeil(400.0 / 3840 * drawn.picture.width()) + 4;
        return pixelsBetweenDarkAndLight(drawn.pixels, middle, drawn.picture.left() + band,
                                         drawn.picture.right() - band);
    };
    const Drawn onTheCard = drawnOnTheCard(*thumbnail);
    const int sharp = pixelsOnEdges(onTheCard);

    const auto copiedSnippet = [&](const QImage& image) {
        const QString link = QStringLiteral("https://tarvo.app/v/4k");
        const menu::RecentMenuItem item{QUrl(link), link, image, upload(converted, Apps::tarvoVideo), {}, {}};
        item.copyHTMLEmbed(log.services());
        return log.copiedTexts.value(log.copiedTexts.size() - 1).toStdString();
    };
    const auto* recent = qobject_cast<RecentItemCell*>(strip.tiles()[0]);
    for (const QImage& image : {recent->image(), onTheCard.image}) {
        const std::string snippet = copiedSnippet(image);
        EXPECT_NE(snippet.find("<video width=\"3840\" "), std::string::npos) << snippet;
    }
    if (scale > 1) {
        // A thumbnail of a pixel a point, as made without the screen's scale, is drawn enlarged.
        const std::optional<menu::VideoData> plain = menu::makeVideoData(source, 1);
        ASSERT_TRUE(plain);
        const int blurred = pixelsOnEdges(drawnOnTheCard(plain->thumbnailPath));
        EXPECT_LT(sharp * 10, blurred * 6) << sharp << " against " << blurred;
        std::printf("pixels on the stripes' edges: %d, enlarged from a pixel a point: %d\n", sharp, blurred);
    }
}

}  // namespace
}  // namespace tarvo::test
