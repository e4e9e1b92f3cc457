#pragma once

// A model of uploads and the pictures of a strip, for the strip's tests and screenshots: images
// written to a folder, an upload list model on Tarvo Menu's defaults of the current XDG tree
// (no bus, links of "tarvo.app") and recording doubles of the actions' services.

#include "menu/apps/RetryUploadRequest.h"
#include "menu/ui/RecentMenuItem.h"
#include "menu/uploads/ReportedMedia.h"
#include "menu/uploads/UploadListModel.h"
#include "platform/media/ImageFile.h"
#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"

#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QStringList>

#include <algorithm>
#include <functional>

#include <memory>
#include <vector>

namespace tarvo::test {

// What the actions did, in order. The whole pictures are read with `readPicture` when set.
struct ServiceLog {
    QStringList copiedTexts;
    std::vector<QImage> copiedImages;
    std::vector<QUrl> opened;
    QStringList events;
    std::function<QImage(const QString& path)> readPicture;

    menu::RecentUploadServices services() {
        return menu::RecentUploadServices{
            [this](const QString& text) { copiedTexts.append(text); },
            [this](const QImage& image) { copiedImages.push_back(image); },
            [this](const QUrl& url) {
                opened.push_back(url);
                return true;
            },
            [this](const QString& event) { events.append(event); },
            readPicture,
        };
    }
};

// A picture with a diagonal gradient between two colours and a white frame, written as PNG.
inline QString writePicture(const QString& path, QSize size, QColor from, QColor to) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(Qt::white, 2));
    painter.drawRect(image.rect().adjusted(size.width() / 6, size.height() / 6, -size.width() / 6, -size.height() / 6));
    painter.end();
    QDir().mkpath(QFileInfo(path).path());
    image.save(path, "PNG");
    return path;
}

// A frame of a screen recording with detail that a blurred picture loses: upright black and white
// stripes 32 pixels wide, and along its left and right edges a red and a blue band, 400 wide each.
inline QImage stripedFrame(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int x = 0; x < size.width(); x += 64) {
        painter.fillRect(x, 0, 32, size.height(), Qt::black);
    }
    painter.fillRect(0, 0, 400, size.height(), Qt::red);
    painter.fillRect(size.width() - 400, 0, 400, size.height(), Qt::blue);
    return image;
}

// How blurred the stripes are drawn along row y from left to right (device pixels): how many
// pixels lie between dark and light (below 80 % of the row's brightest grey, above 20 % of it).
// A sharp edge has one such pixel at most; a blurred one spreads over several.
inline int pixelsBetweenDarkAndLight(const QImage& image, int y, int left, int right) {
    int darkest = 255;
    int lightest = 0;
    for (int x = left; x < right; ++x) {
        darkest = std::min(darkest, qGray(image.pixel(x, y)));
        lightest = std::max(lightest, qGray(image.pixel(x, y)));
    }
    const int span = lightest - darkest;
    int between = 0;
    for (int x = left; x < right; ++x) {
        const int grey = qGray(image.pixel(x, y));
        between += grey > darkest + span / 5 && grey < lightest - span / 5;
    }
    return between;
}

inline menu::UploadListModel::Dependencies stripModelDependencies() {
    return menu::UploadListModel::Dependencies{
        plat::Defaults::standard(build::text(build::kMenuBundleId)),
        nullptr,
        {},
        ServiceLinkRule{QStringLiteral("tarvo.app"), std::nullopt},
        [](menu::Constants::Apps, const menu::RetryUploadRequest&) {},
        nullptr,
        menu::UploadListModel::Timing{std::chrono::hours(1), std::chrono::hours(1)},
    };
}

inline std::unique_ptr<menu::UploadListModel> makeStripModel() {
    return std::make_unique<menu::UploadListModel>(stripModelDependencies());
}

inline menu::UploadedFile upload(const QString& path, menu::Constants::Apps app) {
    menu::UploadedFile file;
    file.filePath = path;
    file.app = app;
    return file;
}

// A finished upload in the model's recent list; a video gets a thumbnail and a length.
inline void addRecent(menu::UploadListModel& model, const menu::UploadedFile& file, const QString& link,
                      std::optional<menu::VideoData> video = std::nullopt) {
    model.beginUpload(file, std::nullopt);
    if (video) {
        model.setEntryVideoData(file.filePath, *video);
    }
    model.completeUpload(file.filePath, link);
}

// Pictures read at once through the shared image rules, without the capture-folder check (the
// tests' pictures lie in a temporary folder).
inline std::unique_ptr<menu::ReportedPictureCache> makePictureCache() {
    return std::make_unique<menu::ReportedPictureCache>(
        [](const QString& path, QSize maxSize) { return plat::loadImageFile(path, maxSize); });
}

}  // namespace tarvo::test
