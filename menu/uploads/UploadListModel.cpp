/*
 * Follows each upload from its start through progress to success, failure, time-out or cancel, and
 * keeps the failed and recent uploads in the program's defaults. One upload lives in three places
 * keyed by path: list_ holds its record, uploadingEntries_ the row a view shows, and
 * timeoutTimers_ the timer that fails it when no news comes. Progress arrives as notifications and
 * is applied later from the event loop. A finished upload moves to successfulList_, a failed still
 * to failingList_, and the setters of both lists store them as well. Video pictures come from the
 * hooks, which write back through setEntryVideoData and setRecentVideoData.
 */
#include "menu/uploads/UploadListModel.h"

#include "menu/apps/AppInfo.h"
#include "menu/uploads/ReportedMedia.h"
#include "menu/uploads/UploadFileDeletion.h"
#include "shared/BuildText.h"
#include "shared/ProgramContracts.h"
#include "tarvo/BuildInfo.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace tarvo::menu {
namespace {

const QString kFailingFilesKey = QStringLiteral("failingFiles");
const QString kSuccessfulFilesKey = QStringLiteral("successfulFiles");

// How many uploads that timed out are remembered, newest kept, for a late "uploaded": far
// more than are ever in flight at once, and a bound however many time out.
constexpr std::size_t kMaxRememberedTimedOutUploads = 32;

// A progress fraction as the row shows it: none for indeterminate (negative, or not a
// finite number), at most the whole.
std::optional<double> rowFraction(std::optional<double> fraction) {
    if (!fraction || !std::isfinite(*fraction) || *fraction < 0) {
        return std::nullopt;
    }
    return std::min(*fraction, 1.0);
}

std::optional<double> knownDuration(double duration) {
    return std::isfinite(duration) ? std::optional(duration) : std::nullopt;
}

// Takes the list by value, so a caller can pass a member and assign the result back to it. Drops
// every record of the path, not just the first.
std::vector<UploadedFile> withoutPath(std::vector<UploadedFile> files, const QString& filePath) {
    std::erase_if(files, [&](const UploadedFile& file) { return file.filePath == filePath; });
    return files;
}

}  // namespace

UploadListModel::Dependencies UploadListModel::Dependencies::standard() {
    return Dependencies{
        plat::Defaults::standard(build::text(build::kMenuBundleId)),
        &plat::DistributedNotificationCenter::defaultCenter(),
        notification::allowedSenderBusNames(QString(notification::uploadProgressDidUpdate)),
        ServiceLinkRule::forBuild(),
        [](Constants::Apps app, const RetryUploadRequest& request) {
            Constants::appInfo(app).openRetryUpload(request);
        },
        std::make_shared<VideoThumbnailMaker>(),
        Timing{},
    };
}

// The lists are assigned directly rather than through their setters, so loading sends no signal
// and writes nothing. Observation begins last, once the loaded state is complete.
UploadListModel::UploadListModel(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)) {
    failingList_ = loadUploadedFiles(kFailingFilesKey).value_or(std::vector<UploadedFile>{});
    std::vector<UploadedFile> recent = loadUploadedFiles(kSuccessfulFilesKey).value_or(std::vector<UploadedFile>{});
    std::erase_if(recent, [this](const UploadedFile& file) {
        return !file.tarvoUrl || !dependencies_.linkRule.accepts(*file.tarvoUrl);
    });
    // Loading stores nothing; the stored value stays until the next change.
    successfulList_ = std::move(recent);
    // Unlike the load itself, this goes through setSuccessfulList for each record it drops, so it
    // stores the shortened list and calls the video hooks while the constructor is still running.
    pruneRecentWithMissingFiles();
    existFailedUploads_ = !failingList_.empty();
    startObservingProgress();
}

UploadListModel::~UploadListModel() = default;

