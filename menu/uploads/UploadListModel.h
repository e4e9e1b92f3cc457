#pragma once

#include "menu/apps/Apps.h"
#include "menu/apps/RetryUploadRequest.h"
#include "menu/uploads/UploadedFile.h"
#include "platform/core/Defaults.h"
#include "platform/dbus/DistributedNotifications.h"
#include "shared/ServiceLinkRule.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace tarvo::menu {

enum class UploadPhase {
    converting,  // the recorder converts the movie before uploading it
    uploading,
};

// The strip's row of one upload in flight, or of one just canceled.
struct UploadingEntry {
    UploadedFile file;  // as begun; a video's picture and length are filled in later
    UploadPhase phase = UploadPhase::uploading;
    std::optional<double> fraction;  // 0 to 1; none while indeterminate
    bool isCanceled = false;
    // Tells this row from a later one of the same path.
    std::uint64_t serial = 0;

    const QString& id() const { return file.filePath; }
    friend bool operator==(const UploadingEntry&, const UploadingEntry&) = default;
};

// A video's picture and length.
struct VideoData {
    QString thumbnailPath;
    double duration = 0;
};

class UploadListModel;

// Where the video pictures and lengths are made. The model calls it and is
// told the results through setEntryVideoData and setRecentVideoData.
class VideoDataHooks {
public:
    virtual ~VideoDataHooks() = default;
    // A video began uploading: make the row's picture and length from moviePath
    // (the movie before conversion when known, else the uploaded file).
    virtual void videoUploadBegan(UploadListModel& model, const QString& filePath, const QString& moviePath) = 0;
    // The recent list was stored: fill in the videos that lack a picture. Both
    // calls only start work; results come back later, never before they return.
    virtual void recentListSaved(UploadListModel& model) = 0;
};

