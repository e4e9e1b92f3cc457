#pragma once

#include "menu/ui/RecentItemCell.h"
#include "menu/ui/RecentMenuItem.h"
#include "menu/ui/UploadingItemCell.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <vector>

class QHBoxLayout;
class QScrollArea;

namespace tarvo::menu {

class ReportedPictureCache;
class UploadListModel;

// The recent-uploads strip of one edition (personal or team): a row of square tiles that
// scrolls sideways, first the uploads in flight, then the recent uploads newest first. A recent
// upload whose picture cannot be read or whose link is not a URL has no tile. The strip hides
// itself while it has no tile (once it has a parent), and follows the model by itself.
//
// Hosting: give the strip the container's full width, reaching `kOverhang` points into the
// container's margins on both sides (addWithOverhang), so that at rest its first and last tiles
// line up with the container's content while the row scrolls out to the edges.
class RecentItemsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOverhang = 14;
    static constexpr int kTileSpacing = 8;

    // The model and the picture cache must outlive the strip.
    RecentItemsView(bool isPloxa, UploadListModel& model, RecentUploadServices services, ReportedPictureCache& pictures,
                    QWidget* parent = nullptr);

    bool isPloxa() const { return isPloxa_; }
    // The entries and records of the strip's edition, in the model's order.
    std::vector<UploadingEntry> uploadingEntriesOfEdition() const;
    std::vector<UploadedFile> recentFilesOfEdition() const;

    // The tiles in their order: UploadingItemCell and RecentItemCell widgets.
    QList<QWidget*> tiles() const;
    bool isEmpty() const { return tiles().isEmpty(); }

    // Tiles keep their file's path as identity: a tile of the same path is updated in place, so
    // its hover, confirmation and spinning survive.
    void rebuild();

    // The most pixels a tile's picture is read with: twice the tile's side on this screen, so that
    // one picture serves both tiles of an upload (the finished one fits it into the tile, the one
    // in flight fills the tile with it) without enlarging any picture up to twice as wide as high.
    QSize pictureSize() const;

signals:
    void emptinessChanged(bool isEmpty);

protected:
    bool event(QEvent* event) override;

private:
    void applyVisibility();
    QImage uploadingPicture(const UploadedFile& file);

    bool isPloxa_;
    UploadListModel& model_;
    RecentUploadServices services_;
    ReportedPictureCache& pictures_;
    QScrollArea* scrollArea_;
    QWidget* row_;
    QHBoxLayout* rowLayout_;
    QHash<QString, QPointer<UploadingItemCell>> uploadingTiles_;
    QHash<QString, QPointer<RecentItemCell>> recentTiles_;
    QList<QWidget*> order_;
    bool wasEmpty_ = true;
};

}  // namespace tarvo::menu
