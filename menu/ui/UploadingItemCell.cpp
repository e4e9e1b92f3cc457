/*
 * Draws one upload's tile with QPainter and keeps its cancel button and spin animation in step
 * with the entry. The constructor and setEntry() store the data and end in refresh(), which places
 * the button, starts or stops the animation and asks for a repaint; paintEvent() then works from
 * the stored entry, picture and rotation. arcFraction() decides for both sides: when it has no
 * value, refresh() lets the animation run and paintEvent() draws the turning arc. ringRect() is
 * the common geometry that lines up button, ring and text.
 */
#include "menu/ui/UploadingItemCell.h"

#include "menu/ui/Artwork.h"
#include "platform/core/Localization.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tarvo::menu {

using plat::L;

namespace {

// The ring: 36 pt across, drawn 3 pt wide; the text 6 pt under it.
constexpr qreal kRingSide = 36;
constexpr qreal kRingLineWidth = 3;
constexpr qreal kTextSpacing = 6;
constexpr int kTextPixels = 11;
// Fits the ring's opening, 36 - 2 * 3 = 30 points across, leaving 3 points between the hover disc
// and the stroke.
constexpr int kCancelSide = 24;
constexpr int kCancelSymbolSide = 10;
// The unknown-progress arc: a quarter of the circle, turning once a second.
constexpr double kSpinArc = 0.25;
constexpr int kSpinPeriodMs = 1000;
// The smallest arc drawn for a known fraction, so that an upload just begun shows.
constexpr double kSmallestArc = 0.02;

// ringRect() measures with this font and paintEvent() draws with it; were the two to differ, ring
// and text would no longer be centred as one block.
QFont textFont(const QFont& base) {
    QFont font = base;
    font.setPixelSize(kTextPixels);
    font.setWeight(QFont::Normal);
    return font;
}

}  // namespace

// ---- Cancel button

UploadCancelButton::UploadCancelButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(kCancelSide, kCancelSide);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
}

bool UploadCancelButton::setStableToolTip(const QString& text) {
    if (toolTip() == text) {
        return false;
    }
    setToolTip(text);
    return true;
}

void UploadCancelButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovered_ = true;
    update();
}

void UploadCancelButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovered_ = false;
    update();
}

void UploadCancelButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovered_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRectF(rect()));
    }
    const QSize symbol(kCancelSymbolSide, kCancelSymbolSide);
    // Rendered at the widget's pixel ratio to stay sharp, then drawn into a rectangle in points:
    // (24 - 10) / 2 puts its corner at 7, 7.
    const QPixmap cross = renderArtwork(ArtworkKind::symbol, QStringLiteral("xmark"), symbol, devicePixelRatioF(),
                                        hovered_ ? QColor(Qt::black) : QColor(Qt::white));
    painter.drawPixmap(QRect(QPoint((width() - symbol.width()) / 2, (height() - symbol.height()) / 2), symbol), cross);
}

// ---- The tile

UploadingItemCell::UploadingItemCell(UploadingEntry entry, QImage picture, std::function<void()> cancel,
                                     QWidget* parent)
    : QWidget(parent),
      entry_(std::move(entry)),
      picture_(std::move(picture)),
      cancel_(std::move(cancel)),
      cancelButton_(new UploadCancelButton(this)),
      spin_(new QVariantAnimation(this)) {
    setFixedSize(kSide, kSide);
    connect(cancelButton_, &QAbstractButton::clicked, this, [this] {
        if (cancel_) {
            cancel_();
        }
    });
    // Both ends are the same angle, so the endless loop passes from one turn to the next without a
    // jump.
    spin_->setStartValue(0.0);
    spin_->setEndValue(360.0);
    spin_->setDuration(kSpinPeriodMs);
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        rotation_ = value.toDouble();
        // Repaints the ring's surroundings alone; the 2 point margin takes in antialiased edges.
        update(ringRect().toAlignedRect().adjusted(-2, -2, 2, 2));
    });
    refresh();
}

void UploadingItemCell::setEntry(UploadingEntry entry, QImage picture) {
    entry_ = std::move(entry);
    picture_ = std::move(picture);
    refresh();
}

QString UploadingItemCell::statusText(const UploadingEntry& entry) {
    if (entry.phase == UploadPhase::converting) {
        return L(QStringLiteral("converting-cell"));
    }
    if (entry.fraction && std::isfinite(*entry.fraction)) {
        return QStringLiteral("%1%").arg(std::lround(*entry.fraction * 100));
    }
    return L(QStringLiteral("uploading-cell"));
}