// The uploads the capture applications report: those in flight with their
// phase and progress, the failed image uploads kept for a retry and the ten
// most recent successful uploads. The two lists are kept in Tarvo Menu's own
// defaults as "failingFiles" and "successfulFiles". Main thread only.
class UploadListModel : public QObject {
    Q_OBJECT
public:
    struct Timing {
        // An upload with no news for this long has failed: the recorder reports every whole
        // percent of progress, so a minute of silence most likely means it stopped (a late
        // "uploaded" still counts, see completeUpload).
        std::chrono::milliseconds noNewsTimeout{60'000};
        // How long a canceled row stays visible: long enough to read that it was canceled.
        std::chrono::milliseconds canceledRowLifetime{2'500};
    };

    using RetryUploadOpener = std::function<void(Constants::Apps app, const RetryUploadRequest& request)>;

    struct Dependencies {
        plat::Defaults defaults;
        plat::DistributedNotificationCenter* notificationCenter = nullptr;
        // Whose progress messages count: Tarvo Video's bus names.
        QStringList progressSenders;
        ServiceLinkRule linkRule;
        RetryUploadOpener openRetryUpload;
        std::shared_ptr<VideoDataHooks> videoData;
        Timing timing;

        // Tarvo Menu's own defaults, the session bus, Tarvo Video's names, the
        // build's service domain and the real "retryupload" URL.
        static Dependencies standard();
    };

    // The recent list holds at most this many records: the ten the strip shows.
    static constexpr std::size_t kMaxRecentRecords = 10;

    explicit UploadListModel(Dependencies dependencies, QObject* parent = nullptr);
    ~UploadListModel() override;

    // The one model of the process, made on first use with the standard
    // dependencies; needs the application object, which then owns it.
    static UploadListModel& shared();

    // Reports, as the menu URL handler hands them over.
    virtual void beginUpload(const UploadedFile& file, const std::optional<QString>& sourcePath);
    virtual void completeUpload(const QString& filePath, const QString& url);
    virtual void failUpload(const QString& filePath);
    virtual void cancelUpload(const QString& filePath);
    // A progress message of Tarvo Video.
    virtual void updateProgress(const QString& filePath, const QString& phase, std::optional<double> fraction);
    // (Re)arms the no-news time-out of an upload.
    virtual void restartTimeout(const QString& filePath);

    // Asks each failed upload's application to upload it again, newest first;
    // the failed list ends empty.
    virtual void retryFailedUploads();
    // Removes a recent upload, with the files its record allows to delete.
    virtual void removeRecent(const QString& filePath);
    virtual void removeRecentEntry(const UploadedFile& file);
    // Removes the recent uploads whose picture (else file) is gone.
    virtual void pruneRecentWithMissingFiles();

    // Asks Tarvo Video to cancel an upload; the model changes only when the
    // "upload-canceled" report comes back.
    virtual void requestUploadCancel(const QString& filePath);

    // A video's picture and length, made for the row of an upload in flight;
    // dropped when the upload has no row any more. A length that is not a
    // finite number counts as unknown.
    void setEntryVideoData(const QString& filePath, const VideoData& data);
    // The same for the first recent record of the path; the list is stored.
    void setRecentVideoData(const QString& filePath, const VideoData& data);

    // Stores the recent list as it is, without trimming it or starting a fill:
    // the last step of a fill of missing video data.
    void storeRecentList();

    // Set after the model exists: the hooks that make video pictures and lengths
    // are made later than the model and given to it here.
    void setVideoDataHooks(std::shared_ptr<VideoDataHooks> hooks);

    // Published: each has a signal emitted after it changed.
    const std::vector<UploadedFile>& successfulList() const { return successfulList_; }
    bool isUploading() const { return isUploading_; }
    bool existFailedUploads() const { return existFailedUploads_; }
    const std::vector<UploadingEntry>& uploadingEntries() const { return uploadingEntries_; }

    // The newest recent record of the file with the link; none when there is no such record.
    virtual std::optional<UploadedFile> recentUpload(const QString& filePath, const QString& url) const;

    const std::vector<UploadedFile>& failingList() const { return failingList_; }
    // Uploads in flight, by path.
    const std::map<QString, UploadedFile>& list() const { return list_; }
    // Paths whose no-news time-out is armed.
    QStringList pathsWithTimeout() const;

    // The stored list under a key; none when nothing readable is stored there.
    std::optional<std::vector<UploadedFile>> loadUploadedFiles(const QString& key) const;

signals:
    void successfulListChanged();
    void isUploadingChanged(bool isUploading);
    void existFailedUploadsChanged(bool existFailedUploads);
    void uploadingEntriesChanged();

private:
    void startObservingProgress();
    void handleProgressNotification(const plat::NotificationUserInfo& userInfo);

    void setSuccessfulList(std::vector<UploadedFile> files);
    void setFailingList(std::vector<UploadedFile> files);
    void saveSuccessfulList();
    void saveFailingList();
    void setUploadingEntries(std::vector<UploadingEntry> entries);
    void updateIsUploading();
    void setExistFailedUploads(bool exist);

    void stopTimeout(const QString& filePath);
    void noNewsTimeoutFired(const QString& filePath, const QTimer* timer);
    // The rows of `filePath`; with `thumbnailsGo`, their thumbnails too (a row that leaves without
    // joining the recent list).
    void removeEntries(const QString& filePath, bool thumbnailsGo);
    UploadingEntry* firstEntry(const QString& filePath);
    void removeThumbnailAndFiles(const UploadedFile& file);
    // The record of an upload that timed out and then reported success.
    std::optional<UploadedFile> takeTimedOutUpload(const QString& filePath);

    Dependencies dependencies_;

    std::map<QString, UploadedFile> list_;
    std::vector<UploadedFile> failingList_;
    std::vector<UploadedFile> successfulList_;
    bool isUploading_ = false;
    bool existFailedUploads_ = false;
    std::vector<UploadingEntry> uploadingEntries_;
    QHash<QString, QTimer*> timeoutTimers_;
    plat::DistributedObserverToken progressObserver_;

    // Uploads that timed out, newest last, so that a late success still counts.
    std::vector<UploadedFile> timedOutUploads_;
    std::uint64_t nextEntrySerial_ = 1;
};

}  // namespace tarvo::menu
