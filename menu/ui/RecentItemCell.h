#pragma once

#include "menu/ui/RecentMenuItem.h"
#include "menu/ui/UploadTile.h"
#include "menu/uploads/UploadedFile.h"

#include <QAbstractButton>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QPropertyAnimation;
class QTimer;
class QToolButton;

namespace tarvo::menu {

// What a recent upload hands to a drop target, each form made only when the target asks for it:
// the picture as PNG (and TIFF where Qt can write it), the link as a URI list and as UTF-8 text.
// The picture is the whole one, read from its file when first asked for (the target waits for
// it in that call anyway); `image`, the one shown, when it cannot be read.
class RecentDragData : public QMimeData {
    Q_OBJECT
public:
    RecentDragData(QImage image, QUrl url, QString urlString, std::function<QImage()> readWholePicture = {});

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;
    // The forms produced so far, in the order asked.
    const QStringList& producedFormats() const { return produced_; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    const QImage& wholePicture() const;

    mutable QImage image_;
    QUrl url_;
    QString urlString_;
    mutable std::function<QImage()> readWholePicture_;
    mutable QStringList produced_;
};

// How long a recent tile's confirmation shows.
struct RecentItemCellTiming {
    // A confirmation stays fully visible this long, long enough to read two words...
    std::chrono::milliseconds toastHold{700};
    // ...then fades out in this time.
    std::chrono::milliseconds toastFade{200};
};

// The square tile of one finished upload in the recent-uploads strip: its picture (at its own
// size when it fits the tile, else scaled down to fit), a video's length, a short confirmation
// after an action, and under the pointer a menu button with the upload's actions (also its
// context menu). A click copies the link and opens it; dragging hands out the picture and the
// link.
class RecentItemCell : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(qreal indicatorOpacity READ indicatorOpacity WRITE setIndicatorOpacity)
public:
    static constexpr int kSide = kUploadTileSide;

    using Timing = RecentItemCellTiming;

    RecentItemCell(QUrl url, QString urlString, QImage image, UploadedFile file, std::function<void()> remove,
                   RecentUploadServices services, Timing timing = {}, QWidget* parent = nullptr);
    ~RecentItemCell() override;

    // New content for the same upload (a picture or length filled in meanwhile).
    void setContent(QUrl url, QString urlString, QImage image, UploadedFile file);

    const UploadedFile& file() const { return file_; }
    const QImage& image() const { return image_; }
    // Where the picture is drawn, in the tile's coordinates.
    QRectF pictureRect() const;
    // A video's length as mm:ss ("00:00" when unknown); empty for a still, which has no badge.
    QString badgeText() const;
    // Whole minutes (any number) and seconds, fractions dropped: 65.9 s read 01:05.
    static QString durationText(std::optional<double> seconds);

    void copyLinkAndOpen();
    void presentToast(const QString& text);
    const QString& toastMessage() const { return toastMessage_; }
    qreal indicatorOpacity() const { return indicatorOpacity_; }
    void setIndicatorOpacity(qreal opacity);

    // The drag's data; logs that a drag began.
    QMimeData* makeDragItemProvider() const;
    RecentMenuItem menuItem() const;

    bool isHovered() const { return hovered_; }
    QToolButton* menuButton() const { return menuButton_; }

    QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void setHovered(bool hovered);
    void scheduleIndicatorFade(qreal newOpacity);

    QUrl url_;
    QString urlString_;
    QImage image_;
    UploadedFile file_;
    std::function<void()> remove_;
    RecentUploadServices services_;
    Timing timing_;

    bool hovered_ = false;
    qreal indicatorOpacity_ = 0;
    QString toastMessage_;
    QTimer* fadeTimer_;
    QPropertyAnimation* fade_;
    QToolButton* menuButton_;
    std::optional<QPoint> pressPosition_;
};

}  // namespace tarvo::menu
