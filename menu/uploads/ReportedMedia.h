#pragma once

#include "menu/uploads/UploadListModel.h"
#include "platform/core/FileAccess.h"

#include <QCoreApplication>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace tarvo::menu {

// Pictures and movies at paths the capture applications reported. They are read only where
// reports may point (the capture applications' folders, and Tarvo Menu's own thumbnails), and
// only through the platform's safe readers (local regular files, whitelisted formats, size and
// pixel limits, a deadline). All of it blocks: call it off the main thread.

// Whether a reported path (or a thumbnail's) may be read: its real location lies in the capture
// folders, or it is one of our thumbnails. A link leading elsewhere does not count.
bool mayReadReportedFile(const QString& path);

// The picture at a reported path; null when it may not or cannot be read. With a maxSize, scaled
// down to fit within that many pixels for a view that shows it small (its size in points kept,
// plat::loadImageFile). A video's thumbnail is as large in points as the movie's frame, which it
// records (plat::WholeSize::recorded); one without the record, a pixel a point.
QImage loadReportedImage(const QString& path, QSize maxSize = {});

// A reported movie's length and first frame, the frame written as a new thumbnail file at the
// size the views show it on a screen of `scale` device pixels a point (thumbnailPixelSize). The
// frame goes from the decoder's picture (the movie's full size) straight to that size in one
// conversion: no RGBA picture of the whole frame is made. The file records the frame's size
// (plat::recordWholeSize), so it loads as large in points as the frame. None when the movie may not or cannot
// be read, when its length is not a finite number of seconds, or when the thumbnail cannot be
// written (the standard-output line "Failed to convert the thumbnail to Data" says so).
std::optional<VideoData> makeVideoData(const QString& moviePath, qreal scale);

// The device pixels of a point on the sharpest of the screens (1 without a screen): thumbnails
// made for it are sharp on every screen. Main thread.
qreal largestScreenScale();

// Makes the pictures and lengths of video uploads for the upload list, one movie at a time on a
// thread of its own, and hands them to the model on the main thread. Each picture is made for the
// screens' scale as it is when the movie is queued.
// - The row of a video that began uploading gets its picture from the movie before conversion.
//   When the row has gone before the picture is ready, the recent record of the path takes it if
//   it lacks one; otherwise the picture file is deleted. When no picture comes of it and the
//   upload has completed meanwhile, the record, which the fills skipped while its row was being
//   made, is filled from its own file.
// - Recent videos without a picture are filled in one pass at a time over the list as it is when
//   the pass starts; saves while it runs make it run once more at the end. A picture that comes
//   too late for its record (the record gone, or given one meanwhile) is deleted.
class VideoThumbnailMaker final : public QObject, public VideoDataHooks {
    Q_OBJECT
public:
    using Maker = std::function<std::optional<VideoData>(const QString& moviePath, qreal scale)>;
    using Scale = std::function<qreal()>;

    explicit VideoThumbnailMaker(Maker maker = makeVideoData, Scale scale = largestScreenScale);
    ~VideoThumbnailMaker() override;

    void videoUploadBegan(UploadListModel& model, const QString& filePath, const QString& moviePath) override;
    void recentListSaved(UploadListModel& model) override;

    // Whether anything is being made or waits to be handed over.
    bool isBusy() const { return fillRunning_ || !rowsInFlight_.isEmpty(); }

signals:
    void idle();

private:
    void startFill(UploadListModel& model);
    void finishFill(UploadListModel* model, const std::vector<std::pair<QString, std::optional<VideoData>>>& results);
    void finishRow(UploadListModel* model, const QString& filePath, const std::optional<VideoData>& data);
    void emitIdleWhenDone();

    Maker maker_;
    Scale scale_;
    QStringList rowsInFlight_;
    bool fillRunning_ = false;
    bool fillAgain_ = false;
    // Set while a pass hands its results over: the saves that causes are our own.
    bool applying_ = false;
    // Last: its destructor waits for the work in flight, which uses nothing above.
    QThreadPool pool_;
};

