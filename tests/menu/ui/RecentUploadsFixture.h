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
