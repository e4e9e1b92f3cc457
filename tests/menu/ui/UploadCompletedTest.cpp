// The upload-completed card offscreen: it acts on the reported upload (never on whatever is
// newest), shows its actions once the picture has loaded, keeps looking for a video's late
// thumbnail while it is shown and stops when the card closes.
#include "RecentUploadsFixture.h"
#include "menu/apps/AppInfo.h"
#include "menu/apps/Apps.h"
#include "menu/ui/EllipsisMenuButton.h"
#include "menu/ui/OpenInBrowserView.h"
#include "menu/ui/ThumbnailView.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tarvo::test {
namespace {

using menu::OpenInBrowserView;
using Apps = menu::Constants::Apps;

// Which colour channel a picture (a gradient of one hue) is mostly made of, by its top-left corner.
char dominantChannel(const QImage& image) {
    const QColor corner = image.pixelColor(2, 2);
    if (corner.red() > corner.green() && corner.red() > corner.blue()) return 'r';
    if (corner.green() > corner.blue()) return 'g';
    return 'b';
}

// A short poll, so that a test sees several passes quickly.
constexpr std::chrono::milliseconds kPoll{20};

class UploadCompletedTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pictures lie where the still-capture application puts its captures, so that the
        // product's own readers take them.
        ASSERT_TRUE(QDir().mkpath(captures));
        ASSERT_EQ(::chmod(QFile::encodeName(captures).constData(), 0700), 0);
        model = makeStripModel();
    }

    std::unique_ptr<OpenInBrowserView> card(const QString& filePath, const QString& link, Apps app = Apps::tarvo) {
        auto view = std::make_unique<OpenInBrowserView>(OpenInBrowserView::Context{
            .app = menu::Constants::appInfo(app),
            .url = QUrl(link),
            .filePath = filePath,
            .dismiss = [this] { ++dismissed; },
            .uploads = model.get(),
            .services = log.services(),
            .timing = {kPoll},
        });
        view->show();
        return view;
    }

    QString picture(const QString& name, QColor colour = QColor(0x2f, 0x80, 0xed)) {
        return writePicture(captures + QLatin1Char('/') + name, {640, 360}, colour, colour.darker());
    }

    TempXdg xdg;
    const QString captures = xdg.cacheHome() + QStringLiteral("/com.tarvo.mac/Captures");
    std::unique_ptr<menu::UploadListModel> model;
    ServiceLog log;
    int dismissed = 0;
};

TEST_F(UploadCompletedTest, TheCardActsOnTheReportedUploadEvenWhenANewerOneArrived) {
    const QString reported = picture(QStringLiteral("reported.png"), Qt::red);
    const QString newer = picture(QStringLiteral("newer.png"), Qt::green);
    addRecent(*model, upload(reported, Apps::tarvo), QStringLiteral("https://tarvo.app/i/reported"));
    addRecent(*model, upload(newer, Apps::tarvo), QStringLiteral("https://tarvo.app/i/newer"));

    const auto view = card(reported, QStringLiteral("https://tarvo.app/i/reported"), Apps::tarvoPloxa);
    ASSERT_TRUE(waitUntil([&] { return !view->image().isNull(); }));
    EXPECT_EQ(dominantChannel(view->image()), 'r') << "the reported upload's picture";
    EXPECT_FALSE(view->isPolling()) << "the poll ends with the picture";
    EXPECT_TRUE(view->menuButton()->isVisible());
    EXPECT_EQ(view->menuButton()->pos(), QPoint(menu::EllipsisMenuButton::kInset, menu::EllipsisMenuButton::kInset))
        << "8 points in from the picture's top-left corner";
    EXPECT_EQ(view->menuButton()->parentWidget(), view->thumbnail());

    const std::optional<menu::RecentMenuItem> item = view->makeRecentMenuItem();
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->file.filePath, reported);
    EXPECT_EQ(item->campaign, menu::UtmCampaign::notification);
    item->openDrawPage(log.services());
    ASSERT_EQ(log.opened.size(), 1u);
    EXPECT_EQ(log.opened[0].query(), QStringLiteral("utm_source=tarvo_macos&utm_campaign=notification"));
    item->showToast(QStringLiteral("Link copied"));  // shows nothing, and must not fail

    // Remove takes the reported upload off the list, leaves the newer one and closes the card.
    item->remove();
    EXPECT_EQ(dismissed, 1);
    ASSERT_EQ(model->successfulList().size(), 1u);
    EXPECT_EQ(model->successfulList()[0].filePath, newer);
    EXPECT_FALSE(view->menuButton()->isVisible()) << "the actions go with the record";
    EXPECT_FALSE(view->makeRecentMenuItem().has_value());
}

