/*
 * Checks, with GoogleTest and Qt, the menu's parts that show uploads: the action list, the tile of
 * a finished upload, the tile of a running one, the strip that holds both, and the larger
 * thumbnail view. The actions and tiles work against a ServiceLog, which notes what was copied,
 * opened and reported, so a test acts on a widget and then compares the log. The strip tests drive
 * an upload list model instead and watch which tiles follow from it. Reading pictures and movies
 * ends later than the call that starts it, so those tests poll with waitUntil before they look at
 * the result. The last tests write real movies and use the process's open descriptors to tell when
 * a decode begins and ends.
 */
#include "MovieFixture.h"
#include "RecentUploadsFixture.h"
#include "menu/apps/Apps.h"
#include "menu/ui/RecentItemCell.h"
#include "menu/ui/RecentItemsView.h"
#include "menu/ui/ThumbnailView.h"
#include "menu/ui/UploadingItemCell.h"
#include "menu/uploads/EmbedTextBuilder.h"
#include "menu/uploads/UploadedFile.h"
#include "platform/core/Localization.h"
#include "tests/support/StallMeter.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QBuffer>
#include <QEnterEvent>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QtMath>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tarvo::test {
namespace {

using menu::RecentItemCell;
using menu::RecentItemsView;
using menu::RecentMenuItem;
using menu::ThumbnailView;
using menu::UploadingEntry;
using menu::UploadingItemCell;
using menu::UploadPhase;
using menu::UtmCampaign;
using plat::L;
using Apps = menu::Constants::Apps;

// Callers look at the size alone, so one plain colour will do. The fill is still needed: a QImage
// made from a size starts with undefined pixels.
QImage picture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
}

// A folder where Tarvo Video keeps its recordings, which the thumbnail view reads movies from.
QString videosFolder(const TempXdg& xdg) {
    // The checks here are EXPECT and not ASSERT because ASSERT returns without a value, which a
    // function returning QString cannot do. A failure is therefore reported while the path is
    // still handed back.
    const QString videos = xdg.cacheHome() + QStringLiteral("/com.tarvo.gif/Videos");
    EXPECT_TRUE(QDir().mkpath(videos));
    // The mode is set explicitly since mkpath leaves it to the umask: after this only the owner
    // can list, enter or write the folder.
    EXPECT_EQ(::chmod(QFile::encodeName(videos).constData(), 0700), 0);
    return videos;
}

// Whether this process holds the file open.
bool isOpenHere(const QString& path) {
    // The links in /proc/self/fd name the resolved path, so the path asked about has to be
    // resolved too, or a symbolic link in a parent folder would hide the match. The file must
    // exist, because canonicalFilePath is empty otherwise.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    // Every kind of entry: a descriptor of a regular file is a link that QDir counts as a file.
    for (const QString& fd : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // The listing is complete before the loop starts, so a descriptor may have been closed in
        // between. Its link target is then empty and matches nothing.
        if (QFileInfo(descriptors.filePath(fd)).symLinkTarget() == target) return true;
    }
    return false;
}

// Separators carry no name of their own, so they become "|". One list comparison then covers the
// entries, their order and their grouping.
QStringList actionNames(const QMenu& menu) {
    QStringList names;
    for (const QAction* action : menu.actions()) {
        names.append(action->isSeparator() ? QStringLiteral("|") : action->objectName());
    }
    return names;
}

// Returns null when no entry has the name. The caller below uses the result without a check, which
// holds only because it has compared the whole name list first.
QAction* action(const QMenu& menu, const QString& name) {
    for (QAction* candidate : menu.actions()) {
        if (candidate->objectName() == name) return candidate;
    }
    return nullptr;
}

// ---- Actions

TEST(RecentMenuItemTest, RowsAndWhatEachActionDoes) {
    // The query is there on purpose: copying and opening the link must keep "?ref=x", while the
    // draw or trim page must replace it.
    const QString link = QStringLiteral("https://tarvo.app/i/abc?ref=x");
    for (const bool isVideo : {false, true}) {
        SCOPED_TRACE(isVideo ? "video" : "image");
        // The log, the toasts and the counter are made anew for each pass, so the image pass
        // starts from zero after the video pass.
        ServiceLog log;
        QStringList toasts;
        int removed = 0;
        // The two callbacks hold references to removed and toasts, which are declared earlier and
        // so outlive the item. The picture's width of 300 is the same 300 that is given to
        // EmbedTextBuilder further down.
        RecentMenuItem item{QUrl(link),
                            link,
                            picture(300, 200),
                            upload(isVideo ? QStringLiteral("/c/clip.mp4") : QStringLiteral("/c/shot.png"),
                                   isVideo ? Apps::tarvoVideo : Apps::tarvo),
                            [&] { ++removed; },
                            [&](const QString& text) { toasts.append(text); },
                            UtmCampaign::recentList};
        QMenu menu;
        menu::populateRecentMenu(menu, item, log.services());
        const QStringList expected = isVideo
                                         ? QStringList{"copy-url",
                                                       "embed-in-html",
                                                       "embed-in-markdown",
                                                       "|",
                                                       "open-in-browser",
                                                       "open-trim-view",
                                                       "|",
                                                       "remove-from-recent-uploads"}
                                         : QStringList{"copy-url",          "copy-image", "embed-in-html",
                                                       "embed-in-markdown", "|",          "open-in-browser",
                                                       "open-draw-view",    "|",          "remove-from-recent-uploads"};
        // A still has nine rows and a video eight: "copy-image" exists for stills only, and the
        // page opened is draw for a still and trim for a video. This must be an ASSERT, as the
        // next line dereferences the entry it finds by name.
        ASSERT_EQ(actionNames(menu), expected);
        EXPECT_EQ(action(menu, "copy-url")->text(), L(QStringLiteral("copy-url")));

        // Everything is triggered once in menu order, separators included, so the logs below are
        // expected in that same order and separators must add nothing to them.
        for (QAction* entry : menu.actions()) entry->trigger();
        const menu::EmbedTextBuilder embeds(link, 300, isVideo, item.file.filePath);
        EXPECT_EQ(log.copiedTexts, (QStringList{link, embeds.htmlEmbedText(), embeds.markdownEmbedText()}));
        EXPECT_EQ(log.copiedImages.size(), isVideo ? 0u : 1u);
        const QString page = isVideo ? QStringLiteral("trim") : QStringLiteral("draw");
        // Guards the two index accesses that follow: the link itself first, then its draw or trim
        // page.
        ASSERT_EQ(log.opened.size(), 2u);
        EXPECT_EQ(log.opened[0], QUrl(link));
        EXPECT_EQ(
            log.opened[1].toString(),
            QStringLiteral("https://tarvo.app/i/abc/%1?utm_source=tarvo_macos&utm_campaign=recent_list").arg(page));
        // Not each action reports an event: the embed and remove actions report none, and neither
        // does the draw page of a still, whereas the trim page of a video does.
        const QStringList videoEvents{"copy_recent_image_url", "open_recent_image", "trim_recent_video"};
        const QStringList imageEvents{"copy_recent_image_url", "copy_recent_image", "open_recent_image"};
        EXPECT_EQ(log.events, isVideo ? videoEvents : imageEvents);
        QStringList toastKeys{"link-copied", "embed-in-html-copied", "embed-in-markdown-copied"};
        // Index 1 is the place of "copy-image" in the menu, right after "copy-url". Opening and
        // removing show no toast, so a still gives four and a video three.
        if (!isVideo) toastKeys.insert(1, "image-copied");
        QStringList expectedToasts;
        for (const QString& key : toastKeys) expectedToasts.append(L(key));
        EXPECT_EQ(toasts, expectedToasts);
        EXPECT_EQ(removed, 1);
    }
}

