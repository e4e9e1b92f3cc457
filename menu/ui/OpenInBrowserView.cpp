/*
 * Shows a card for a finished upload: its picture, and a menu of actions that appears once the
 * picture is there. The upload's record is looked up in the shared upload list whenever it is
 * needed, never kept, so a record removed elsewhere takes the actions with it. Showing the view
 * starts a poll that asks the thumbnail to load again until a picture arrives; that picture is
 * then kept in `image_` and the poll ends. The ellipsis button and the context menu fill their
 * menus from the same item.
 */
#include "menu/ui/OpenInBrowserView.h"

#include "menu/ui/AlertCards.h"
#include "menu/ui/AlertView.h"
#include "menu/ui/EllipsisMenuButton.h"
#include "menu/ui/ThumbnailView.h"
#include "menu/uploads/UploadListModel.h"
#include "platform/core/Localization.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include <utility>

namespace tarvo::menu {

OpenInBrowserView::OpenInBrowserView(Context context, QWidget* parent) : QWidget(parent), context_(std::move(context)) {
    Q_ASSERT(context_.uploads != nullptr);
    thumbnail_ = new ThumbnailView(
        context_.url, kImageWidth, kImageHeight,
        [open = context_.services.openURL](const QUrl& url) { return open && open(url); },
        [this]() -> std::optional<QString> {
            const std::optional<UploadedFile> upload = reportedUpload();
            if (!upload) return std::nullopt;
            return upload->thumbnailPath.value_or(upload->filePath);
        });
    menuButton_ = new EllipsisMenuButton(thumbnail_);
    menuButton_->move(EllipsisMenuButton::kInset, EllipsisMenuButton::kInset);
    menuButton_->setVisible(false);
    auto* menu = new QMenu(menuButton_);
    // Filled afresh at each opening, so the entries match the record as it is then; without a
    // record or picture the menu stays empty.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        if (const std::optional<RecentMenuItem> item = makeRecentMenuItem())
            populateRecentMenu(*menu, *item, context_.services);
    });
    menuButton_->setMenu(menu);

    card_ = new AlertView(context_.app.isPloxa, cardTextLabel(plat::L(QStringLiteral("upload-completed"))), thumbnail_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card_);

    connect(thumbnail_, &ThumbnailView::loaded, this, &OpenInBrowserView::pictureLoaded);
    poll_.setInterval(context_.timing.picturePoll);
    connect(&poll_, &QTimer::timeout, this, &OpenInBrowserView::lookForPicture);
    // The record may go while the card shows (removed from another popover, pruned): its
    // actions go with it.
    connect(context_.uploads, &UploadListModel::successfulListChanged, this, &OpenInBrowserView::showActions);
}

OpenInBrowserView::~OpenInBrowserView() = default;

std::optional<UploadedFile> OpenInBrowserView::reportedUpload() const {
    return context_.uploads->recentUpload(context_.filePath, context_.url.toString(QUrl::FullyEncoded));
}

std::optional<RecentMenuItem> OpenInBrowserView::makeRecentMenuItem() const {
    if (image_.isNull()) return std::nullopt;
    std::optional<UploadedFile> upload = reportedUpload();
    if (!upload) return std::nullopt;
    RecentMenuItem item;
    item.url = context_.url;
    item.urlString = context_.url.toString(QUrl::FullyEncoded);
    item.image = image_;
    item.file = std::move(*upload);
    // The guarded pointer makes the action do nothing if the view is destroyed before it runs.
    item.remove = [self = QPointer(const_cast<OpenInBrowserView*>(this))] {
        if (self != nullptr) self->removeReportedUpload();
    };
    item.showToast = [](const QString&) {};
    item.campaign = UtmCampaign::notification;
    return item;
}

void OpenInBrowserView::removeReportedUpload() {
    // A record already gone skips the removal, but the card is still dismissed. Dismissing comes
    // last, so nothing here touches the view afterwards.
    if (const std::optional<UploadedFile> upload = reportedUpload()) context_.uploads->removeRecent(upload->filePath);
    if (context_.dismiss) context_.dismiss();
}

void OpenInBrowserView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Without the record there is no picture to wait for. With it, the thumbnail has begun reading
    // the picture as it showed (off the main thread: its answer comes later).
    if (image_.isNull() && reportedUpload()) {
        // Set before the timer starts: ticks that come while the thumbnail's own first read is
        // pending then start no second one.
        loading_ = true;
        poll_.start();
    }
}

void OpenInBrowserView::hideEvent(QHideEvent* event) {
    poll_.stop();
    QWidget::hideEvent(event);
}

void OpenInBrowserView::lookForPicture() {
    if (loading_) return;
    loading_ = true;
    thumbnail_->load();
}

void OpenInBrowserView::pictureLoaded() {
    // Cleared before the early return, so an answer without a picture lets the next tick try
    // again. Once a picture is held, later answers don't replace it.
    loading_ = false;
    if (!image_.isNull() || thumbnail_->thumbnailImage().isNull()) return;
    image_ = thumbnail_->thumbnailImage();
    poll_.stop();
    showActions();
}

// The same two conditions under which makeRecentMenuItem() yields an item, so the button doesn't
// offer an empty menu.
void OpenInBrowserView::showActions() { menuButton_->setVisible(!image_.isNull() && reportedUpload().has_value()); }

void OpenInBrowserView::contextMenuEvent(QContextMenuEvent* event) {
    const std::optional<RecentMenuItem> item = makeRecentMenuItem();
    if (!item) return;
    QMenu menu(this);
    populateRecentMenu(menu, *item, context_.services);
    menu.exec(event->globalPos());
}

}  // namespace tarvo::menu
