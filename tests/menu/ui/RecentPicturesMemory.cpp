// Measures Tarvo Menu's memory with its recent-uploads pictures, the way the menu runs them: the
// upload list model, both editions' strips shown on the picture cache that follows the model, and
// uploads reported one after another (each shown in flight, then as a recent tile), all in the
// still-capture application's Captures folder of a temporary XDG tree. It prints the resident
// memory (VmRSS) and its peak (VmHWM), before the first picture is read and at the end.
//
//   tarvo-recent-pictures-memory stills [count] [width]x[height]
//       count PNG stills (32 of 3840x2160 unless told) reported one after another
//   tarvo-recent-pictures-memory hostile
//       the hostile files reported as uploads, then each read whole by two readers at once, as
//       the upload-completed card reads its picture
//   tarvo-recent-pictures-memory one <name>
//       one hostile file read whole: the peak of one decode
//   tarvo-recent-pictures-memory video <movie> [scale]
//       the thumbnail of a copy of the movie made as for a recent upload, for a screen of the
//       scale (the largest screen's unless told): its size, its file's, and the peak
//
// Offscreen (QT_QPA_PLATFORM=offscreen); QT_SCALE_FACTOR=2 stands for a screen of scale 2.

#include "RecentUploadsFixture.h"
#include "menu/apps/Apps.h"
#include "menu/ui/RecentItemCell.h"
#include "menu/ui/RecentItemsView.h"
#include "menu/ui/UploadingItemCell.h"
#include "shared/StillCaptureContract.h"
#include "tests/platform/media/HostileImages.h"
#include "tests/support/ProcessMemory.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QFile>
#include <QPainter>

#include <cstdio>
#include <thread>

namespace {

using namespace tarvo;
using namespace tarvo::test;

void report(const char* when) {
    std::printf("%-28s VmRSS %7.1f MiB   VmHWM %7.1f MiB\n", when, tarvo::test::processStatusMiB("VmRSS"),
                tarvo::test::processStatusMiB("VmHWM"));
    std::fflush(stdout);
}

// A still of its own look: a gradient, a frame and its number.
void writeStill(const QString& path, QSize size, int number) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor::fromHsv((number * 37) % 360, 200, 220));
    gradient.setColorAt(1, QColor::fromHsv((number * 37 + 120) % 360, 200, 120));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(Qt::white, 8));
    painter.drawRect(image.rect().adjusted(size.width() / 8, size.height() / 8, -size.width() / 8, -size.height() / 8));
    QFont font;
    font.setPixelSize(size.height() / 4);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(number));
    painter.end();
    image.save(path, "PNG");
}

int run(const QStringList& arguments) {
    TempXdg xdg;
    const QString captures = stillCaptureCapturesDirectory(false);
    QDir().mkpath(captures);
    const QString mode = arguments.value(1, QStringLiteral("stills"));

    if (mode == QLatin1String("one")) {
        for (const auto& [name, bytes] : hostileImageFiles()) {
            if (name == arguments.value(2)) {
                QFile file(captures + QLatin1Char('/') + name);
                file.open(QIODevice::WriteOnly);
                file.write(bytes);
                file.close();
                report("before the read");
                const QImage image = menu::loadReportedImage(file.fileName());
                std::printf("%s: %s\n", qPrintable(name),
                            image.isNull()
                                ? "refused or not decoded"
                                : qPrintable(QStringLiteral("%1 x %2").arg(image.width()).arg(image.height())));
                report("after the read");
                return 0;
            }
        }
        std::fprintf(stderr, "no such file\n");
        return 2;
    }

    if (mode == QLatin1String("video")) {
        const QString movie = captures + QStringLiteral("/movie.") + QFileInfo(arguments.value(2)).suffix();
        if (!QFile::copy(arguments.value(2), movie)) {
            std::fprintf(stderr, "cannot copy the movie\n");
            return 2;
        }
        const qreal scale = arguments.size() > 3 ? arguments.value(3).toDouble() : menu::largestScreenScale();
        report("before the thumbnail");
        const std::optional<menu::VideoData> data = menu::makeVideoData(movie, scale);
        if (!data) {
            std::fprintf(stderr, "no thumbnail\n");
            return 1;
        }
        const QImage thumbnail(data->thumbnailPath);
        std::printf("thumbnail at scale %g: %d x %d pixels, %.2f MiB file\n", scale, thumbnail.width(),
                    thumbnail.height(), QFileInfo(data->thumbnailPath).size() / 1048576.0);
        report("after the thumbnail");
        return 0;
    }

    QStringList paths;
    if (mode == QLatin1String("stills")) {
        const int count = arguments.value(2, QStringLiteral("32")).toInt();
        const QStringList size = arguments.value(3, QStringLiteral("3840x2160")).split(QLatin1Char('x'));
        for (int i = 0; i < count; ++i) {
            paths.append(captures + QStringLiteral("/still-%1.png").arg(i));
            writeStill(paths.last(), QSize(size.value(0).toInt(), size.value(1).toInt()), i);
        }
    } else if (mode == QLatin1String("hostile")) {
        for (const auto& [name, bytes] : hostileImageFiles()) {
            paths.append(captures + QLatin1Char('/') + name);
            QFile file(paths.last());
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
        }
    } else {
        std::fprintf(stderr, "modes: stills [count] [width]x[height], hostile, one <name>, video <movie> [scale]\n");
        return 2;
    }

    menu::UploadListModel model(stripModelDependencies());
    menu::ReportedPictureCache& cache = menu::ReportedPictureCache::shared();
    cache.follow(model);
    ServiceLog log;
    QWidget host;
    auto* personal = new menu::RecentItemsView(false, model, log.services(), cache, &host);
    new menu::RecentItemsView(true, model, log.services(), cache, &host);
    host.show();
    report("before the first picture");

    const auto recentTileOf = [&](const QString& path) {
        for (QWidget* tile : personal->tiles()) {
            if (auto* recent = qobject_cast<menu::RecentItemCell*>(tile); recent && recent->file().filePath == path) {
                return true;
            }
        }
        return false;
    };
    for (int i = 0; i < paths.size(); ++i) {
        model.beginUpload(upload(paths[i], menu::Constants::Apps::tarvo), std::nullopt);
        waitUntil([&] { return !cache.isLoading(); });
        model.completeUpload(paths[i], QStringLiteral("https://tarvo.app/i/%1").arg(i));
        waitUntil([&] { return !cache.isLoading() && (mode == QLatin1String("hostile") || recentTileOf(paths[i])); });
    }
    std::printf("tiles %lld, cache %.1f MiB in %zu pictures, a picture at most %d x %d pixels\n",
                static_cast<long long>(personal->tiles().size()), cache.bytes() / 1048576.0, cache.count(),
                personal->pictureSize().width(), personal->pictureSize().height());
    report("after the uploads");

    if (mode == QLatin1String("hostile")) {
        // Two readers at once, each reading every file whole.
        std::vector<std::thread> readers;
        for (int reader = 0; reader < 2; ++reader) {
            readers.emplace_back([&paths, reader] {
                for (qsizetype i = 0; i < paths.size(); ++i) {
                    menu::loadReportedImage(paths[(i + reader) % paths.size()]);
                }
            });
        }
        for (std::thread& reader : readers) {
            reader.join();
        }
        report("after reading each whole");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return run(app.arguments());
}