// The page's name is added to the path and the whole query is replaced by the campaign's, while a
// fragment survives behind the new query. For example, "/v/xyz?a=1&b=2" with "trim" becomes
// "/v/xyz/trim?utm_source=...", and "/i/abc/" does not end up with a double slash.
TEST(RecentMenuItemTest, CampaignLinksReplaceTheQuery) {
    struct Case {
        const char* link;
        const char* segment;
        UtmCampaign campaign;
        const char* expected;
    };
    for (const Case& c : {
             Case{"https://tarvo.app/i/abc", "draw", UtmCampaign::recentList,
                  "https://tarvo.app/i/abc/draw?utm_source=tarvo_macos&utm_campaign=recent_list"},
             Case{"https://tarvo.app/v/xyz?a=1&b=2", "trim", UtmCampaign::notification,
                  "https://tarvo.app/v/xyz/trim?utm_source=tarvo_macos&utm_campaign=notification"},
             Case{"https://tarvo.app/i/abc/", "draw", UtmCampaign::recentList,
                  "https://tarvo.app/i/abc/draw?utm_source=tarvo_macos&utm_campaign=recent_list"},
             Case{"https://tarvo.app/i/abc#top", "draw", UtmCampaign::recentList,
                  "https://tarvo.app/i/abc/draw?utm_source=tarvo_macos&utm_campaign=recent_list#top"},
             // An encoded "/" belongs to the item's name: the path stays as encoded.
             Case{"https://tarvo.app/i/a%2Fb", "draw", UtmCampaign::recentList,
                  "https://tarvo.app/i/a%2Fb/draw?utm_source=tarvo_macos&utm_campaign=recent_list"},
             Case{"https://tarvo.app/i/a%20b%25c", "trim", UtmCampaign::recentList,
                  "https://tarvo.app/i/a%20b%25c/trim?utm_source=tarvo_macos&utm_campaign=recent_list"},
         }) {
        SCOPED_TRACE(c.link);
        // Compared fully encoded, because the default string form of a QUrl shows "%20" as a space
        // and would hide a change in the encoding.
        EXPECT_EQ(menu::campaignPageLink(QUrl(c.link), c.segment, c.campaign).toString(QUrl::FullyEncoded),
                  QString(c.expected));
    }
    // An empty link must stay invalid and not turn into a relative one made of the page's name and
    // a query.
    EXPECT_FALSE(menu::campaignPageLink(QUrl(), "draw", UtmCampaign::recentList).isValid());
}

// ---- The recent tile

class RecentItemCellTest : public ::testing::Test {
protected:
    // Builds a tile whose removal does nothing and whose actions end up in log_. The tiles are
    // local to the test bodies, so they are gone before the fixture destroys the log they refer
    // to.
    std::unique_ptr<RecentItemCell> cell(QImage image, menu::UploadedFile file, RecentItemCell::Timing timing = {}) {
        return std::make_unique<RecentItemCell>(
            QUrl(link_), link_, std::move(image), std::move(file), [] {}, log_.services(), timing);
    }
    const QString link_ = QStringLiteral("https://tarvo.app/i/abc");
    ServiceLog log_;
};

TEST_F(RecentItemCellTest, PictureAtItsOwnSizeOrFittedAndTheLengthBadge) {
    // The tile is 115 by 115. A smaller picture keeps its size and is centred: (115 - 100) / 2 =
    // 7.5 and (115 - 80) / 2 = 17.5.
    EXPECT_EQ(cell(picture(100, 80), upload("/c/a.png", Apps::tarvo))->pictureRect(), QRectF(7.5, 17.5, 100, 80));
    // A larger one is scaled to fit: 115 / 400 = 0.2875, so 300 becomes 86.25 high, and (115 -
    // 86.25) / 2 = 14.375 is left above it.
    EXPECT_EQ(cell(picture(400, 300), upload("/c/a.png", Apps::tarvo))->pictureRect(), QRectF(0, 14.375, 115, 86.25));
    // A high-resolution picture counts in points.
    QImage retina = picture(200, 160);
    // 200 by 160 pixels at ratio 2 are 100 by 80 points, so the same rectangle is expected as for
    // the first picture.
    retina.setDevicePixelRatio(2);
    EXPECT_EQ(cell(retina, upload("/c/a.png", Apps::tarvo))->pictureRect(), QRectF(7.5, 17.5, 100, 80));

    struct Badge {
        Apps app;
        std::optional<double> duration;
        QString text;
    };
    // The app decides whether there is a badge, not the file's name, which is an .mp4 in all six
    // cases. Seconds are cut off and not rounded (59.9 gives "00:59"), minutes run past an hour
    // (3725 = 62 * 60 + 5 gives "62:05"), and a video of unknown length shows "00:00".
    for (const Badge& b : {Badge{Apps::tarvoVideo, 65, "01:05"}, Badge{Apps::tarvoVideo, std::nullopt, "00:00"},
                           Badge{Apps::tarvoVideoPloxa, 3725, "62:05"}, Badge{Apps::tarvoVideo, 59.9, "00:59"},
                           Badge{Apps::tarvo, 65, ""}, Badge{Apps::tarvoPloxa, std::nullopt, ""}}) {
        SCOPED_TRACE(b.text.toStdString());
        menu::UploadedFile file = upload("/c/a.mp4", b.app);
        file.duration = b.duration;
        EXPECT_EQ(cell(picture(10, 10), file)->badgeText(), b.text);
    }
}