// Created at the first call, which must come after the application object exists. The application
// is its parent and deletes it, while the static pointer is not reset, so nothing may call this
// once the application is gone.
UploadListModel& UploadListModel::shared() {
    static UploadListModel* const instance = [] {
        QCoreApplication* application = QCoreApplication::instance();
        Q_ASSERT_X(application, "UploadListModel::shared", "needs the application object");
        return new UploadListModel(Dependencies::standard(), application);
    }();
    return *instance;
}

// ---- Uploads in flight

void UploadListModel::beginUpload(const UploadedFile& file, const std::optional<QString>& sourcePath) {
    // Beginning a path that is already in flight replaces it: the record is overwritten, the timer
    // starts afresh, and the old row goes with its thumbnail. A path therefore has one row at most
    // after this.
    const QString& path = file.filePath;
    list_.insert_or_assign(path, file);
    updateIsUploading();
    restartTimeout(path);
    std::erase_if(timedOutUploads_, [&](const UploadedFile& timedOut) { return timedOut.filePath == path; });

    // The serial tells this row from an earlier one of the same path; the delayed removal in
    // cancelUpload depends on it.
    UploadingEntry entry{file, UploadPhase::uploading, std::nullopt, false, nextEntrySerial_++};
    // A still starts at a visible 0, while a video has no fraction until progress names one. A
    // source path means the movie must first be converted into the file, so such a row starts in
    // that phase.
    if (!file.isVideo()) {
        entry.fraction = 0.0;
    } else if (sourcePath) {
        entry.phase = UploadPhase::converting;
    }
    // Must come before the copy below, since it replaces uploadingEntries_; a copy taken earlier
    // would bring the old row back.
    removeEntries(path, /*thumbnailsGo=*/true);
    std::vector<UploadingEntry> entries = uploadingEntries_;
    entries.push_back(std::move(entry));
    setUploadingEntries(std::move(entries));

    // Called once the row is in place, so setEntryVideoData finds it even if the hooks answer at
    // once. They read the unconverted movie when there is one, because the converted file may not
    // exist yet.
    if (file.isVideo() && dependencies_.videoData) {
        dependencies_.videoData->videoUploadBegan(*this, path, sourcePath.value_or(path));
    }
}

// News for an unknown or canceled row is ignored. Without the check for canceled, a late
// notification would re-arm the time-out that cancelUpload stopped. Phase text other than the
// converting one counts as uploading.
void UploadListModel::updateProgress(const QString& filePath, const QString& phase, std::optional<double> fraction) {
    UploadingEntry* entry = firstEntry(filePath);
    if (!entry || entry->isCanceled) {
        return;
    }
    entry->phase = phase == notification::phase::converting ? UploadPhase::converting : UploadPhase::uploading;
    entry->fraction = rowFraction(fraction);
    emit uploadingEntriesChanged();
    restartTimeout(filePath);
}

// Makes a new timer each time instead of restarting the old one, so that a time-out already queued
// can be recognized as outdated. If timer A fires and progress then installs timer B before A's
// queued call runs, that call carries A, finds B in the table and does nothing.
void UploadListModel::restartTimeout(const QString& filePath) {
    stopTimeout(filePath);
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(dependencies_.timing.noNewsTimeout);
    // Queued, so the time-out acts after the timer's own signal has returned, and
    // only if no news re-armed the time-out in between.
    connect(
        timer, &QTimer::timeout, this, [this, filePath, timer] { noNewsTimeoutFired(filePath, timer); },
        Qt::QueuedConnection);
    timeoutTimers_.insert(filePath, timer);
    timer->start();
}

// The timer pointer serves only for comparison. A path without a timer yields null from the table,
// so a time-out stopped in the meantime does not match either.
void UploadListModel::noNewsTimeoutFired(const QString& filePath, const QTimer* timer) {
    if (timeoutTimers_.value(filePath) != timer) {
        return;
    }
    // Copied first because failUpload erases the record from list_. It must also be remembered
    // after that call, which clears remembered uploads of the same path.
    const auto inFlight = list_.find(filePath);
    const std::optional<UploadedFile> record = inFlight != list_.end() ? std::optional(inFlight->second) : std::nullopt;
    failUpload(filePath);
    if (record) {
        timedOutUploads_.push_back(*record);
        if (timedOutUploads_.size() > kMaxRememberedTimedOutUploads) {
            timedOutUploads_.erase(timedOutUploads_.begin());
        }
    }
}

