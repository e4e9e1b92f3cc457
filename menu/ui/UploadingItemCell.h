#pragma once

#include "menu/ui/UploadTile.h"
#include "menu/uploads/UploadListModel.h"

#include <QAbstractButton>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace tarvo::menu {

// The round cancel button in the middle of an uploading tile's ring: a white cross, black on a
// white disc under the pointer. Its tooltip is assigned only when its text changes, so a tile
// refreshed on every progress message leaves an open tooltip alone.
class UploadCancelButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit UploadCancelButton(QWidget* parent = nullptr);

    // Sets the tooltip unless it already says this; answers whether it was assigned.
    bool setStableToolTip(const QString& text);
    bool isHovered() const { return hovered_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovered_ = false;
};

// The tile of one upload in flight: the capture's picture under a dim layer, a progress ring
// (a quarter arc turning once a second while the progress is unknown) with the cancel button in
// its middle, and the phase or percentage under it; a canceled upload shows only that it was
// canceled, on a darker layer.
class UploadingItemCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSide = kUploadTileSide;

    // `cancel` asks the capture application to cancel the upload.
    UploadingItemCell(UploadingEntry entry, QImage picture, std::function<void()> cancel, QWidget* parent = nullptr);

    void setEntry(UploadingEntry entry, QImage picture);
    const UploadingEntry& entry() const { return entry_; }
    const QImage& picture() const { return picture_; }

    // "43%" while uploading with a known fraction, else the phase's text.
    static QString statusText(const UploadingEntry& entry);
    // The share of the ring drawn: at least 0.02 so that a start shows; none while unknown.
    static std::optional<double> arcFraction(const UploadingEntry& entry);
    // The spinning arc's turn, in degrees.
    double indeterminateRotation() const { return rotation_; }
    bool isSpinning() const;

    UploadCancelButton* cancelButton() const { return cancelButton_; }
    QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF ringRect() const;
    void refresh();

    UploadingEntry entry_;
    QImage picture_;
    std::function<void()> cancel_;
    UploadCancelButton* cancelButton_;
    QVariantAnimation* spin_;
    double rotation_ = 0;
};

}  // namespace tarvo::menu