TEST_F(RecentItemCellTest, AClickCopiesAndOpensTheLinkWithoutConfirmation) {
    auto tile = cell(picture(50, 50), upload("/c/a.png", Apps::tarvo));
    tile->show();
    // The click lands inside the tile but away from its top left corner, where the menu button
    // sits.
    QTest::mouseClick(tile.get(), Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_EQ(log_.copiedTexts, QStringList{link_});
    EXPECT_EQ(log_.opened, std::vector<QUrl>{QUrl(link_)});
    // A plain click differs from the menu's "copy-url": it reports no event and leaves the
    // confirmation hidden, although it puts the same text on the clipboard log.
    EXPECT_TRUE(log_.events.isEmpty());
    EXPECT_EQ(tile->indicatorOpacity(), 0);
}

TEST_F(RecentItemCellTest, AConfirmationHoldsThenFadesAndASecondOneOnlyChangesTheText) {
    // Both times are short so that the wait for the opacity to reach 0 ends soon.
    auto tile = cell(picture(50, 50), upload("/c/a.png", Apps::tarvo),
                     RecentItemCell::Timing{std::chrono::milliseconds(150), std::chrono::milliseconds(50)});
    // Through the menu's action, as the user gets it.
    tile->menuItem().copyLink(log_.services());
    // The item's toast callback leads back to its tile: copying through the item is what sets the
    // tile's message.
    EXPECT_EQ(tile->toastMessage(), L(QStringLiteral("link-copied")));
    EXPECT_EQ(tile->indicatorOpacity(), 1.0);
    // A second message while the first is still shown replaces the text and must not make the
    // opacity dip or start over from 0.
    tile->presentToast(QStringLiteral("second"));
    EXPECT_EQ(tile->toastMessage(), QStringLiteral("second"));
    EXPECT_EQ(tile->indicatorOpacity(), 1.0);
    ASSERT_TRUE(waitUntil([&] { return tile->indicatorOpacity() == 0; }));
    EXPECT_EQ(tile->toastMessage(), QStringLiteral("second"));  // kept after fading
}

TEST_F(RecentItemCellTest, DragDataIsMadeOnlyWhenTheTargetAsksForIt) {
    auto tile = cell(picture(40, 30), upload("/c/a.png", Apps::tarvo));
    // makeDragItemProvider returns a bare pointer that the caller owns. No QDrag takes it over
    // here, so the test has to delete it.
    std::unique_ptr<QMimeData> data(tile->makeDragItemProvider());
    // The event is reported when the drag data is made, before a target has asked for any format.
    EXPECT_EQ(log_.events, QStringList{"begin_drag_image"});
    auto* lazy = qobject_cast<menu::RecentDragData*>(data.get());
    ASSERT_TRUE(lazy);
    EXPECT_TRUE(data->hasFormat("image/png"));
    EXPECT_TRUE(data->hasFormat("text/uri-list"));
    EXPECT_TRUE(data->hasFormat("text/plain;charset=utf-8"));
    // Asking whether a format is offered must not produce it, otherwise a drag passing over a
    // window would already encode the picture.
    EXPECT_TRUE(lazy->producedFormats().isEmpty());

    EXPECT_EQ(data->data("text/plain;charset=utf-8"), link_.toUtf8());
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl(link_)});
    // Just the two formats read so far are listed. The PNG joins them only through the read below.
    EXPECT_EQ(lazy->producedFormats(), (QStringList{"text/plain;charset=utf-8", "text/uri-list"}));
    QImage dropped;
    ASSERT_TRUE(dropped.loadFromData(data->data("image/png"), "PNG"));
    EXPECT_EQ(dropped.size(), QSize(40, 30));

    // Without a picture only the link can be dropped.
    auto bare = cell(QImage(), upload("/c/a.png", Apps::tarvo));
    // With a null image the PNG format is not even offered, so a target cannot pick it and receive
    // nothing.
    std::unique_ptr<QMimeData> linkOnly(bare->makeDragItemProvider());
    EXPECT_FALSE(linkOnly->hasFormat("image/png"));
    EXPECT_TRUE(linkOnly->hasUrls());
}