// The record comes from list_ or, after a time-out, from the remembered ones. When neither has it,
// no recent upload is added and the row just goes, along with its thumbnail.
void UploadListModel::completeUpload(const QString& filePath, const QString& url) {
    stopTimeout(filePath);
    std::optional<UploadedFile> record;
    if (const auto inFlight = list_.find(filePath); inFlight != list_.end()) {
        record = inFlight->second;
        list_.erase(inFlight);
    }
    updateIsUploading();
    if (!record) {
        // The upload timed out here but went on: it succeeded, so it is no failure.
        record = takeTimedOutUpload(filePath);
    }
    if (record) {
        UploadedFile recent = *record;
        // The picture and length were written only to the row, not to the record in list_, so they
        // are carried over here before the row is removed.
        if (const UploadingEntry* entry = firstEntry(filePath); entry && entry->file.thumbnailPath) {
            recent.thumbnailPath = entry->file.thumbnailPath;
            recent.duration = entry->file.duration;
        }
        recent.tarvoUrl = url;
        std::vector<UploadedFile> files = successfulList_;
        files.push_back(std::move(recent));
        // The recent record is in place before the row goes, so a listener that keeps things only
        // for listed paths, as ReportedPictureCache does, never sees the path missing from both
        // lists.
        setSuccessfulList(std::move(files));
    }
    // The row's thumbnail went to the recent record, if there is one.
    removeEntries(filePath, /*thumbnailsGo=*/!record);
}

// Without a record in list_ nothing joins the failed list, so a failure reported after a time-out
// does not add the still twice. It does forget the timed-out upload, after which a late success
// finds no record.
void UploadListModel::failUpload(const QString& filePath) {
    stopTimeout(filePath);
    removeEntries(filePath, /*thumbnailsGo=*/true);
    std::optional<UploadedFile> record;
    if (const auto inFlight = list_.find(filePath); inFlight != list_.end()) {
        record = inFlight->second;
        list_.erase(inFlight);
    }
    updateIsUploading();
    std::erase_if(timedOutUploads_, [&](const UploadedFile& timedOut) { return timedOut.filePath == filePath; });
    // Failed videos are not kept: only the still-capture application can retry.
    if (!record || record->isVideo()) {
        return;
    }
    std::vector<UploadedFile> files = failingList_;
    files.push_back(*record);
    setFailingList(std::move(files));
}

// The upload ends at once, but its row stays, marked canceled, for canceledRowLifetime.
// isUploading can thus turn false while a row still shows. The path also leaves the failed list,
// so it will not be retried.
void UploadListModel::cancelUpload(const QString& filePath) {
    stopTimeout(filePath);
    list_.erase(filePath);
    updateIsUploading();
    std::erase_if(timedOutUploads_, [&](const UploadedFile& timedOut) { return timedOut.filePath == filePath; });
    setFailingList(withoutPath(failingList_, filePath));

    UploadingEntry* entry = firstEntry(filePath);
    if (!entry) {
        return;
    }
    entry->isCanceled = true;
    // Copied before the signal, since a listener may change the rows and leave the entry pointer
    // dangling.
    const std::uint64_t serial = entry->serial;
    emit uploadingEntriesChanged();
    // Only this row goes: a new upload of the same path begun meanwhile keeps its own.
    QTimer::singleShot(dependencies_.timing.canceledRowLifetime, this, [this, serial] {
        // For example, row 7 is canceled and the same path begins again as row 8. beginUpload has
        // already removed row 7, so no serial matches here and row 8 stays.
        std::vector<UploadingEntry> entries = uploadingEntries_;
        const auto row = std::find_if(entries.begin(), entries.end(),
                                      [serial](const UploadingEntry& entry) { return entry.serial == serial; });
        if (row != entries.end()) {
            if (row->file.thumbnailPath) {
                removeThumbnailFile(*row->file.thumbnailPath);
            }
            entries.erase(row);
            setUploadingEntries(std::move(entries));
        }
    });
}