TEST_F(UploadCompletedTest, WithoutTheReportedRecordTheCardOffersNothingAndDoesNotPoll) {
    const QString other = picture(QStringLiteral("other.png"));
    addRecent(*model, upload(other, Apps::tarvo), QStringLiteral("https://tarvo.app/i/other"));
    const struct {
        const char* name;
        QString path;
        QString link;
    } cases[] = {
        {"a file the list does not hold", captures + QStringLiteral("/gone.png"),
         QStringLiteral("https://tarvo.app/i/gone")},
        {"the newest file under another link", other, QStringLiteral("https://tarvo.app/i/elsewhere")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto view = card(c.path, c.link);
        QApplication::processEvents();
        EXPECT_FALSE(view->isPolling());
        EXPECT_FALSE(view->menuButton()->isVisible());
        EXPECT_FALSE(view->makeRecentMenuItem().has_value());
        view->removeReportedUpload();
        EXPECT_EQ(model->successfulList().size(), 1u) << "nothing else is removed";
    }
}

TEST_F(UploadCompletedTest, AVideosThumbnailMadeLaterBringsTheActionsWithinAPoll) {
    // The movie does not decode: the card has no picture until the thumbnail is filled in.
    const QString movie = captures + QStringLiteral("/clip.mp4");
    QFile file(movie);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a movie");
    file.close();
    addRecent(*model, upload(movie, Apps::tarvoVideo), QStringLiteral("https://tarvo.app/v/clip"));

    const auto view = card(movie, QStringLiteral("https://tarvo.app/v/clip"), Apps::tarvoVideo);
    QSignalSpy loads(view->thumbnail(), &menu::ThumbnailView::loaded);
    ASSERT_TRUE(waitUntil([&] { return loads.count() >= 2; })) << "the card keeps looking";
    EXPECT_TRUE(view->isPolling());
    EXPECT_FALSE(view->menuButton()->isVisible());

    model->setRecentVideoData(movie, {picture(QStringLiteral("clip-thumb.png"), Qt::blue), 12});
    ASSERT_TRUE(waitUntil([&] { return view->menuButton()->isVisible(); }));
    EXPECT_EQ(dominantChannel(view->image()), 'b');
    EXPECT_FALSE(view->isPolling());
}

TEST_F(UploadCompletedTest, ThePollStopsWhenTheCardCloses) {
    const QString missing = captures + QStringLiteral("/missing.png");
    addRecent(*model, upload(missing, Apps::tarvo), QStringLiteral("https://tarvo.app/i/missing"));
    const auto view = card(missing, QStringLiteral("https://tarvo.app/i/missing"));
    QSignalSpy loads(view->thumbnail(), &menu::ThumbnailView::loaded);
    ASSERT_TRUE(waitUntil([&] { return loads.count() >= 2; }));
    ASSERT_TRUE(view->isPolling());
    view->hide();
    EXPECT_FALSE(view->isPolling());
    QApplication::processEvents();
    // A load under way when the card closed may still finish; a poll still running would load
    // again every interval.
    const int seen = int(loads.count());
    EXPECT_TRUE(expectNothingWithin([&] { return loads.count() > seen + 1; }, kPoll * 3 + kSchedulingSlack));
}

}  // namespace
}  // namespace tarvo::test