// The tile keeps its picture at the size it shows it; what is copied or dragged out is the whole
// picture, read again from the upload's file (a video's from its thumbnail).
TEST_F(RecentItemCellTest, CopiesAndDragsTheWholePictureReadFromItsFile) {
    // Stands in for reading files: two paths give a picture larger than the one on the tile, and
    // any other path gives a null image, as for a file that is gone.
    log_.readPicture = [](const QString& path) {
        return path == "/c/a.png" ? picture(1600, 1200) : path == "/c/thumb.png" ? picture(640, 360) : QImage();
    };
    auto tile = cell(picture(230, 172), upload("/c/a.png", Apps::tarvo));
    tile->menuItem().copyImage(log_.services());
    // The whole picture may arrive after copyImage has returned, hence the wait before the log is
    // indexed.
    ASSERT_TRUE(waitUntil([&] { return log_.copiedImages.size() == 1; }));
    EXPECT_EQ(log_.copiedImages[0].size(), QSize(1600, 1200));
    EXPECT_EQ(log_.events, QStringList{"copy_recent_image"});
    EXPECT_EQ(tile->toastMessage(), L(QStringLiteral("image-copied")));

    menu::UploadedFile video = upload("/c/clip.mp4", Apps::tarvoVideo);
    video.thumbnailPath = QStringLiteral("/c/thumb.png");
    struct Drag {
        const char* what;
        menu::UploadedFile file;
        QSize dropped;
    };
    // The picture dropped comes from the file for a still (1600 by 1200) and from thumbnailPath
    // for a video (640 by 360). When the read gives nothing, the tile's own 230 by 172 picture is
    // used instead.
    for (const Drag& d :
         {Drag{"a still", upload("/c/a.png", Apps::tarvo), {1600, 1200}}, Drag{"a video", video, {640, 360}},
          Drag{"a file that cannot be read any more", upload("/c/gone.png", Apps::tarvo), {230, 172}}}) {
        SCOPED_TRACE(d.what);
        // The tile is a temporary that is destroyed at the end of this statement, so the drag data
        // has to work without the tile it came from.
        std::unique_ptr<QMimeData> data(cell(picture(230, 172), d.file)->makeDragItemProvider());
        QImage dropped;
        ASSERT_TRUE(dropped.loadFromData(data->data("image/png"), "PNG"));
        EXPECT_EQ(dropped.size(), d.dropped);
    }

    // A file that cannot be read any more: the picture shown is copied.
    cell(picture(230, 172), upload("/c/gone.png", Apps::tarvo))->menuItem().copyImage(log_.services());
    // Here too the tile is gone before the wait begins: a copy once started must finish without
    // it.
    ASSERT_TRUE(waitUntil([&] { return log_.copiedImages.size() == 2; }));
    EXPECT_EQ(log_.copiedImages[1].size(), QSize(230, 172));
}

TEST_F(RecentItemCellTest, TheMenuButtonShowsUnderThePointerAtTheTopLeft) {
    auto tile = cell(picture(50, 50), upload("/c/a.png", Apps::tarvo));
    tile->show();
    EXPECT_FALSE(tile->menuButton()->isVisible());
    // The enter and leave events are sent by hand, so the result does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(50, 50), QPointF(50, 50), tile->mapToGlobal(QPointF(50, 50)));
    QApplication::sendEvent(tile.get(), &enter);
    EXPECT_TRUE(tile->isHovered());
    EXPECT_TRUE(tile->menuButton()->isVisible());
    EXPECT_EQ(tile->menuButton()->geometry(), QRect(8, 8, 24, 24));
    // Its menu holds the upload's actions, filled when it opens.
    QMenu* menu = tile->menuButton()->menu();
    // Emitting the signal fills the menu without opening a popup. The count of 9 matches a still's
    // rows in the action test, both separators included.
    emit menu->aboutToShow();
    EXPECT_EQ(actionNames(*menu).size(), 9);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(tile.get(), &leave);
    EXPECT_FALSE(tile->menuButton()->isVisible());
}

// ---- The uploading tile

TEST(UploadingItemCellTest, StatusTextAndArc) {
    struct Case {
        UploadPhase phase;
        std::optional<double> fraction;
        QString text;
        std::optional<double> arc;
    };
    // The percentage is rounded (0.426 gives "43%"), while the arc uses the fraction itself but
    // never less than 0.02, so that at "0%" something can be seen. Converting shows its word even
    // when the fraction is known, though the arc still follows it. Without a fraction there is no
    // arc at all.
    for (const Case& c :
         {Case{UploadPhase::uploading, 0.426, "43%", 0.426}, Case{UploadPhase::uploading, 0.5, "50%", 0.5},
          Case{UploadPhase::uploading, 0.004, "0%", 0.02}, Case{UploadPhase::uploading, 1.0, "100%", 1.0},
          Case{UploadPhase::uploading, std::nullopt, L("uploading-cell"), std::nullopt},
          Case{UploadPhase::converting, 0.3, L("converting-cell"), 0.3},
          Case{UploadPhase::converting, std::nullopt, L("converting-cell"), std::nullopt}}) {
        SCOPED_TRACE(c.text.toStdString());
        UploadingEntry entry{upload("/c/a.png", Apps::tarvo), c.phase, c.fraction, false, 1};
        EXPECT_EQ(UploadingItemCell::statusText(entry), c.text);
        EXPECT_EQ(UploadingItemCell::arcFraction(entry), c.arc);
    }
}

TEST(UploadingItemCellTest, LooksCancelAndAToolTipAssignedOnce) {
    // Converting without a fraction is the state in which the tile spins.
    UploadingEntry entry{upload("/c/a.mov", Apps::tarvoVideo), UploadPhase::converting, std::nullopt, false, 1};
    int cancels = 0;
    UploadingItemCell tile(entry, QImage(), [&] { ++cancels; });
    tile.show();
    EXPECT_TRUE(tile.isSpinning());
    EXPECT_TRUE(tile.cancelButton()->isVisible());
    EXPECT_EQ(tile.cancelButton()->toolTip(), L("cancel-upload"));
    // Progress messages rebuild the tile; the tooltip is not assigned again.
    int toolTipChanges = 0;
    // Counts tooltip changes on the cancel button. Returning false lets every event go on to the
    // button, so watching does not alter how it behaves.
    struct Counter : QObject {
        int& count;
        explicit Counter(int& c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::ToolTipChange) ++count;
            return false;
        }
    } counter(toolTipChanges);
    // Installed after the tile is built, so the one assignment made during construction is not
    // counted.
    tile.cancelButton()->installEventFilter(&counter);
    for (const double fraction : {0.1, 0.2, 0.3}) {
        entry.phase = UploadPhase::uploading;
        entry.fraction = fraction;
        tile.setEntry(entry, QImage());
    }
    EXPECT_EQ(toolTipChanges, 0);
    // The last entry set has a fraction of 0.3, so the arc can show real progress and the spinning
    // has stopped.
    EXPECT_FALSE(tile.isSpinning());

    QTest::mouseClick(tile.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);

    // The click has to come before this step, since a cancelled entry hides the button. The
    // spinner must not start again either.
    entry.isCanceled = true;
    tile.setEntry(entry, QImage());
    EXPECT_FALSE(tile.cancelButton()->isVisible());
    EXPECT_FALSE(tile.isSpinning());
}