// Only asks the uploading application to stop; nothing changes in the model until cancelUpload is
// called.
void UploadListModel::requestUploadCancel(const QString& filePath) {
    if (!dependencies_.notificationCenter) {
        return;
    }
    plat::NotificationUserInfo userInfo;
    userInfo.setText(notification::key::path, filePath);
    dependencies_.notificationCenter->post(notification::uploadCancelRequested, userInfo);
}

void UploadListModel::startObservingProgress() {
    if (!dependencies_.notificationCenter) {
        return;
    }
    progressObserver_ = dependencies_.notificationCenter->observe(
        notification::uploadProgressDidUpdate, dependencies_.progressSenders,
        [this](const plat::NotificationUserInfo& userInfo) { handleProgressNotification(userInfo); });
}

// A notification without a path or a phase is dropped. A missing fraction is allowed and makes the
// row indeterminate.
void UploadListModel::handleProgressNotification(const plat::NotificationUserInfo& userInfo) {
    const std::optional<QString> path = userInfo.textValue(notification::key::path);
    const std::optional<QString> phase = userInfo.textValue(notification::key::phase);
    if (!path || !phase) {
        return;
    }
    const std::optional<double> fraction = userInfo.numberValue(notification::key::fraction);
    // Applied after the callback has returned, in the order of arrival; dropped with the model.
    QMetaObject::invokeMethod(
        this, [this, filePath = *path, phaseText = *phase, fraction] { updateProgress(filePath, phaseText, fraction); },
        Qt::QueuedConnection);
}

// Changes only the row; completeUpload later hands the values to the recent record. A length that
// is not finite becomes none, while the picture is still kept.
void UploadListModel::setEntryVideoData(const QString& filePath, const VideoData& data) {
    UploadingEntry* entry = firstEntry(filePath);
    if (!entry) {
        return;
    }
    entry->file.thumbnailPath = data.thumbnailPath;
    entry->file.duration = knownDuration(data.duration);
    emit uploadingEntriesChanged();
}

// Goes through setSuccessfulList, so the change is signaled and stored, and recentListSaved is
// called again from within it. Hooks that call this must expect that. With several records of the
// path, the oldest gets the data.
void UploadListModel::setRecentVideoData(const QString& filePath, const VideoData& data) {
    std::vector<UploadedFile> files = successfulList_;
    const auto record =
        std::find_if(files.begin(), files.end(), [&](const UploadedFile& file) { return file.filePath == filePath; });
    if (record == files.end()) {
        return;
    }
    record->thumbnailPath = data.thumbnailPath;
    record->duration = knownDuration(data.duration);
    setSuccessfulList(std::move(files));
}

// Null switches the video work off, as both places that call the hooks check for it.
void UploadListModel::setVideoDataHooks(std::shared_ptr<VideoDataHooks> hooks) {
    dependencies_.videoData = std::move(hooks);
}

QStringList UploadListModel::pathsWithTimeout() const { return timeoutTimers_.keys(); }

void UploadListModel::stopTimeout(const QString& filePath) {
    if (QTimer* timer = timeoutTimers_.take(filePath)) {
        // Deleted later rather than at once, so the address stays taken while a queued time-out
        // may still compare it, and a new timer cannot be mistaken for this one.
        timer->stop();
        // Its queued time-out may still be on its way; it finds the timer gone from the table.
        timer->deleteLater();
    }
}