std::optional<double> UploadingItemCell::arcFraction(const UploadingEntry& entry) {
    // NaN and infinity count as unknown, since clamping would let NaN through to the painter.
    // Otherwise 0.004 gives 0.02 and 1.3 gives 1.0.
    if (!entry.fraction || !std::isfinite(*entry.fraction)) {
        return std::nullopt;
    }
    return std::clamp(*entry.fraction, kSmallestArc, 1.0);
}

bool UploadingItemCell::isSpinning() const { return spin_->state() == QAbstractAnimation::Running; }

QRectF UploadingItemCell::ringRect() const {
    const qreal textHeight = QFontMetricsF(textFont(font())).height();
    // Centres ring, gap and one text line as a block: with a text 13 high, (115 - (36 + 6 + 13)) /
    // 2 = 30 is left above the ring.
    const qreal top = (kSide - (kRingSide + kTextSpacing + textHeight)) / 2;
    return QRectF((kSide - kRingSide) / 2, top, kRingSide, kRingSide);
}

void UploadingItemCell::refresh() {
    const bool showsRing = !entry_.isCanceled;
    cancelButton_->setVisible(showsRing);
    const QPointF centre = ringRect().center();
    // Widgets sit on whole points: a centre at 57.5 gives 57.5 - 12 = 45.5, rounded to 46.
    cancelButton_->move(qRound(centre.x() - kCancelSide / 2.0), qRound(centre.y() - kCancelSide / 2.0));
    cancelButton_->setStableToolTip(L(QStringLiteral("cancel-upload")));
    const bool spins = showsRing && !arcFraction(entry_);
    // Touched only on a change, so progress reports that stay without a fraction do not disturb
    // the turn.
    if (spins && spin_->state() != QAbstractAnimation::Running) {
        spin_->start();
    } else if (!spins && spin_->state() == QAbstractAnimation::Running) {
        spin_->stop();
        rotation_ = 0;
    }
    update();
}

void UploadingItemCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF tile = beginUploadTile(painter);
    if (!picture_.isNull()) {
        // Scaled to fill the tile, the overflow cut off.
        const QSizeF own = picture_.deviceIndependentSize();
        // A 230 x 115 picture keeps that size and starts at x = (115 - 230) / 2 = -57.5; the
        // tile's clip takes 57.5 off each side.
        const QSizeF filled = own.scaled(tile.size(), Qt::KeepAspectRatioByExpanding);
        painter.drawImage(QRectF(QPointF((kSide - filled.width()) / 2, (kSide - filled.height()) / 2), filled),
                          picture_);
    }
    painter.fillRect(tile, QColor(0, 0, 0, qRound((entry_.isCanceled ? 0.62 : 0.45) * 255)));

    painter.setFont(textFont(font()));
    painter.setPen(Qt::white);
    if (entry_.isCanceled) {
        painter.drawText(tile, Qt::AlignCenter | Qt::TextWordWrap, L(QStringLiteral("upload-canceled-cell")));
        return;
    }
    const QRectF ring = ringRect();
    // Strokes lie inside the ring's frame.
    const QRectF circle =
        ring.adjusted(kRingLineWidth / 2, kRingLineWidth / 2, -kRingLineWidth / 2, -kRingLineWidth / 2);
    QPen track(QColor(255, 255, 255, qRound(0.3 * 255)), kRingLineWidth, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(track);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle);

    QPen arc(Qt::white, kRingLineWidth, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arc);
    // Qt's angles are in 1/16 degree, counter-clockwise from three o'clock; the arcs run clockwise.
    if (const std::optional<double> fraction = arcFraction(entry_)) {
        // Starts at twelve o'clock (90 * 16 = 1440); a fraction of 0.25 spans -1440 and so ends at
        // three o'clock.
        painter.drawArc(circle, 90 * 16, -qRound(*fraction * 360 * 16));
    } else {
        // The turn is negated to run clockwise too: at 90 degrees the arc reaches from six to nine
        // o'clock.
        painter.drawArc(circle, -qRound(rotation_ * 16), -qRound(kSpinArc * 360 * 16));
    }

    const QRectF textArea(0, ring.bottom() + kTextSpacing, kSide, QFontMetricsF(painter.font()).height());
    painter.setPen(Qt::white);
    painter.drawText(textArea, Qt::AlignHCenter | Qt::AlignTop, statusText(entry_));
}

}  // namespace tarvo::menu
