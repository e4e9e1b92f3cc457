#pragma once

#include "menu/uploads/UploadListModel.h"

#include <QCoreApplication>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <list>
#include <map>
#include <optional>

namespace tarvo::menu {

// Pictures and movies at paths the capture applications reported. They are read only where
// reports may point (the capture applications' folders, and Tarvo Menu's own thumbnails), and
// only through the platform's safe readers (local regular files, whitelisted formats, size and
// pixel limits, a deadline). All of it blocks: call it off the main thread.

// Whether a reported path (or a thumbnail's) may be read: its real location lies in the capture
// folders, or it is one of our thumbnails. A link leading elsewhere does not count.
bool mayReadReportedFile(const QString& path);

// The picture at a reported path; null when it may not or cannot be read.
QImage loadReportedImage(const QString& path);

// A reported movie's length and first frame, the frame written as a new thumbnail file. None
// when the movie may not or cannot be read, when its length is not a finite number of seconds,
// or when the thumbnail cannot be written (the standard-output line "Failed to convert the
// thumbnail to Data" says so).
std::optional<VideoData> makeVideoData(const QString& moviePath);

// Makes the pictures and lengths of video uploads for the upload list, one movie at a time on a
// thread of its own, and hands them to the model on the main thread.
// - The row of a video that began uploading gets its picture from the movie before conversion.
//   When the row has gone before the picture is ready, the recent record of the path takes it if
//   it lacks one; otherwise the picture file is deleted.
// - Recent videos without a picture are filled in one pass at a time over the list as it is when
//   the pass starts; saves while it runs make it run once more at the end. A picture that comes
//   too late for its record (the record gone, or given one meanwhile) is deleted.
class VideoThumbnailMaker final : public QObject, public VideoDataHooks {
    Q_OBJECT
public:
    using Maker = std::function<std::optional<VideoData>(const QString& moviePath)>;

    explicit VideoThumbnailMaker(Maker maker = makeVideoData);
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
    QStringList rowsInFlight_;
    bool fillRunning_ = false;
    bool fillAgain_ = false;
    // Set while a pass hands its results over: the saves that causes are our own.
    bool applying_ = false;
    // Last: its destructor waits for the work in flight, which uses nothing above.
    QThreadPool pool_;
};

// The pictures of the recent-uploads strip, read off the main thread and kept by path. Asking for
// one that is not loaded yet starts its load and answers none; pictureLoaded follows. Main thread.
class ReportedPictureCache : public QObject {
    Q_OBJECT
public:
    using Loader = std::function<QImage(const QString& path)>;

    explicit ReportedPictureCache(Loader loader = loadReportedImage, QObject* parent = nullptr);
    ~ReportedPictureCache() override;

    // The picture (null when it could not be read), or none while it loads.
    std::optional<QImage> picture(const QString& path);

    // The cache of the process.
    static ReportedPictureCache& shared();

signals:
    void pictureLoaded(const QString& path);

private:
    // The strip shows at most ten recent uploads and a few in flight, each with one picture;
    // pictures beyond this many, oldest asked first, are read again when asked.
    static constexpr std::size_t kMaxPictures = 32;

    Loader loader_;
    std::map<QString, QImage> pictures_;
    std::list<QString> order_;  // oldest first
    QStringList loading_;
    QThreadPool pool_;
};

}  // namespace tarvo::menu
