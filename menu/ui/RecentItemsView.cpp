/*
 * Keeps a sideways-scrolling row of upload tiles in step with the upload list, for either the two
 * team apps or all others. Two change signals of the model and the picture cache's arrival signal
 * lead to the same `rebuild`, which works out the wanted tiles afresh, reuses existing ones by
 * identity and drops the leftovers. A picture not read yet is filled in by the pass that its
 * arrival starts. `order_` is the sequence shown; visibility and `emptinessChanged` follow from
 * it.
 */
#include "menu/ui/RecentItemsView.h"

#include "menu/apps/Apps.h"
#include "menu/uploads/ReportedMedia.h"
#include "menu/uploads/UploadListModel.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtMath>

namespace tarvo::menu {

namespace {

bool isTeamEdition(const UploadedFile& file) {
    return file.app == Constants::Apps::tarvoPloxa || file.app == Constants::Apps::tarvoVideoPloxa;
}

}  // namespace

RecentItemsView::RecentItemsView(bool isPloxa, UploadListModel& model, RecentUploadServices services,
                                 ReportedPictureCache& pictures, QWidget* parent)
    : QWidget(parent),
      isPloxa_(isPloxa),
      model_(model),
      services_(std::move(services)),
      pictures_(pictures),
      scrollArea_(new QScrollArea(this)),
      row_(new QWidget),
      rowLayout_(new QHBoxLayout(row_)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scrollArea_);

    // The end margins lie inside the scrolled row, so tiles can pass through them. Three tiles
    // make a row of their widths plus 14 + 8 + 8 + 14 = 44.
    rowLayout_->setContentsMargins(kOverhang, 0, kOverhang, 0);
    rowLayout_->setSpacing(kTileSpacing);
    // The row takes its layout's size hint and so widens with each tile; with
    // `setWidgetResizable(false)` below, the scroll area leaves that width alone and scrolls what
    // exceeds the viewport.
    rowLayout_->setSizeConstraint(QLayout::SetFixedSize);
    row_->setAutoFillBackground(false);

    scrollArea_->setWidget(row_);
    scrollArea_->setWidgetResizable(false);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    scrollArea_->viewport()->setAutoFillBackground(false);
    // Room for the tiles and the scroll bar under them.
    scrollArea_->setFixedHeight(RecentItemCell::kSide + scrollArea_->horizontalScrollBar()->sizeHint().height());

    connect(&model_, &UploadListModel::uploadingEntriesChanged, this, &RecentItemsView::rebuild);
    connect(&model_, &UploadListModel::successfulListChanged, this, &RecentItemsView::rebuild);
    connect(&pictures_, &ReportedPictureCache::pictureLoaded, this, &RecentItemsView::rebuild);
    // Nothing can be connected to the strip yet, so a host learns the outcome of this first pass
    // from `isEmpty()`.
    rebuild();
}

std::vector<UploadingEntry> RecentItemsView::uploadingEntriesOfEdition() const {
    std::vector<UploadingEntry> entries;
    for (const UploadingEntry& entry : model_.uploadingEntries()) {
        if (isTeamEdition(entry.file) == isPloxa_) {
            entries.push_back(entry);
        }
    }
    return entries;
}

std::vector<UploadedFile> RecentItemsView::recentFilesOfEdition() const {
    std::vector<UploadedFile> files;
    for (const UploadedFile& file : model_.successfulList()) {
        if (isTeamEdition(file) == isPloxa_) {
            files.push_back(file);
        }
    }
    return files;
}

QList<QWidget*> RecentItemsView::tiles() const { return order_; }

QSize RecentItemsView::pictureSize() const {
    // Rounded up for fractional screen scales: at 1.25 the side is 2.5 times `kSide`, half a pixel
    // over when `kSide` is odd.
    const int side = qCeil(2 * RecentItemCell::kSide * devicePixelRatioF());
    return {side, side};
}

// A picture still being read and one that cannot be read both become a null image here: an upload
// in flight keeps its tile either way.
QImage RecentItemsView::uploadingPicture(const UploadedFile& file) {
    if (file.thumbnailPath) {
        return pictures_.picture(*file.thumbnailPath, pictureSize()).value_or(QImage());
    }
    if (file.isVideo()) {
        return {};  // the movie's picture comes later, as its thumbnail
    }
    return pictures_.picture(file.filePath, pictureSize()).value_or(QImage());
}