// ---- The strip

class RecordingModel : public menu::UploadListModel {
public:
    RecordingModel() : UploadListModel(stripModelDependencies()) {}
    // Only notes the path and does not pass the request to the base class. The upload therefore
    // stays in the list after a click on cancel, and the strip test can go on to complete it.
    void requestUploadCancel(const QString& filePath) override { cancelRequests.append(filePath); }
    QStringList cancelRequests;
};

// Gives each strip test its own picture folder, picture cache and log. Members are built in the
// order declared and destroyed in reverse, so xdg_ is there before the others and outlasts them.
class RecentItemsViewTest : public ::testing::Test {
protected:
    // Writes a small picture that can be decoded and returns its path. Calling it again with the
    // same name writes the file afresh, which the test of the incomplete still relies on.
    QString pictureAt(const QString& name) {
        return writePicture(pictures_.filePath(name), {160, 120}, Qt::red, Qt::blue);
    }
    // Turns the strip into strings such as "recent:new.png", kind and file name in tile order, so
    // one comparison checks contents and order. A widget of another kind would add no entry.
    static QStringList tilePaths(const RecentItemsView& strip) {
        QStringList paths;
        for (QWidget* tile : strip.tiles()) {
            if (auto* recent = qobject_cast<RecentItemCell*>(tile))
                paths.append("recent:" + QFileInfo(recent->file().filePath).fileName());
            if (auto* uploading = qobject_cast<UploadingItemCell*>(tile))
                paths.append("uploading:" + QFileInfo(uploading->entry().file.filePath).fileName());
        }
        return paths;
    }
    TempXdg xdg_;
    QTemporaryDir pictures_;
    std::unique_ptr<menu::ReportedPictureCache> cache_ = makePictureCache();
    ServiceLog log_;
};

