/*
 * Reads pictures and makes movie thumbnails on pool threads for the upload lists.
 * VideoThumbnailMaker and ReportedPictureCache share a pattern: bookkeeping stays on the object's
 * own thread, a task works on copies, and a queued call brings the result back, where it is
 * checked against the model as it is by then. A thumbnail goes to the row in flight or to the
 * recent record, and its file is deleted if neither takes it. The cache is bounded by bytes and
 * count, and keeps failed reads as null images so that asking again does not repeat them at once.
 */
#include "menu/uploads/ReportedMedia.h"

#include "menu/uploads/PictureSizes.h"
#include "menu/uploads/UploadFileDeletion.h"
#include "platform/media/ImageFile.h"
#include "platform/media/VideoFile.h"

#include <QFile>
#include <QGuiApplication>

#include <algorithm>
#include <iostream>

namespace tarvo::menu {

bool mayReadReportedFile(const QString& path) { return liesInCaptureFolders(path) || isThumbnailPath(path); }

QImage loadReportedImage(const QString& path, QSize maxSize) {
    if (!mayReadReportedFile(path)) {
        return {};
    }
    // A thumbnail, ours, is as large in points as the frame it was made from.
    return plat::loadImageFile(path, maxSize,
                               isThumbnailPath(path) ? plat::WholeSize::recorded : plat::WholeSize::ignored);
}

std::optional<VideoData> makeVideoData(const QString& moviePath, qreal scale) {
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
    const QSize upright = video->uprightSize();
    // For a 1920 x 1080 movie at scale 2 the card's frame decides: 372 x 209.25 points become 744
    // x 419 pixels, the height rounded up.
    QImage frame = video->frameAt(0, thumbnailPixelSize(upright, scale));
    if (frame.isNull()) {
        return std::nullopt;
    }
    // Smaller than the frame, it still stands for the whole of it: the views and the HTML
    // snippet take the frame's size in points.
    plat::recordWholeSize(frame, upright);
    const std::optional<QString> path = newThumbnailPath();
    if (!path || !frame.save(*path, "PNG")) {
        std::cout << "Failed to convert the thumbnail to Data" << std::endl;
        // A failed save may leave a partial file behind. After a success the caller has to record
        // the file's path or delete it.
        if (path) {
            QFile::remove(*path);
        }
        return std::nullopt;
    }
    return VideoData{*path, *duration};
}

qreal largestScreenScale() {
    const auto* application = qobject_cast<const QGuiApplication*>(QCoreApplication::instance());
    // Qt answers the highest ratio among the screens; without a GUI application there is none to
    // ask, hence 1.
    return application ? application->devicePixelRatio() : 1.0;
}

namespace {

// The pointer leads into the model's own list, so use it at once, before anything changes that
// list.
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

VideoThumbnailMaker::VideoThumbnailMaker(Maker maker, Scale scale)
    : maker_(std::move(maker)), scale_(std::move(scale)) {
    // One movie at a time: thumbnails are not urgent, and the popover keeps the other cores.
    pool_.setMaxThreadCount(1);
}

// Tasks post to this object, so none may outlive it; results already queued are dropped by Qt with
// the receiver.
VideoThumbnailMaker::~VideoThumbnailMaker() { pool_.waitForDone(); }

void VideoThumbnailMaker::videoUploadBegan(UploadListModel& model, const QString& filePath, const QString& moviePath) {
    if (rowsInFlight_.contains(filePath)) {
        return;
    }
    rowsInFlight_.append(filePath);
    // The scale is read here, on the calling thread. The worker carries the model's QPointer
    // without using it; finishRow() checks whether the model still lives.
    pool_.start(
        [this, maker = maker_, scale = scale_(), model = QPointer<UploadListModel>(&model), filePath, moviePath] {
            std::optional<VideoData> data = maker(moviePath, scale);
            QMetaObject::invokeMethod(
                this, [this, model, filePath, data] { finishRow(model.data(), filePath, data); }, Qt::QueuedConnection);
        });
}

void VideoThumbnailMaker::finishRow(UploadListModel* model, const QString& filePath,
                                    const std::optional<VideoData>& data) {
    // Comes before everything else, since a fill started below skips paths still listed here.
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
    } else if (const UploadedFile* record = model ? recentRecord(*model, filePath) : nullptr;
               record && !record->thumbnailPath) {
        // The upload completed while the row's picture was being made, and the fill its save
        // started skipped the record for that: fill it now, from its own file.
        recentListSaved(*model);
    }
    emitIdleWhenDone();
}

void VideoThumbnailMaker::recentListSaved(UploadListModel& model) {
    if (applying_) {
        return;
    }
    if (fillRunning_) {
        // Many saves during one fill lead to a single further one, which finishFill() starts with
        // the list as it is by then.
        fillAgain_ = true;
        return;
    }
    startFill(model);
}

void VideoThumbnailMaker::startFill(UploadListModel& model) {
    fillAgain_ = false;
    QStringList paths;
    for (const UploadedFile& file : model.successfulList()) {
        // Rows in flight get their picture through finishRow(), and a path listed twice is made
        // once. A movie that failed still has no thumbnail, so the next fill tries it again.
        if (file.isVideo() && !file.thumbnailPath && !rowsInFlight_.contains(file.filePath) &&
            !paths.contains(file.filePath)) {
            paths.append(file.filePath);
        }
    }
    if (paths.isEmpty()) {
        return;
    }
    fillRunning_ = true;
    pool_.start([this, maker = maker_, scale = scale_(), model = QPointer<UploadListModel>(&model), paths] {
        std::vector<std::pair<QString, std::optional<VideoData>>> results;
        for (const QString& path : paths) {
            results.emplace_back(path, maker(path, scale));
        }
        QMetaObject::invokeMethod(
            this, [this, model, results] { finishFill(model.data(), results); }, Qt::QueuedConnection);
    });
}

void VideoThumbnailMaker::finishFill(UploadListModel* model,
                                     const std::vector<std::pair<QString, std::optional<VideoData>>>& results) {
    // Held through the store as well: a save reported from in here would otherwise set fillAgain_,
    // and a movie that fails each time would keep fills going without end.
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

ReportedPictureCache::ReportedPictureCache(Loader loader, qint64 budgetBytes, QObject* parent,
                                           std::chrono::milliseconds failureLifetime)
    : QObject(parent), loader_(std::move(loader)), budgetBytes_(budgetBytes), failureLifetime_(failureLifetime) {
    // Pictures are small and few; two readers keep one slow file from holding up the rest.
    pool_.setMaxThreadCount(2);
}

ReportedPictureCache::~ReportedPictureCache() { pool_.waitForDone(); }

// Made on first use as a child of the application and deleted with it; the static pointer is not
// reset, so calls belong within the application's lifetime.
ReportedPictureCache& ReportedPictureCache::shared() {
    static ReportedPictureCache* cache =
        new ReportedPictureCache(loadReportedImage, kBudgetBytes, QCoreApplication::instance());
    return *cache;
}

// No value means the read is under way, and pictureLoaded() tells when to ask again; a null image
// means the read failed. The size is part of the key, so one path can have several entries.
std::optional<QImage> ReportedPictureCache::picture(const QString& path, QSize maxSize) {
    const Key key{path, {maxSize.width(), maxSize.height()}};
    if (const auto found = pictures_.find(key); found != pictures_.end()) {
        Entry& entry = found->second;
        entry.asked = ++asks_;
        if (entry.image.isNull()) {
            // A failure older than failureLifetime_ is read again unconditionally; a younger one
            // only if the file's version differs, which spares a decode on each ask.
            const bool stale = Clock::now() - entry.readAt >= failureLifetime_;
            read(key, stale ? nullptr : &entry);
        }
        return entry.image;
    }
    read(key);
    return std::nullopt;
}

void ReportedPictureCache::read(const Key& key, const Entry* failed) {
    if (!loading_.insert(key).second) {
        return;
    }
    const bool onlyIfChanged = failed != nullptr;
    // Copied now, because the entry may be erased before the task runs.
    const std::optional<plat::FileVersion> failedVersion = failed ? failed->version : std::nullopt;
    pool_.start([this, loader = loader_, key, onlyIfChanged, failedVersion] {
        // Looked at before the read, so that a change while it reads shows as one afterwards.
        const std::optional<plat::FileVersion> version = plat::fileVersionAt(key.first);
        // Same file as at the failure: the null entry keeps its old readAt, so it still goes stale
        // on time.
        if (onlyIfChanged && version == failedVersion) {
            QMetaObject::invokeMethod(
                this, [this, key] { loading_.erase(key); }, Qt::QueuedConnection);
            return;
        }
        QImage image = loader(key.first, QSize(key.second.first, key.second.second));
        QMetaObject::invokeMethod(
            this, [this, key, image, version] { arrived(key, image, version); }, Qt::QueuedConnection);
    });
}

void ReportedPictureCache::arrived(const Key& key, const QImage& image,
                                   const std::optional<plat::FileVersion>& version) {
    loading_.erase(key);
    if (!isListed(key.first)) {
        return;  // its upload went while it was read
    }
    bool failedAgain = false;
    if (const auto old = pictures_.find(key); old != pictures_.end()) {
        failedAgain = old->second.image.isNull() && image.isNull();
        // emplace() does not replace an existing key, and the old image's bytes have to leave the
        // total.
        erase(old);
    }
    pictures_.emplace(key, Entry{image, ++asks_, version, Clock::now()});
    bytes_ += image.sizeInBytes();
    // The oldest asked go first; not those asked since the last delivery, which are in view.
    while (bytes_ > budgetBytes_ || pictures_.size() > kMaxPictures) {
        // With the last delivery at ask 10 and entries asked at 7, 9 and 12, 7 goes first, then 9;
        // 12 stays even if the cache is still over its limits. The newcomer's number is above the
        // mark too, so it survives its own arrival.
        auto oldest = pictures_.end();
        for (auto candidate = pictures_.begin(); candidate != pictures_.end(); ++candidate) {
            if (candidate->second.asked <= asksAtLastDelivery_ &&
                (oldest == pictures_.end() || candidate->second.asked < oldest->second.asked)) {
                oldest = candidate;
            }
        }
        if (oldest == pictures_.end()) {
            break;
        }
        erase(oldest);
    }
    if (failedAgain) {
        return;  // nothing to show has changed, and the views need not ask again
    }
    // Set before the signal, so that pictures the views ask for while handling it get higher
    // numbers and are kept at the next delivery.
    asksAtLastDelivery_ = asks_;
    emit pictureLoaded(key.first);
}

// The counterpart of the addition in arrived(): removals go through here to keep bytes_ equal to
// the images held.
void ReportedPictureCache::erase(std::map<Key, Entry>::iterator entry) {
    bytes_ -= entry->second.image.sizeInBytes();
    pictures_.erase(entry);
}

void ReportedPictureCache::follow(const UploadListModel& model) {
    if (model_ == &model) {
        return;
    }
    if (model_) {
        disconnect(model_, nullptr, this, nullptr);
    }
    model_ = &model;
    connect(&model, &UploadListModel::successfulListChanged, this, &ReportedPictureCache::forgetUnlisted);
    connect(&model, &UploadListModel::uploadingEntriesChanged, this, &ReportedPictureCache::forgetUnlisted);
    forgetUnlisted();
}

bool ReportedPictureCache::isListed(const QString& path) const {
    // Until follow() has named a model, nothing counts as unlisted and arrivals are kept.
    if (!model_) {
        return true;
    }
    const auto names = [&path](const UploadedFile& file) {
        return file.filePath == path || file.thumbnailPath == path;
    };
    return std::any_of(model_->uploadingEntries().begin(), model_->uploadingEntries().end(),
                       [&](const UploadingEntry& entry) { return names(entry.file); }) ||
           std::any_of(model_->successfulList().begin(), model_->successfulList().end(), names);
}

void ReportedPictureCache::forgetUnlisted() {
    for (auto entry = pictures_.begin(); entry != pictures_.end();) {
        // Taken before the erase, which invalidates just the erased iterator of a std::map. Reads
        // still under way for a dropped path are discarded in arrived().
        const auto next = std::next(entry);
        if (!isListed(entry->first.first)) {
            erase(entry);
        }
        entry = next;
    }
}

}  // namespace tarvo::menu
