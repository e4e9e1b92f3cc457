#pragma once

#include "menu/apps/TApp.h"
#include "menu/ui/RecentMenuItem.h"
#include "menu/uploads/PictureSizes.h"
#include "menu/uploads/UploadedFile.h"

#include <QImage>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace tarvo::menu {

class AlertView;
class EllipsisMenuButton;
class ThumbnailView;
class UploadListModel;

struct OpenInBrowserViewTiming {
    // How often the card looks for the upload's picture until it has one: a video's thumbnail is
    // made a moment after the report, and half a second is soon enough to notice it.
    std::chrono::milliseconds picturePoll{500};
};

// The upload-completed card: the reporting edition's icon, "upload-completed" and the upload's
// picture (a click opens its page). Once the picture has loaded, an ellipsis button on it and its
// context menu offer the actions on the upload (the page links carry the campaign
// "notification"; confirmations show nothing here).
//
// The card acts on the upload that was reported (the recent record of its file with its link),
// never on whatever is newest: without that record it shows the picture frame and no actions.
// Until the picture loads it looks again every picturePoll while it is shown; it stops when the
// picture has loaded and when the card closes.
class OpenInBrowserView : public QWidget {
    Q_OBJECT
public:
    using Timing = OpenInBrowserViewTiming;
    // The picture's frame, in points (PictureSizes.h, where thumbnails are sized by it).
    static constexpr double kImageWidth = kCompletedPictureWidth;
    static constexpr double kImageHeight = kCompletedPictureHeight;

    struct Context {
        TApp app;                       // the reporting application: the card's icon
        QUrl url;                       // the upload's page
        QString filePath;               // the reported file: which recent record the card acts on
        std::function<void()> dismiss;  // closes the popover
        UploadListModel* uploads = nullptr;
        RecentUploadServices services;
        Timing timing;
    };

    explicit OpenInBrowserView(Context context, QWidget* parent = nullptr);
    ~OpenInBrowserView() override;

    // The recent record of the reported file with the reported link (the newest such); none once
    // it has gone from the list.
    std::optional<UploadedFile> reportedUpload() const;
    // The actions on the reported upload; none until the picture has loaded or without the record.
    std::optional<RecentMenuItem> makeRecentMenuItem() const;
    // Takes the reported upload off the recent list, then closes the card.
    void removeReportedUpload();

    const QImage& image() const { return image_; }
    bool isPolling() const { return poll_.isActive(); }
    AlertView* card() const { return card_; }
    ThumbnailView* thumbnail() const { return thumbnail_; }
    EllipsisMenuButton* menuButton() const { return menuButton_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void pictureLoaded();
    void lookForPicture();
    void showActions();

    Context context_;
    AlertView* card_;
    ThumbnailView* thumbnail_;
    EllipsisMenuButton* menuButton_;
    QImage image_;
    QTimer poll_;
    // A load of the picture is under way (the thumbnail reads off the main thread): the poll
    // starts no second one, which would drop the first one's result.
    bool loading_ = false;
};

}  // namespace tarvo::menu