TEST_F(RecentItemsViewTest, TilesOfTheEditionInOrderWithoutUnreadablePicturesOrLinks) {
    // Stored before the model starts: one record with a link that is not a URL, one whose
    // picture is gone.
    std::vector<menu::UploadedFile> stored;
    for (const auto& [name, app, link] : {std::tuple{"old.png", Apps::tarvo, "https://tarvo.app/i/old"},
                                          std::tuple{"badlink.png", Apps::tarvo, "http://[not a url"},
                                          std::tuple{"gone.png", Apps::tarvo, "https://tarvo.app/i/gone"},
                                          std::tuple{"team.png", Apps::tarvoPloxa, "https://team.tarvo.app/i/t"},
                                          std::tuple{"new.png", Apps::tarvo, "https://tarvo.app/i/new"}}) {
        // The path of "gone.png" is used without writing the file, which is what makes its picture
        // unreadable.
        menu::UploadedFile file = upload(QString(name) == "gone.png" ? pictures_.filePath(name) : pictureAt(name), app);
        file.tarvoUrl = QString(link);
        stored.push_back(file);
    }
    // The list is stored oldest first: "old.png" goes in first and "new.png" last, and the strip
    // is expected to show them the other way round.
    ASSERT_TRUE(plat::Defaults::standard(build::text(build::kMenuBundleId))
                    .setData(QStringLiteral("successfulFiles"), *menu::encodeUploadedFiles(stored)));
    RecordingModel model;
    model.beginUpload(upload(pictureAt("flying.png"), Apps::tarvo), std::nullopt);
    model.beginUpload(upload(pictures_.filePath("rec.mov"), Apps::tarvoVideo), std::nullopt);
    model.beginUpload(upload(pictureAt("teamflying.png"), Apps::tarvoVideoPloxa), std::nullopt);

    QWidget host;
    // The strips are destroyed before host, as they are declared after it, so the parent does not
    // try to delete them a second time. The first argument picks the edition: false shows the
    // plain apps, true the two Ploxa ones.
    RecentItemsView personal(false, model, log_.services(), *cache_, &host);
    RecentItemsView team(true, model, log_.services(), *cache_, &host);
    // Every picture read (a tile holds its place while its picture is read).
    ASSERT_TRUE(
        waitUntil([&] { return !cache_->isLoading() && personal.tiles().size() == 4 && team.tiles().size() == 2; }));
    // Running uploads come first in the order they began, then finished ones from newest to
    // oldest. Of the four stored personal records two are dropped, for the bad link and the
    // unreadable picture, which leaves 2 + 2 = 4 tiles.
    EXPECT_EQ(tilePaths(personal),
              (QStringList{"uploading:flying.png", "uploading:rec.mov", "recent:new.png", "recent:old.png"}));
    EXPECT_EQ(tilePaths(team), (QStringList{"uploading:teamflying.png", "recent:team.png"}));
    // An uploading video has no picture until its thumbnail comes; an image shows itself.
    EXPECT_TRUE(qobject_cast<UploadingItemCell*>(personal.tiles()[1])->picture().isNull());
    EXPECT_FALSE(qobject_cast<UploadingItemCell*>(personal.tiles()[0])->picture().isNull());

    // Progress keeps the tile itself (its hover and spinning live on); cancel asks the model.
    QWidget* flying = personal.tiles()[0];
    // Comparing the pointers proves that the widget was updated in place. A replaced tile would
    // show the same fraction but lose its hover state.
    model.updateProgress(pictures_.filePath("flying.png"), QStringLiteral("uploading"), 0.5);
    EXPECT_EQ(personal.tiles()[0], flying);
    EXPECT_EQ(qobject_cast<UploadingItemCell*>(flying)->entry().fraction, 0.5);
    QTest::mouseClick(qobject_cast<UploadingItemCell*>(flying)->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(model.cancelRequests, QStringList{pictures_.filePath("flying.png")});

    // Completion brings the upload back as the newest recent tile; removal takes it away.
    model.completeUpload(pictures_.filePath("flying.png"), QStringLiteral("https://tarvo.app/i/flying"));
    // The finished upload moves from the running group to the head of the recent group, ahead of
    // "new.png".
    ASSERT_TRUE(waitUntil([&] { return tilePaths(personal).contains("recent:flying.png"); }));
    EXPECT_EQ(tilePaths(personal),
              (QStringList{"uploading:rec.mov", "recent:flying.png", "recent:new.png", "recent:old.png"}));
    model.removeRecent(pictures_.filePath("new.png"));
    // No wait here: a removal must reach the strip within the call to the model.
    EXPECT_EQ(tilePaths(personal), (QStringList{"uploading:rec.mov", "recent:flying.png", "recent:old.png"}));
}

// Tiles hold their pictures at twice their side at most, in points as large as the files'.
TEST_F(RecentItemsViewTest, TilesHoldTheirPicturesAtTheSizeTheyShowThem) {
    RecordingModel model;
    // One picture is wider than high and the other higher than wide, so each direction of the
    // limit is tested: the width binds for "done.png" and the height for "flying.png".
    addRecent(model, upload(writePicture(pictures_.filePath("done.png"), {1600, 1200}, Qt::red, Qt::blue), Apps::tarvo),
              QStringLiteral("https://tarvo.app/i/done"));
    model.beginUpload(
        upload(writePicture(pictures_.filePath("flying.png"), {1200, 1600}, Qt::red, Qt::blue), Apps::tarvo),
        std::nullopt);
    QWidget host;
    RecentItemsView strip(false, model, log_.services(), *cache_, &host);
    // A recent tile shows before its picture has been read: both pictures are waited for.
    ASSERT_TRUE(waitUntil([&] {
        return strip.tiles().size() == 2 && !qobject_cast<UploadingItemCell*>(strip.tiles()[0])->picture().isNull() &&
               !qobject_cast<RecentItemCell*>(strip.tiles()[1])->image().isNull();
    }));
    // The limit is in pixels and grows with the screen's ratio. With the tile side of 115 and a
    // ratio of 1 it is 230 by 230.
    const QSize most = strip.pictureSize();
    EXPECT_EQ(most, QSize(qCeil(2 * RecentItemCell::kSide * strip.devicePixelRatioF()),
                          qCeil(2 * RecentItemCell::kSide * strip.devicePixelRatioF())));
    const QImage uploading = qobject_cast<UploadingItemCell*>(strip.tiles()[0])->picture();
    const auto* recent = qobject_cast<RecentItemCell*>(strip.tiles()[1]);
    // The height is the side that reaches the limit. The pixel ratio is then chosen so that the
    // width still counts as exactly 1200 points.
    EXPECT_EQ(uploading.height(), most.height());
    EXPECT_DOUBLE_EQ(uploading.deviceIndependentSize().width(), 1200);
    // Stricter than the line before it, which also accepts a value a few rounding steps below
    // 1200.
    EXPECT_GE(uploading.deviceIndependentSize().width(), 1200);
    // The height can only be near 1600, as the width in pixels is a whole number. At a limit of
    // 230, 1200 by 1600 shrinks to 172.5 by 230: with 172 pixels the height counts as about 1604.7
    // points, with 173 as about 1595.4.
    EXPECT_NEAR(uploading.deviceIndependentSize().height(), 1600, 5);
    EXPECT_EQ(recent->image().width(), most.width());
    EXPECT_DOUBLE_EQ(recent->image().deviceIndependentSize().width(), 1600);
    EXPECT_GE(recent->image().deviceIndependentSize().width(), 1600);
    // Drawn as the whole picture would be: fitted into the tile.
    EXPECT_NEAR(recent->pictureRect().width(), 115, 0.01);
    // The same rounding shows here: 172 or 173 pixels of height against 230 of width give 86 or
    // 86.5 in the tile, each within 0.5 of 86.25.
    EXPECT_NEAR(recent->pictureRect().height(), 86.25, 0.5);
    // Two pictures at four bytes a pixel, so at a limit of 230 at most 2 * 230 * 230 * 4 = 423200
    // bytes. The originals must not stay in the cache beside the reduced ones.
    EXPECT_LE(cache_->bytes(), 2 * qint64(most.width()) * most.height() * 4);
}

TEST_F(RecentItemsViewTest, AStillNotCompleteAtItsFirstReadGetsItsTileOnceItIs) {
    const QString path = pictureAt("shot.png");
    const qint64 whole = QFileInfo(path).size();
    // Half a file is what a reader finds while the picture is still being written: the path exists
    // but the content does not decode.
    ASSERT_TRUE(QFile::resize(path, whole / 2));
    RecordingModel model;
    model.beginUpload(upload(path, Apps::tarvo), std::nullopt);
    QWidget host;
    RecentItemsView strip(false, model, log_.services(), *cache_, &host);
    // The tile of a running upload appears even though its read failed. It merely has no picture,
    // which the next line makes certain before the file is completed.
    ASSERT_TRUE(waitUntil([&] { return strip.tiles().size() == 1 && !cache_->isLoading(); }));
    ASSERT_TRUE(qobject_cast<UploadingItemCell*>(strip.tiles()[0])->picture().isNull());

    // The whole file is written back under the same path. The failed read must not stick to that
    // path, or the finished upload would never get its tile.
    pictureAt("shot.png");
    model.completeUpload(path, QStringLiteral("https://tarvo.app/i/shot"));
    EXPECT_TRUE(waitUntil([&] { return tilePaths(strip) == QStringList{"recent:shot.png"}; }));
}

TEST_F(RecentItemsViewTest, AnEditionWithoutUploadsHasNoStrip) {
    RecordingModel model;
    model.beginUpload(upload(pictureAt("team.png"), Apps::tarvoPloxa), std::nullopt);
    QWidget host;
    // Both strips belong to host, which deletes them.
    auto* personal = new RecentItemsView(false, model, log_.services(), *cache_, &host);
    auto* team = new RecentItemsView(true, model, log_.services(), *cache_, &host);
    // isVisible is true only once the parent is shown as well, so without this call the check on
    // the team strip would fail.
    host.show();
    EXPECT_FALSE(personal->isVisible());
    EXPECT_TRUE(team->isVisible());
    QSignalSpy emptiness(team, &RecentItemsView::emptinessChanged);
    // The failed upload was the only one of this edition. The strip must hide by itself and
    // announce the change once, not once for each step of the update.
    model.failUpload(pictures_.filePath("team.png"));
    EXPECT_FALSE(team->isVisible());
    EXPECT_EQ(emptiness.count(), 1);
}

// ---- The thumbnail view

TEST(ThumbnailViewTest, FrameTimesVideoNamesAndTheNewestPath) {
    // Ten times spread evenly from 0: 45 / 10 = 4.5 s apart, so the last is at 40.5 s and none
    // falls on the very end of the movie. A length of 60 s is still animated, while 61 s and a
    // length that is not a number give no times.
    const std::vector<double> times = ThumbnailView::animationFrameTimes(45);
    ASSERT_EQ(times.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_DOUBLE_EQ(times[i], 4.5 * i);
    EXPECT_EQ(ThumbnailView::animationFrameTimes(60).size(), 10u);
    EXPECT_TRUE(ThumbnailView::animationFrameTimes(61).empty());
    EXPECT_TRUE(ThumbnailView::animationFrameTimes(NAN).empty());

    // The extension is compared without regard to case. A bare "mov" has no extension and so is
    // not a video, and neither is an .mkv.
    for (const auto& [name, isVideo] : {std::pair{"a.mp4", true},
                                        {"a.MOV", true},
                                        {"a.m4v", true},
                                        {"a.Avi", true},
                                        {"a.png", false},
                                        {"a.mkv", false},
                                        {"mov", false}}) {
        EXPECT_EQ(ThumbnailView::isVideoPath(name), isVideo) << name;
    }
    menu::UploadedFile older = upload("/c/old.png", Apps::tarvo);
    menu::UploadedFile newest = upload("/v/new.mp4", Apps::tarvoVideo);
    // The newest upload is the last in the list. Its own path is the answer until it has a
    // thumbnail, which then takes precedence, and an empty list gives no path.
    EXPECT_EQ(ThumbnailView::latestRecentPath({older, newest}), QString("/v/new.mp4"));
    newest.thumbnailPath = QString("/t/N.png");
    EXPECT_EQ(ThumbnailView::latestRecentPath({older, newest}), QString("/t/N.png"));
    EXPECT_FALSE(ThumbnailView::latestRecentPath({}));
}

TEST(ThumbnailViewTest, FramesCycleInRangeAndAClickOpensTheLink) {
    std::vector<QUrl> opened;
    // One tick an hour means that the timer does not fire during the test, so the frames move only
    // through advanceFrame.
    ThumbnailView view(
        QUrl("https://tarvo.app/i/x"), 372, 209.25,
        [&](const QUrl& url) {
            opened.push_back(url);
            return true;
        },
        [] { return std::nullopt; }, ThumbnailView::Timing{std::chrono::hours(1)});
    EXPECT_TRUE(view.shownImage().isNull());  // nothing to show: the grey background only
    // Fitted by the tighter side: 209.25 / 800 = 0.2615625, so the width is 261.5625 and (372 -
    // 261.5625) / 2 = 55.21875 remains on the left.
    view.setStill(picture(1000, 800));
    EXPECT_EQ(view.pictureRect(), QRectF(55.21875, 0, 261.5625, 209.25));
    // Smaller than the view, so not enlarged: (372 - 300) / 2 = 36 and (209.25 - 200) / 2 = 4.625.
    view.setStill(picture(300, 200));
    EXPECT_EQ(view.pictureRect(), QRectF(36, 4.625, 300, 200));

    view.setFrames({picture(10, 10), picture(20, 20), picture(30, 30)});
    EXPECT_TRUE(view.isAnimating());
    for (int i = 0; i < 2; ++i) view.advanceFrame();
    EXPECT_EQ(view.currentFrameIndex(), 2);
    view.setFrames({picture(40, 40)});  // fewer frames than the index reached
    // The index had reached 2, which is outside a set of one frame, so new frames must put it back
    // to 0. Advancing afterwards wraps round to the same single frame.
    EXPECT_EQ(view.currentFrameIndex(), 0);
    view.advanceFrame();
    EXPECT_EQ(view.shownImage().size(), QSize(40, 40));

    view.show();
    QTest::mouseClick(&view, Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl("https://tarvo.app/i/x")});
}

TEST(ThumbnailViewTest, AShortVideoShowsItsFirstFrameThenAnimates) {
    TempXdg xdg;
    const QString movie = videosFolder(xdg) + QStringLiteral("/clip.MOV");
    TestMovie settings;
    settings.frames = 30;  // 3 s
    ASSERT_TRUE(writeTestMovie(movie, settings));
    ThumbnailView view(
        QUrl("https://tarvo.app/v/x"), 372, 209.25, [](const QUrl&) { return true; },
        [movie] { return std::optional(movie); }, ThumbnailView::Timing{std::chrono::milliseconds(20)});
    // The spy has to be connected before show, which starts the loading, so that the signal cannot
    // be missed.
    QSignalSpy loaded(&view, &ThumbnailView::loaded);
    view.show();  // loads on appearing
    ASSERT_TRUE(waitUntil([&] { return loaded.count() == 1; }));
    // The movie's 64 by 32 frame is smaller than the view and is kept as it is.
    EXPECT_EQ(view.thumbnailImage().size(), QSize(64, 32));
    ASSERT_EQ(view.animationFrames().size(), 10u);
    EXPECT_TRUE(view.isAnimating());
    // Frames at 0, 0.3, ... 2.7 s: grey levels rise with the movie.
    EXPECT_LT(qGray(view.animationFrames()[0].pixel(32, 16)), qGray(view.animationFrames()[9].pixel(32, 16)));
    // The animation must advance by its own timer here, as the test never calls advanceFrame.
    ASSERT_TRUE(waitUntil([&] { return view.currentFrameIndex() != 0; }));
}

// A 4K movie's still and frames, and a 4K still, are read at the size they are shown in (the frame, at the offscreen
// screen's device pixel ratio of 1), not at 4K.
TEST(ThumbnailViewTest, PicturesOfA4KMovieAreReadAtTheSizeShown) {
    TempXdg xdg;
    const QString movie = videosFolder(xdg) + QStringLiteral("/4k.mov");
    TestMovie settings;
    settings.width = 3840;
    settings.height = 2160;
    // Two frames are enough: the ten times are spread over the movie's length, so several of them
    // can fall on the same frame.
    settings.frames = 2;
    settings.encoder = QStringLiteral("libx264");
    ASSERT_TRUE(writeTestMovie(movie, settings));
    ThumbnailView view(
        QUrl("https://tarvo.app/v/4k"), 372, 209.25, [](const QUrl&) { return true; },
        [movie] { return std::optional(movie); }, ThumbnailView::Timing{std::chrono::hours(1)});
    QSignalSpy loaded(&view, &ThumbnailView::loaded);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return loaded.count() == 1; }));
    // The view's height of 209.25 rounded up to whole pixels. A 3840 by 2160 picture has exactly
    // the view's shape, 372 * 9 / 16 = 209.25.
    const QRect shown(0, 0, 372, 210);
    ASSERT_FALSE(view.thumbnailImage().isNull());
    EXPECT_TRUE(shown.contains(view.thumbnailImage().rect())) << view.thumbnailImage().width();
    ASSERT_EQ(view.animationFrames().size(), 10u);
    for (const QImage& frame : view.animationFrames()) {
        EXPECT_TRUE(shown.contains(frame.rect())) << frame.width();
    }

    // A 4K still likewise: its pixels at the size shown, its size in points kept.
    const QString still = videosFolder(xdg) + QStringLiteral("/4k.png");
    // From here on the name picture means this image and hides the helper function at the top.
    QImage picture(3840, 2160, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(still));
    ThumbnailView stillView(
        QUrl("https://tarvo.app/i/4k"), 372, 209.25, [](const QUrl&) { return true; },
        [still] { return std::optional(still); }, ThumbnailView::Timing{std::chrono::hours(1)});
    QSignalSpy stillLoaded(&stillView, &ThumbnailView::loaded);
    stillView.show();
    ASSERT_TRUE(waitUntil([&] { return stillLoaded.count() == 1; }));
    ASSERT_FALSE(stillView.thumbnailImage().isNull());
    EXPECT_TRUE(shown.contains(stillView.thumbnailImage().rect())) << stillView.thumbnailImage().width();
    // The pixels shrink but the size in points stays: the pixel ratio drops below 1, to 372 / 3840
    // = 0.096875 when the picture is 372 pixels wide.
    EXPECT_EQ(stillView.thumbnailImage().deviceIndependentSize().width(), 3840);
}