// Pass false for thumbnailsGo when another record has taken over the picture file, as
// completeUpload does. Signals only when a row was actually removed.
void UploadListModel::removeEntries(const QString& filePath, bool thumbnailsGo) {
    std::vector<UploadingEntry> entries = uploadingEntries_;
    if (thumbnailsGo) {
        for (const UploadingEntry& row : entries) {
            if (row.file.filePath == filePath && row.file.thumbnailPath) {
                removeThumbnailFile(*row.file.thumbnailPath);
            }
        }
    }
    if (std::erase_if(entries, [&](const UploadingEntry& row) { return row.file.filePath == filePath; }) > 0) {
        setUploadingEntries(std::move(entries));
    }
}

// Points into uploadingEntries_, so the result is good only until the rows are next replaced; null
// when the path has no row.
UploadingEntry* UploadListModel::firstEntry(const QString& filePath) {
    const auto found = std::find_if(uploadingEntries_.begin(), uploadingEntries_.end(),
                                    [&](const UploadingEntry& row) { return row.file.filePath == filePath; });
    return found != uploadingEntries_.end() ? &*found : nullptr;
}

// Searches from the newest, then forgets every remembered upload of the path. The time-out had
// listed a still as failed, so that record is withdrawn as well, and the failed list is stored
// only if it held one.
std::optional<UploadedFile> UploadListModel::takeTimedOutUpload(const QString& filePath) {
    const auto found = std::find_if(timedOutUploads_.rbegin(), timedOutUploads_.rend(),
                                    [&](const UploadedFile& file) { return file.filePath == filePath; });
    if (found == timedOutUploads_.rend()) {
        return std::nullopt;
    }
    UploadedFile record = *found;
    std::erase_if(timedOutUploads_, [&](const UploadedFile& file) { return file.filePath == filePath; });
    if (std::any_of(failingList_.begin(), failingList_.end(),
                    [&](const UploadedFile& file) { return file.filePath == filePath; })) {
        setFailingList(withoutPath(failingList_, filePath));
    }
    return record;
}

void UploadListModel::setUploadingEntries(std::vector<UploadingEntry> entries) {
    uploadingEntries_ = std::move(entries);
    emit uploadingEntriesChanged();
}

// Judged by list_ and not by the rows, so a canceled row still on show does not count. Signals
// only on a change.
void UploadListModel::updateIsUploading() {
    const bool uploading = !list_.empty();
    if (uploading != isUploading_) {
        isUploading_ = uploading;
        emit isUploadingChanged(isUploading_);
    }
}

// ---- The failed and recent lists

std::optional<std::vector<UploadedFile>> UploadListModel::loadUploadedFiles(const QString& key) const {
    const std::optional<QByteArray> data = dependencies_.defaults.dataValue(key);
    if (!data) {
        return std::nullopt;
    }
    return decodeUploadedFiles(*data);
}

void UploadListModel::setFailingList(std::vector<UploadedFile> files) {
    failingList_ = std::move(files);
    saveFailingList();
}

void UploadListModel::saveFailingList() {
    setExistFailedUploads(!failingList_.empty());
    // If encoding yields nothing, the previously stored value stays, though the list in memory has
    // moved on.
    if (const std::optional<QByteArray> data = encodeUploadedFiles(failingList_)) {
        dependencies_.defaults.setData(kFailingFilesKey, *data);
    }
}

void UploadListModel::setExistFailedUploads(bool exist) {
    if (exist != existFailedUploads_) {
        existFailedUploads_ = exist;
        emit existFailedUploadsChanged(existFailedUploads_);
    }
}

// The signal precedes the trimming in saveSuccessfulList, so listeners may briefly see more than
// kMaxRecentRecords records, and are told again for each trim.
void UploadListModel::setSuccessfulList(std::vector<UploadedFile> files) {
    successfulList_ = std::move(files);
    emit successfulListChanged();
    saveSuccessfulList();
}

