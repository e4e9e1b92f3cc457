// Renders the recent-uploads strip (two recent images, a recent video, an upload in flight with
// its progress, a converting video and a canceled upload, and a 4K recording in flight and
// recent), its tiles under the pointer and with a confirmation, and the thumbnail view, to
// "<folder>/<prefix>-<name>.png", for looking at (QT_SCALE_FACTOR=2 for a screen of scale 2):
//
//     QT_QPA_PLATFORM=xcb tarvo-recent-uploads-shots <folder> [prefix]
#include "MovieFixture.h"
#include "RecentUploadsFixture.h"
#include "menu/apps/Apps.h"
#include "menu/ui/PlainButtons.h"
#include "menu/ui/RecentItemsView.h"
#include "menu/ui/ThumbnailView.h"
#include "tests/support/ShotFile.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cstdio>

namespace {

using namespace tarvo;
using namespace tarvo::menu;
using Apps = Constants::Apps;

constexpr int kPopoverWidth = 400;  // points
constexpr int kPadding = 16;        // points, as the menu view pads its sections

bool save(QWidget& widget, const QString& folder, const QString& prefix, const QString& name) {
    return tarvo::test::saveShot(widget, tarvo::test::shotPath(folder, prefix, name));
}

void hover(QWidget* widget) {
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), widget->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(widget, &enter);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const auto arguments = tarvo::test::shotArguments(argc, argv, QStringLiteral("recent"));
    if (!arguments) return 2;
    const QString folder = arguments->folder;
    const QString prefix = arguments->prefix;
    test::TempXdg xdg;
    // The pictures lie where the capture applications put theirs, so that the product's own
    // readers take them.
    const QDir pictures(xdg.cacheHome() + QStringLiteral("/com.tarvo.mac/Captures"));
    const QDir videos(xdg.cacheHome() + QStringLiteral("/com.tarvo.gif/Videos"));
    for (const QDir& dir : {pictures, videos}) {
        QDir().mkpath(dir.path());
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    auto model = test::makeStripModel();
    auto cache = std::make_unique<ReportedPictureCache>();
    test::ServiceLog log;
    const QString shot = test::writePicture(pictures.filePath("shot.png"), {1600, 1000}, QColor(0x2f, 0x80, 0xed),
                                            QColor(0x9b, 0x51, 0xe0));
    const QString small = test::writePicture(pictures.filePath("small.png"), {90, 70}, QColor(0xf2, 0x99, 0x4a),
                                             QColor(0xeb, 0x57, 0x57));
    const QString thumb = test::writePicture(pictures.filePath("thumb.png"), {1280, 720}, QColor(0x27, 0xae, 0x60),
                                             QColor(0x21, 0x96, 0xf3));
    const QString tall = test::writePicture(pictures.filePath("tall.png"), {600, 1200}, QColor(0x56, 0xcc, 0xf2),
                                            QColor(0x2d, 0x9c, 0xdb));
    test::addRecent(*model, test::upload(shot, Apps::tarvo), QStringLiteral("https://tarvo.app/i/shot"));
    test::addRecent(*model, test::upload(pictures.filePath("clip.mp4"), Apps::tarvoVideo),
                    QStringLiteral("https://tarvo.app/v/clip"), VideoData{thumb, 3725});
    test::addRecent(*model, test::upload(small, Apps::tarvo), QStringLiteral("https://tarvo.app/i/small"));
    model->beginUpload(test::upload(tall, Apps::tarvo), std::nullopt);
    model->updateProgress(tall, QStringLiteral("uploading"), 0.43);
    model->beginUpload(test::upload(pictures.filePath("rec.mov"), Apps::tarvoVideo), std::nullopt);
    model->updateProgress(pictures.filePath("rec.mov"), QStringLiteral("converting"), std::nullopt);
    const QString canceled = test::writePicture(pictures.filePath("canceled.png"), {800, 600}, QColor(0x6f, 0xcf, 0x97),
                                                QColor(0x21, 0x96, 0x53));
    model->beginUpload(test::upload(canceled, Apps::tarvo), std::nullopt);
    model->cancelUpload(canceled);
    // A 4K recording's thumbnail, made as Tarvo Menu makes it for the screen's scale: in flight,
    // and as the newest recent upload.
    const QString fourK = videos.filePath("4k.mov");
    test::TestMovie big;
    big.width = 3840;
    big.height = 2160;
    big.frames = 1;
    big.encoder = QStringLiteral("libx264");
    big.picture = [](int) { return test::stripedFrame({3840, 2160}); };
    const std::optional<VideoData> fourKData =
        test::writeTestMovie(fourK, big) ? makeVideoData(fourK, largestScreenScale()) : std::nullopt;
    if (!fourKData) {
        std::fprintf(stderr, "no thumbnail of the 4K movie\n");
        return 1;
    }
    std::printf("4K thumbnail at scale %g: %d x %d pixels\n", largestScreenScale(),
                QImage(fourKData->thumbnailPath).width(), QImage(fourKData->thumbnailPath).height());
    model->beginUpload(test::upload(videos.filePath("4k.mp4"), Apps::tarvoVideo), std::nullopt);
    model->setEntryVideoData(videos.filePath("4k.mp4"), *fourKData);
    model->updateProgress(videos.filePath("4k.mp4"), QStringLiteral("uploading"), 0.7);
    test::addRecent(*model, test::upload(videos.filePath("4k-done.mp4"), Apps::tarvoVideo),
                    QStringLiteral("https://tarvo.app/v/4k"), fourKData);

    auto* panel = new QWidget;
    panel->setAutoFillBackground(true);
    panel->setFixedWidth(kPopoverWidth);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->addWidget(new QLabel(QStringLiteral("Recent uploads")));
    auto* strip = new RecentItemsView(false, *model, log.services(), *cache);
    // As the menu view hosts it: reaching into the panel's margins.
    addWithOverhang(*layout, strip, RecentItemsView::kOverhang);
    layout->addWidget(new QLabel(QStringLiteral("Below the strip")));
    panel->show();
    test::waitUntil([&] { return strip->tiles().size() == 8 && !cache->isLoading(); });
    test::waitUntil([] { return false; }, std::chrono::milliseconds(300));  // the spinner turns a little
    bool ok = save(*panel, folder, prefix, QStringLiteral("strip"));
    // The whole row, scrolled or not.
    auto* area = strip->findChild<QScrollArea*>();
    ok = save(*area->widget(), folder, prefix, QStringLiteral("strip-row")) && ok;

    // Under the pointer (the menu button), and with a confirmation, in a strip scrolled along.
    auto* recent = qobject_cast<RecentItemCell*>(strip->tiles().at(5));
    hover(recent);
    auto* video = qobject_cast<RecentItemCell*>(strip->tiles().at(6));
    video->presentToast(QStringLiteral("Link copied"));
    area->ensureWidgetVisible(video, 0, 0);
    ok = save(*panel, folder, prefix, QStringLiteral("strip-hover-toast")) && ok;

    // The team strip has none of these: it takes no space.
    auto* team = new RecentItemsView(true, *model, log.services(), *cache);
    layout->addWidget(team);
    std::printf("team strip visible: %s\n", team->isVisible() ? "yes" : "no");

    // The thumbnail view of the upload-completed card: a large and a small still, nothing, and
    // a short video in the middle of its animation.
    const QString movie = videos.filePath("clip.mov");
    test::TestMovie clip;
    clip.width = 320;
    clip.height = 180;
    clip.frames = 40;
    clip.picture = [&](int frame) {
        QImage image(320, 180, QImage::Format_RGB32);
        image.fill(QColor(0x1e, 0x29, 0x3b));
        QPainter painter(&image);
        painter.setBrush(QColor(0xf5, 0x9e, 0x0b));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(20 + frame * 7, 90), 18, 18);
        return image;
    };
    test::writeTestMovie(movie, clip);
    for (const auto& [name, path] : {std::pair{QStringLiteral("thumbnail"), std::optional<QString>(shot)},
                                     {QStringLiteral("thumbnail-small"), std::optional<QString>(small)},
                                     {QStringLiteral("thumbnail-empty"), std::optional<QString>()},
                                     {QStringLiteral("thumbnail-4k"), std::optional<QString>(fourKData->thumbnailPath)},
                                     {QStringLiteral("thumbnail-video"), std::optional<QString>(movie)}}) {
        QWidget card;
        card.setAutoFillBackground(true);
        auto* cardLayout = new QVBoxLayout(&card);
        cardLayout->setContentsMargins(14, 14, 14, 14);
        auto* view = new ThumbnailView(
            QUrl(QStringLiteral("https://tarvo.app/i/shot")), 372, 209.25, [](const QUrl&) { return true; },
            [path = path] { return path; }, ThumbnailView::Timing{std::chrono::hours(1)});
        cardLayout->addWidget(view);
        bool loaded = false;
        QObject::connect(view, &ThumbnailView::loaded, [&] { loaded = true; });
        card.show();
        test::waitUntil([&] { return loaded; });
        for (int i = 0; i < 5; ++i) {
            view->advanceFrame();
        }
        ok = save(card, folder, prefix, name) && ok;
    }
    return ok ? 0 : 1;
}
