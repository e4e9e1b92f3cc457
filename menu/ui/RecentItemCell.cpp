/*
 * Shows one upload as a square tile and carries its actions: a click copies the link and opens the
 * page, a drag offers picture and link to other programs, and the ellipsis button or context menu
 * lists the rest. Menus are filled from the tile's current content when they open, so setContent()
 * can reuse a tile. Confirmations come back from the menu through presentToast(), which holds the
 * text at full opacity and then fades it. RecentDragData is separate from the tile and keeps its
 * own copies, reading the full picture only when a receiver asks for image data.
 */
#include "menu/ui/RecentItemCell.h"

#include "menu/shell/AnalyticsEvents.h"
#include "menu/ui/Artwork.h"
#include "menu/ui/EllipsisMenuButton.h"
#include "menu/ui/MenuColors.h"

#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QEnterEvent>
#include <QImageWriter>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace tarvo::menu {

namespace {

constexpr auto kPngType = "image/png";
constexpr auto kTiffType = "image/tiff";
constexpr auto kUriListType = "text/uri-list";
constexpr auto kUtf8TextType = "text/plain;charset=utf-8";
constexpr auto kTextType = "text/plain";

// Texts on the picture (the length badge, the confirmation): 11 px system text, padded 4 x 2 pt.
constexpr int kBadgeFontPixels = 11;
constexpr qreal kBadgePaddingX = 4;
constexpr qreal kBadgePaddingY = 2;
constexpr qreal kBadgeCornerRadius = 2;
// A confirmation wraps at this width, in points.
constexpr qreal kToastMaxWidth = 100;

// The supported formats are looked up once and remembered for the life of the program.
bool canWriteTiff() {
    static const bool supported = QImageWriter::supportedImageFormats().contains("tiff");
    return supported;
}

// A null image or a failed save gives empty bytes, never a partly written picture.
QByteArray encodedImage(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, format)) {
        return {};
    }
    return bytes;
}

QFont badgeFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(kBadgeFontPixels);
    font.setWeight(QFont::Normal);
    return font;
}

// A text on a rounded background, centred on the tile.
void drawBadge(QPainter& painter, const QRectF& tile, const QString& text, const QColor& background, qreal maxWidth) {
    // Measures with the painter's current font, so the caller must set the font first. The maximum
    // width limits the text alone: a text 100 wide makes a badge of 108 with its padding. The
    // height of 1000 is just room for wrapped lines.
    const QFontMetricsF metrics(painter.font());
    const QRectF textBounds =
        metrics.boundingRect(QRectF(0, 0, maxWidth, 1000), Qt::AlignHCenter | Qt::TextWordWrap, text);
    QRectF badge(0, 0, textBounds.width() + 2 * kBadgePaddingX, textBounds.height() + 2 * kBadgePaddingY);
    badge.moveCenter(tile.center());
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    painter.drawRoundedRect(badge, kBadgeCornerRadius, kBadgeCornerRadius);
    painter.setPen(Qt::white);
    painter.drawText(badge.adjusted(kBadgePaddingX, kBadgePaddingY, -kBadgePaddingX, -kBadgePaddingY),
                     Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap, text);
}

}  // namespace

// ---- Drag data

RecentDragData::RecentDragData(QImage image, QUrl url, QString urlString, std::function<QImage()> readWholePicture)
    : image_(std::move(image)),
      url_(std::move(url)),
      urlString_(std::move(urlString)),
      readWholePicture_(std::move(readWholePicture)) {}

// Swaps the tile's image for the full picture on first use. The reader is dropped after one
// attempt, successful or not, so a failed read is not repeated and the tile's image is used
// instead.
const QImage& RecentDragData::wholePicture() const {
    if (readWholePicture_) {
        if (QImage whole = readWholePicture_(); !whole.isNull()) {
            image_ = std::move(whole);
        }
        readWholePicture_ = nullptr;
    }
    return image_;
}

// Tests the image already held, so listing formats never triggers the read. Without that image no
// picture format is offered, only the link.
QStringList RecentDragData::formats() const {
    QStringList types;
    if (!image_.isNull()) {
        types << QString::fromLatin1(kPngType);
        if (canWriteTiff()) {
            types << QString::fromLatin1(kTiffType);
        }
    }
    types << QString::fromLatin1(kUriListType) << QString::fromLatin1(kUtf8TextType) << QString::fromLatin1(kTextType);
    return types;
}

bool RecentDragData::hasFormat(const QString& mimeType) const { return formats().contains(mimeType); }

QVariant RecentDragData::retrieveData(const QString& mimeType, QMetaType type) const {
    Q_UNUSED(type);
    if (!hasFormat(mimeType)) {
        return {};
    }
    // Only formats that were offered get this far, so refused requests are not recorded.
    produced_.append(mimeType);
    if (mimeType == QLatin1String(kPngType)) {
        return encodedImage(wholePicture(), "png");
    }
    if (mimeType == QLatin1String(kTiffType)) {
        return encodedImage(wholePicture(), "tiff");
    }
    if (mimeType == QLatin1String(kUriListType)) {
        // A URI list ends its lines with CR LF and needs the percent-encoded form of the address.
        return QByteArray(url_.toEncoded() + "\r\n");
    }
    // What remains is one of the two text types, and both get the link as UTF-8.
    return urlString_.toUtf8();
}