void UploadListModel::saveSuccessfulList() {
    // With one record too many, the oldest loses its files and setSuccessfulList calls this method
    // again; that inner call stores the list and tells the hooks, then this one does both once
    // more. Each pass removes at least the front record, so the loop ends. The record is copied
    // because the assignment destroys the list it came from.
    while (successfulList_.size() > kMaxRecentRecords) {
        const UploadedFile oldest = successfulList_.front();
        removeThumbnailAndFiles(oldest);
        // Every record of the path leaves with it; that assignment stores the list too.
        setSuccessfulList(withoutPath(successfulList_, oldest.filePath));
    }
    storeRecentList();
    if (dependencies_.videoData) {
        dependencies_.videoData->recentListSaved(*this);
    }
}

void UploadListModel::storeRecentList() {
    if (const std::optional<QByteArray> data = encodeUploadedFiles(successfulList_)) {
        dependencies_.defaults.setData(kSuccessfulFilesKey, *data);
    }
}

// Upload files go only if the record allows it; the thumbnail is the program's own and goes either
// way.
void UploadListModel::removeThumbnailAndFiles(const UploadedFile& file) {
    removeUploadFiles(file);
    if (file.thumbnailPath) {
        removeThumbnailFile(*file.thumbnailPath);
    }
}

// Both path and link must match, since one path can have been uploaded several times with
// different links. Searches from the newest and returns a copy that outlives changes to the list.
std::optional<UploadedFile> UploadListModel::recentUpload(const QString& filePath, const QString& url) const {
    const auto found = std::find_if(successfulList_.rbegin(), successfulList_.rend(), [&](const UploadedFile& file) {
        return file.filePath == filePath && file.tarvoUrl == url;
    });
    if (found == successfulList_.rend()) return std::nullopt;
    return *found;
}

void UploadListModel::removeRecentEntry(const UploadedFile& file) {
    removeThumbnailAndFiles(file);
    setSuccessfulList(withoutPath(successfulList_, file.filePath));
}

void UploadListModel::removeRecent(const QString& filePath) {
    // Copied because the first removeRecentEntry already takes every record of the path off the
    // list; the later passes are still needed to delete each record's own files and thumbnail.
    std::vector<UploadedFile> matches;
    std::copy_if(successfulList_.begin(), successfulList_.end(), std::back_inserter(matches),
                 [&](const UploadedFile& file) { return file.filePath == filePath; });
    for (const UploadedFile& file : matches) {
        removeRecentEntry(file);
    }
    // Reached without a match too, so even then the list is stored and its change signaled.
    setSuccessfulList(withoutPath(successfulList_, filePath));
}

void UploadListModel::pruneRecentWithMissingFiles() {
    // A snapshot, since removeRecentEntry replaces successfulList_ during the loop.
    const std::vector<UploadedFile> snapshot = successfulList_;
    for (const UploadedFile& file : snapshot) {
        // A record with a thumbnail is judged by that alone, so it stays when the uploaded file
        // has gone but its picture remains.
        const QString& pathToTest = file.thumbnailPath ? *file.thumbnailPath : file.filePath;
        if (!QFileInfo::exists(pathToTest)) {
            removeRecentEntry(file);
        }
    }
}

// Works from the newest back. With A and B failed, the first pass stores A alone and reopens B,
// the second stores an empty list and reopens A, and the third finds nothing and returns. Each
// record is off the stored list before its retry opens, so a retry that fails again is added as a
// new failure.
void UploadListModel::retryFailedUploads() {
    for (;;) {
        std::vector<UploadedFile> files = failingList_;
        std::optional<UploadedFile> newest;
        if (!files.empty()) {
            newest = files.back();
            files.pop_back();
        }
        setFailingList(std::move(files));
        if (!newest) {
            return;
        }
        // A file that is gone is dropped without a word.
        if (QFileInfo::exists(newest->filePath) && dependencies_.openRetryUpload) {
            dependencies_.openRetryUpload(newest->app, newest->retryUploadRequest());
        }
    }
}

}  // namespace tarvo::menu