// The pictures of the recent-uploads strip, read off the main thread at the size the strip shows
// them and kept by path and size. Asking for one that is not loaded yet starts its load and
// answers none; pictureLoaded follows. Main thread.
//
// What it keeps is bounded by bytes and by count; the oldest asked go first, except the pictures
// asked for since the last pictureLoaded: a view asks again for every picture it shows when told
// one arrived, so those are in view, and dropping them would only have them read again, and drop
// another, without end. Following a model, it forgets the pictures of uploads gone from its lists.
//
// A picture that could not be read is kept as such (so that it is not read again at every ask)
// only while its file stays as it was when the read began and for kFailureLifetime at most: a
// still whose file was not complete at the first read gets its picture once it is. Whether the
// file changed is looked at off the main thread, at every ask; a read that fails again is not
// announced, so a file that keeps changing is read again only when asked again.
class ReportedPictureCache : public QObject {
    Q_OBJECT
public:
    using Loader = std::function<QImage(const QString& path, QSize maxSize)>;

    // The strip asks for its pictures at most twice the tile's side in device pixels: under 1 MiB
    // each on a screen of scale 2, under 2 MiB at scale 3. This holds the pictures of both strips
    // (ten recent uploads and a few in flight) with room to spare, where one 4K still at full size
    // (32 MiB) would fill it.
    static constexpr qint64 kBudgetBytes = 32LL * 1024 * 1024;
    // Pictures that cannot be read are kept too (as null, so that they are not read again and
    // again); this many in all.
    static constexpr std::size_t kMaxPictures = 64;
    // How long a failed read stands while its file looks unchanged. A file rewritten in place at
    // its old size within one tick of the file system's clock looks unchanged, and a read can fail
    // for a passing reason; this shows such a picture soon, while a file that cannot be read is
    // read at most once in this time.
    static constexpr std::chrono::milliseconds kFailureLifetime = std::chrono::seconds(5);

    explicit ReportedPictureCache(Loader loader = loadReportedImage, qint64 budgetBytes = kBudgetBytes,
                                  QObject* parent = nullptr,
                                  std::chrono::milliseconds failureLifetime = kFailureLifetime);
    ~ReportedPictureCache() override;

    // The picture scaled down to fit within maxSize pixels (null when it could not be read), or
    // none while it loads.
    std::optional<QImage> picture(const QString& path, QSize maxSize);

    // Forgets, now and whenever its lists change, the pictures of paths the model no longer lists
    // (as an upload in flight or a recent upload, by file or thumbnail), and drops those that
    // arrive for such paths. The model must outlive the cache or be followed until it goes.
    void follow(const UploadListModel& model);

    // What is kept: the bytes of the pictures, and how many (the unreadable ones too).
    qint64 bytes() const { return bytes_; }
    std::size_t count() const { return pictures_.size(); }
    // Whether a picture is being read, or the file of one that failed looked at (until its result
    // has been taken in or dropped).
    bool isLoading() const { return !loading_.empty(); }

    // The cache of the process.
    static ReportedPictureCache& shared();

signals:
    void pictureLoaded(const QString& path);

private:
    using Key = std::pair<QString, std::pair<int, int>>;  // path, width and height
    using Clock = std::chrono::steady_clock;
    struct Entry {
        QImage image;
        quint64 asked = 0;  // when it was last asked for, in asks
        // For a picture that could not be read: its file as the read began (none: nothing was
        // there), and when the read ended.
        std::optional<plat::FileVersion> version;
        Clock::time_point readAt;
    };

    // Reads the picture off the main thread; given the entry of a failed read, only when its file
    // is no longer the version that failed.
    void read(const Key& key, const Entry* failed = nullptr);
    bool isListed(const QString& path) const;
    void forgetUnlisted();
    void arrived(const Key& key, const QImage& image, const std::optional<plat::FileVersion>& version);
    void erase(std::map<Key, Entry>::iterator entry);

    Loader loader_;
    qint64 budgetBytes_;
    std::chrono::milliseconds failureLifetime_;
    QPointer<const UploadListModel> model_;
    std::map<Key, Entry> pictures_;
    qint64 bytes_ = 0;
    std::set<Key> loading_;
    // Asks counted so far, and their count when pictureLoaded was last emitted.
    quint64 asks_ = 0;
    quint64 asksAtLastDelivery_ = 0;
    QThreadPool pool_;
};

}  // namespace tarvo::menu