// ---- The tile

RecentItemCell::RecentItemCell(QUrl url, QString urlString, QImage image, UploadedFile file,
                               std::function<void()> remove, RecentUploadServices services, Timing timing,
                               QWidget* parent)
    : QAbstractButton(parent),
      url_(std::move(url)),
      urlString_(std::move(urlString)),
      image_(std::move(image)),
      file_(std::move(file)),
      remove_(std::move(remove)),
      services_(std::move(services)),
      timing_(timing),
      fadeTimer_(new QTimer(this)),
      fade_(new QPropertyAnimation(this, "indicatorOpacity", this)),
      menuButton_(new EllipsisMenuButton(this)) {
    setFixedSize(kSide, kSide);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, &RecentItemCell::copyLinkAndOpen);

    // The hold timer runs once per confirmation, and its timeout starts the fade from whatever
    // opacity is current.
    fadeTimer_->setSingleShot(true);
    fadeTimer_->setInterval(timing_.toastHold);
    connect(fadeTimer_, &QTimer::timeout, this, [this] {
        fade_->stop();
        fade_->setDuration(int(timing_.toastFade.count()));
        fade_->setEasingCurve(QEasingCurve::InOutQuad);
        fade_->setStartValue(indicatorOpacity_);
        fade_->setEndValue(0.0);
        fade_->start();
    });

    menuButton_->move(EllipsisMenuButton::kInset, EllipsisMenuButton::kInset);
    menuButton_->setVisible(false);
    auto* menu = new QMenu(menuButton_);
    // Refilled at each opening, because the tile may have been given another upload since the last
    // one.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        populateRecentMenu(*menu, menuItem(), services_);
    });
    // The overlay stayed while the menu was open; it goes with the menu when the pointer has left.
    connect(menu, &QMenu::aboutToHide, this, [this] {
        // Waits for the event loop, so the pointer is checked after the menu has finished closing.
        // With the tile as context, the call is dropped if the tile is destroyed first.
        QTimer::singleShot(0, this, [this] {
            if (!rect().contains(mapFromGlobal(QCursor::pos()))) {
                setHovered(false);
            }
        });
    });
    menuButton_->setMenu(menu);
}

RecentItemCell::~RecentItemCell() = default;

// Replaces the upload only; the remove callback, the services, the hover state and a confirmation
// on show stay as they are.
void RecentItemCell::setContent(QUrl url, QString urlString, QImage image, UploadedFile file) {
    url_ = std::move(url);
    urlString_ = std::move(urlString);
    image_ = std::move(image);
    file_ = std::move(file);
    update();
}

// Works in device-independent size: 200 x 100 pixels at a ratio of 2 count as 100 x 50. A picture
// larger than the tile is shrunk to fit with its proportions kept, a smaller one is never
// enlarged, and both are centred. Without a picture the result is an empty rectangle.
QRectF RecentItemCell::pictureRect() const {
    const QSizeF own = image_.deviceIndependentSize();
    if (own.isEmpty()) {
        return {};
    }
    QSizeF shown = own;
    if (own.width() > kSide || own.height() > kSide) {
        shown = own.scaled(QSizeF(kSide, kSide), Qt::KeepAspectRatio);
    }
    return QRectF(QPointF((kSide - shown.width()) / 2, (kSide - shown.height()) / 2), shown);
}