void RecentItemsView::rebuild() {
    QList<QWidget*> order;
    QHash<QString, QPointer<UploadingItemCell>> uploading;
    for (const UploadingEntry& entry : uploadingEntriesOfEdition()) {
        if (uploading.contains(entry.id())) {
            continue;
        }
        // `take` removes the tile from the old map, so what remains there after both loops has
        // lost its place and is discarded. An unknown id yields a null pointer and leads to a new
        // tile.
        QPointer<UploadingItemCell> tile = uploadingTiles_.take(entry.id());
        const QImage picture = uploadingPicture(entry.file);
        if (tile) {
            tile->setEntry(entry, picture);
        } else {
            const QString path = entry.file.filePath;
            tile = new UploadingItemCell(
                entry, picture, [this, path] { model_.requestUploadCancel(path); }, row_);
        }
        uploading.insert(entry.id(), tile);
        order.append(tile);
    }

    QHash<QString, QPointer<RecentItemCell>> recent;
    const std::vector<UploadedFile> files = recentFilesOfEdition();
    // Going backwards puts the list's last record first, and of two records with one path the
    // later wins. A record skipped for its link or picture does not claim the path, so an earlier
    // one still can.
    for (auto file = files.rbegin(); file != files.rend(); ++file) {
        if (recent.contains(file->filePath) || !file->tarvoUrl) {
            continue;
        }
        const QUrl url(*file->tarvoUrl, QUrl::StrictMode);
        // A link without a scheme, such as `host/page`, parses as valid but relative, hence the
        // second test.
        if (!url.isValid() || url.isRelative()) {
            continue;
        }
        // Read off the main thread. A picture not read yet holds its tile's place, empty until it
        // arrives, so that the strip (and the popover around it) shows at its final size at once;
        // only a picture that cannot be read has no tile.
        const std::optional<QImage> picture =
            pictures_.picture(file->thumbnailPath.value_or(file->filePath), pictureSize());
        if (picture && picture->isNull()) {
            continue;
        }
        const QImage shown = picture.value_or(QImage());
        QPointer<RecentItemCell> tile = recentTiles_.take(file->filePath);
        if (tile) {
            tile->setContent(url, *file->tarvoUrl, shown, *file);
        } else {
            const QString path = file->filePath;
            tile = new RecentItemCell(
                url, *file->tarvoUrl, shown, *file, [this, path] { model_.removeRecent(path); }, services_, {}, row_);
        }
        recent.insert(file->filePath, tile);
        order.append(tile);
    }

    // Tiles whose upload left the strip go.
    const auto discard = [](QWidget* tile) {
        if (tile) {
            tile->hide();
            tile->deleteLater();  // it may be the sender of the removal that led here
        }
    };
    for (const auto& tile : std::as_const(uploadingTiles_)) {
        discard(tile);
    }
    for (const auto& tile : std::as_const(recentTiles_)) {
        discard(tile);
    }
    uploadingTiles_ = std::move(uploading);
    recentTiles_ = std::move(recent);

    // A pass that only changed contents leaves the layout untouched. A discarded tile makes the
    // orders differ, so `order_` drops its pointer before the deferred deletion runs.
    if (order != order_) {
        while (rowLayout_->count() > 0) {
            // Frees the layout's item only; the tile belongs to `row_`.
            delete rowLayout_->takeAt(0);
        }
        for (QWidget* tile : order) {
            rowLayout_->addWidget(tile);
            tile->show();
        }
        order_ = order;
    }
    const bool empty = order_.isEmpty();
    applyVisibility();
    if (empty != wasEmpty_) {
        // Stored before the signal, so that a slot leading back into `rebuild` compares against
        // the current state.
        wasEmpty_ = empty;
        emit emptinessChanged(empty);
    }
}

void RecentItemsView::applyVisibility() {
    // A widget without a parent would open as a window of its own when shown.
    if (parentWidget()) {
        setVisible(!order_.isEmpty());
    }
}

// A strip filled while it had no parent was left as it was by `applyVisibility`, so gaining one
// decides again.
bool RecentItemsView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::ParentChange) {
        applyVisibility();
    }
    return handled;
}

}  // namespace tarvo::menu