// The card closes while a minute of 4K is still being decoded, first frame or frames across it:
// the tray program goes on at once, and the decode ends by itself without handing anything to the
// gone view.
TEST(ThumbnailViewTest, ClosingMidDecodeOfALong4KMovieNeitherWaitsForItNorGetsItsPictures) {
    TempXdg xdg;
    const QString movie = videosFolder(xdg) + QStringLiteral("/long.mov");
    TestMovie settings;
    settings.width = 3840;
    settings.height = 2160;
    // 120 frames at 2 a second make 60 s, right at the limit that animationFrameTimes still
    // accepts. One second more and no frames would be decoded across the movie.
    settings.framesPerSecond = 2;
    settings.frames = 120;  // 60 s, the longest movie that is animated
    settings.encoder = QStringLiteral("libx264");
    // One key frame: each frame across the movie is decoded from the start.
    settings.keyFrameInterval = settings.frames;
    // Every frame is this one picture. QImage shares its pixels between copies, so handing it out
    // 120 times does not copy them.
    QImage colour(settings.width, settings.height, QImage::Format_RGBA8888);
    colour.fill(QColor(0x2f, 0x80, 0xed));
    settings.picture = [colour](int) { return colour; };
    ASSERT_TRUE(writeTestMovie(movie, settings));

    // The movie is written once and used for both passes, as each pass makes a view of its own.
    for (const bool stillShown : {false, true}) {
        SCOPED_TRACE(stillShown ? "closed while the frames across the movie are decoded"
                                : "closed while the first frame is decoded");
        auto view = std::make_unique<ThumbnailView>(
            QUrl("https://tarvo.app/v/long"), 372, 209.25, [](const QUrl&) { return true; },
            [movie] { return std::optional(movie); }, ThumbnailView::Timing{std::chrono::hours(1)});
        view->show();
        // Picks the moment to close. The still being there while the frames are not means that the
        // second stage is running, and an open descriptor on the movie means that the first one
        // has begun.
        if (stillShown) {
            ASSERT_TRUE(waitUntil([&] { return !view->thumbnailImage().isNull(); }));
            // If the frames were already there, the close would come after the decode and the pass
            // would prove nothing, so it fails instead.
            ASSERT_TRUE(view->animationFrames().empty()) << "the frames are still being decoded";
        } else {
            ASSERT_TRUE(waitUntil([&] { return isOpenHere(movie); }));
        }

        // Started just before the view is destroyed, so that a destructor waiting for the decode
        // would count as a stall.
        StallMeter meter;
        view.reset();
        // The decode lets go of the movie once it has ended; whatever it handed over has been posted.
        ASSERT_TRUE(waitUntil([&] { return !isOpenHere(movie); }));
        // Delivers whatever the decode has posted while the test is still running, so that a
        // result meant for the destroyed view would show up here and not in a later test.
        QCoreApplication::sendPostedEvents();
        EXPECT_LT(meter.longestStall(), std::chrono::milliseconds(100));
    }
}

}  // namespace
}  // namespace tarvo::test