// Minutes are not split into hours: 75.9 seconds give "01:15" and 3725 give "62:05". A missing
// length counts as 0. Infinite, NaN and negative values are caught first, since converting the
// first two to an integer is undefined.
QString RecentItemCell::durationText(std::optional<double> seconds) {
    const double value = seconds.value_or(0);
    if (!std::isfinite(value) || value < 0) {
        return QStringLiteral("00:00");
    }
    const auto whole = static_cast<long long>(std::floor(value));
    return QStringLiteral("%1:%2").arg(whole / 60, 2, 10, QLatin1Char('0')).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

QString RecentItemCell::badgeText() const { return file_.isVideo() ? durationText(file_.duration) : QString(); }

void RecentItemCell::copyLinkAndOpen() {
    services_.copyString(urlString_);
    services_.openURL(url_);
}

// If the opacity is already 1, the setter returns early, and the update() here is what brings the
// new text to the screen.
void RecentItemCell::presentToast(const QString& text) {
    toastMessage_ = text;
    setIndicatorOpacity(1.0);
    update();
}

void RecentItemCell::setIndicatorOpacity(qreal opacity) {
    if (opacity == indicatorOpacity_) {
        return;
    }
    indicatorOpacity_ = opacity;
    scheduleIndicatorFade(opacity);
    update();
}

// Only full opacity starts the hold; intermediate values such as 0.5 must leave the timer and the
// fade alone.
void RecentItemCell::scheduleIndicatorFade(qreal newOpacity) {
    if (newOpacity != 1.0) {
        return;
    }
    // Shown again while fading: the confirmation holds at full strength from now.
    fade_->stop();
    // Starting a timer that is already running restarts its interval.
    fadeTimer_->start();
}

QMimeData* RecentItemCell::makeDragItemProvider() const {
    services_.logEvent(QString(analytics_event::beginDragImage));
    std::function<QImage()> readWholePicture;
    if (services_.loadPicture) {
        // Captures the loader and the path by value, so the drag data depends neither on the
        // tile's lifetime nor on its later content. The thumbnail's path is preferred, with the
        // uploaded file as the fallback.
        readWholePicture = [load = services_.loadPicture, path = file_.thumbnailPath.value_or(file_.filePath)] {
            return load(path);
        };
    }
    return new RecentDragData(image_, url_, urlString_, std::move(readWholePicture));
}

RecentMenuItem RecentItemCell::menuItem() const {
    // The confirmation may arrive after the tile has gone; the guarded pointer then is null and
    // the text is dropped. The const_cast is needed because showing a confirmation changes the
    // tile.
    QPointer<RecentItemCell> self(const_cast<RecentItemCell*>(this));
    return RecentMenuItem{url_,
                          urlString_,
                          image_,
                          file_,
                          remove_,
                          [self](const QString& text) {
                              if (self) {
                                  self->presentToast(text);
                              }
                          },
                          UtmCampaign::recentList};
}

// Keeps the flag and the ellipsis button's visibility in step; both change only here once the tile
// is built.
void RecentItemCell::setHovered(bool hovered) {
    if (hovered_ == hovered) {
        return;
    }
    hovered_ = hovered;
    menuButton_->setVisible(hovered);
    update();
}

void RecentItemCell::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

void RecentItemCell::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    // The menu of the button keeps the tile's overlay while it is open.
    if (!menuButton_->menu()->isVisible()) {
        setHovered(false);
    }
}

void RecentItemCell::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    populateRecentMenu(menu, menuItem(), services_);
    menu.exec(event->globalPos());
}

// Remembers where a possible drag begins; the base class still gets the press, so a click works as
// usual.
void RecentItemCell::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressPosition_ = event->position().toPoint();
    }
    QAbstractButton::mousePressEvent(event);
}

void RecentItemCell::mouseMoveEvent(QMouseEvent* event) {
    // The distance is the sum of both axes: with a threshold of 10, a move of 6 and 4 starts a
    // drag, while 6 and 3 does not.
    if (pressPosition_ && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - *pressPosition_).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before the drag runs, so later moves of the same press cannot start another.
        pressPosition_.reset();
        // A drag is not a click.
        setDown(false);
        // Allocated on the heap because Qt deletes the drag object itself once the drag is over.
        auto* drag = new QDrag(this);
        drag->setMimeData(makeDragItemProvider());
        if (!image_.isNull()) {
            // Fits the preview into 64 x 64 with its proportions kept: 640 x 320 becomes 64 x 32.
            const QSize preview = image_.size().scaled(QSize(64, 64), Qt::KeepAspectRatio);
            drag->setPixmap(QPixmap::fromImage(image_.scaled(preview, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        }
        drag->exec(Qt::CopyAction);
        return;
    }
    QAbstractButton::mouseMoveEvent(event);
}

void RecentItemCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // The whole tile, picture included, lies within its rounded corners.
    const QRectF tile = beginUploadTile(painter);

    if (const QRectF target = pictureRect(); !target.isEmpty()) {
        QPainterPath rounded;
        rounded.addRoundedRect(target, kUploadTileCornerRadius, kUploadTileCornerRadius);
        painter.save();
        // Intersecting keeps the tile's own clip in force. The save and restore around it confine
        // the picture's clip to the picture, so the badges are not cut by it.
        painter.setClipPath(rounded, Qt::IntersectClip);
        painter.drawImage(target, image_);
        painter.restore();
    }

    // Set before both badges, since each is measured and drawn with the painter's font.
    painter.setFont(badgeFont(font()));
    if (const QString badge = badgeText(); !badge.isEmpty()) {
        drawBadge(painter, tile, badge, QColor(0, 0, 0, qRound(0.75 * 255)), kSide);
    }
    // Drawn last, so a confirmation lies over the length badge; both are centred on the tile. The
    // painter's opacity applies to background and text together, so they fade as one.
    if (indicatorOpacity_ > 0 && !toastMessage_.isEmpty()) {
        painter.setOpacity(indicatorOpacity_);
        drawBadge(painter, tile, toastMessage_, colors::kBackgroundColor2, kToastMaxWidth);
        painter.setOpacity(1);
    }
}

}  // namespace tarvo::menu
