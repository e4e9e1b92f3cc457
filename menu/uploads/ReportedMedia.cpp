#include "menu/uploads/ReportedMedia.h"

#include "menu/uploads/UploadFileDeletion.h"
#include "platform/media/ImageFile.h"
#include "platform/media/VideoFile.h"

#include <QFile>

#include <iostream>

namespace tarvo::menu {

bool mayReadReportedFile(const QString& path) { return liesInCaptureFolders(path) || isThumbnailPath(path); }

QImage loadReportedImage(const QString& path) {
    if (!mayReadReportedFile(path)) {
        return {};
    }
    return plat::loadImageFile(path);
}

std::optional<VideoData> makeVideoData(const QString& moviePath) {
    if (!liesInCaptureFolders(moviePath)) {
        return std::nullopt;
    }
    const std::unique_ptr<plat::VideoFile> video = plat::VideoFile::open(moviePath);
    if (!video) {
        return std::nullopt;
    }
    const std::optional<double> duration = video->durationSeconds();
    if (!duration) {
        return std::nullopt;
    }
    const QImage frame = video->frameAt(0);
    if (frame.isNull()) {
        return std::nullopt;
    }
    const std::optional<QString> path = newThumbnailPath();
    if (!path || !frame.save(*path, "PNG")) {
        std::cout << "Failed to convert the thumbnail to Data" << std::endl;
        if (path) {
            QFile::remove(*path);
        }
        return std::nullopt;
    }
    return VideoData{*path, *duration};
}

namespace {

const UploadedFile* recentRecord(const UploadListModel& model, const QString& filePath) {
    for (const UploadedFile& file : model.successfulList()) {
        if (file.filePath == filePath) {
            return &file;
        }
    }
    return nullptr;
}

const UploadingEntry* uploadingEntry(const UploadListModel& model, const QString& filePath) {
    for (const UploadingEntry& entry : model.uploadingEntries()) {
        if (entry.file.filePath == filePath) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace

VideoThumbnailMaker::VideoThumbnailMaker(Maker maker) : maker_(std::move(maker)) {
    // One movie at a time: thumbnails are not urgent, and the popover keeps the other cores.
    pool_.setMaxThreadCount(1);
}

VideoThumbnailMaker::~VideoThumbnailMaker() { pool_.waitForDone(); }

void VideoThumbnailMaker::videoUploadBegan(UploadListModel& model, const QString& filePath, const QString& moviePath) {
    if (rowsInFlight_.contains(filePath)) {
        return;
    }
    rowsInFlight_.append(filePath);
    pool_.start([this, maker = maker_, model = QPointer<UploadListModel>(&model), filePath, moviePath] {
        std::optional<VideoData> data = maker(moviePath);
        QMetaObject::invokeMethod(
            this, [this, model, filePath, data] { finishRow(model.data(), filePath, data); }, Qt::QueuedConnection);
    });
}

void VideoThumbnailMaker::finishRow(UploadListModel* model, const QString& filePath,
                                    const std::optional<VideoData>& data) {
    rowsInFlight_.removeAll(filePath);
    if (data) {
        const UploadingEntry* entry = model ? uploadingEntry(*model, filePath) : nullptr;
        const UploadedFile* record = model ? recentRecord(*model, filePath) : nullptr;
        if (entry && !entry->file.thumbnailPath) {
            model->setEntryVideoData(filePath, *data);
        } else if (!entry && record && !record->thumbnailPath) {
            applying_ = true;
            model->setRecentVideoData(filePath, *data);
            applying_ = false;
        } else {
            removeThumbnailFile(data->thumbnailPath);
        }
    }
    emitIdleWhenDone();
}

void VideoThumbnailMaker::recentListSaved(UploadListModel& model) {
    if (applying_) {
        return;
    }
    if (fillRunning_) {
        fillAgain_ = true;
        return;
    }
    startFill(model);
}

void VideoThumbnailMaker::startFill(UploadListModel& model) {
    fillAgain_ = false;
    QStringList paths;
    for (const UploadedFile& file : model.successfulList()) {
        if (file.isVideo() && !file.thumbnailPath && !rowsInFlight_.contains(file.filePath) &&
            !paths.contains(file.filePath)) {
            paths.append(file.filePath);
        }
    }
    if (paths.isEmpty()) {
        return;
    }
    fillRunning_ = true;
    pool_.start([this, maker = maker_, model = QPointer<UploadListModel>(&model), paths] {
        std::vector<std::pair<QString, std::optional<VideoData>>> results;
        for (const QString& path : paths) {
            results.emplace_back(path, maker(path));
        }
        QMetaObject::invokeMethod(
            this, [this, model, results] { finishFill(model.data(), results); }, Qt::QueuedConnection);
    });
}

void VideoThumbnailMaker::finishFill(UploadListModel* model,
                                     const std::vector<std::pair<QString, std::optional<VideoData>>>& results) {
    applying_ = true;
    for (const auto& [path, data] : results) {
        if (!data) {
            continue;
        }
        const UploadedFile* record = model ? recentRecord(*model, path) : nullptr;
        if (record && !record->thumbnailPath) {
            model->setRecentVideoData(path, *data);
        } else {
            removeThumbnailFile(data->thumbnailPath);
        }
    }
    if (model) {
        model->storeRecentList();
    }
    applying_ = false;
    fillRunning_ = false;
    if (fillAgain_ && model) {
        startFill(*model);
    }
    emitIdleWhenDone();
}

void VideoThumbnailMaker::emitIdleWhenDone() {
    if (!isBusy()) {
        emit idle();
    }
}

ReportedPictureCache::ReportedPictureCache(Loader loader, QObject* parent)
    : QObject(parent), loader_(std::move(loader)) {
    // Pictures are small and few; two readers keep one slow file from holding up the rest.
    pool_.setMaxThreadCount(2);
}

ReportedPictureCache::~ReportedPictureCache() { pool_.waitForDone(); }

ReportedPictureCache& ReportedPictureCache::shared() {
    static ReportedPictureCache* cache = new ReportedPictureCache(loadReportedImage, QCoreApplication::instance());
    return *cache;
}

std::optional<QImage> ReportedPictureCache::picture(const QString& path) {
    if (const auto found = pictures_.find(path); found != pictures_.end()) {
        return found->second;
    }
    if (!loading_.contains(path)) {
        loading_.append(path);
        pool_.start([this, loader = loader_, path] {
            QImage image = loader(path);
            QMetaObject::invokeMethod(
                this,
                [this, path, image] {
                    loading_.removeAll(path);
                    pictures_[path] = image;
                    order_.remove(path);
                    order_.push_back(path);
                    while (order_.size() > kMaxPictures) {
                        pictures_.erase(order_.front());
                        order_.pop_front();
                    }
                    emit pictureLoaded(path);
                },
                Qt::QueuedConnection);
        });
    }
    return std::nullopt;
}

}  // namespace tarvo::menu
