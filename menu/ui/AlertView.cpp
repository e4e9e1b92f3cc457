#include "menu/ui/AlertView.h"

#include "menu/ui/Artwork.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <QtMath>

#include <algorithm>

namespace tarvo::menu {
namespace {

constexpr int kTextPixelSize = 13;

// The badge's frame, 15 x 18.13 points, centred on the icon's stack; the drawing reaches past the
// frame's top by 6.4 and its leading edge by 6.41 points, and stops 5.43 points short of its
// bottom and 8.57 of its trailing edge.
constexpr QSizeF kBadgeFrame{15, 18.13};
constexpr qreal kBadgeTop = -6.4;
constexpr qreal kBadgeLeading = -6.41;
constexpr qreal kBadgeBottom = 5.43;
constexpr qreal kBadgeTrailing = 8.57;

// The stack of the icon and the badge's frame, and how far the badge's drawing reaches out of it
// at the top and on the leading edge: the widget's origin lies that far out.
constexpr QSizeF kStack{std::max(AppIcon::kIconSide, kBadgeFrame.width()),
                        std::max(AppIcon::kIconSide, kBadgeFrame.height())};
constexpr qreal kBadgeFrameX = (kStack.width() - kBadgeFrame.width()) / 2;
constexpr qreal kBadgeFrameY = (kStack.height() - kBadgeFrame.height()) / 2;
constexpr QPointF kStackOrigin{-(kBadgeFrameX + kBadgeLeading), -(kBadgeFrameY + kBadgeTop)};

QRectF stackRect(const QRectF& inStack) { return inStack.translated(kStackOrigin); }

}  // namespace

AlertView::AlertView(bool isPloxa, QWidget* headline, QWidget* content, QWidget* parent)
    : QWidget(parent),
      isPloxa_(isPloxa),
      icon_(new ArtworkView(ArtworkKind::image,
                            isPloxa ? QStringLiteral("TarvoCircleIconPloxa") : QStringLiteral("TarvoCircleIcon"))),
      headline_(headline),
      content_(content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(kSpacing);
    auto* iconRow = new QHBoxLayout;
    iconRow->setSpacing(8);
    iconRow->addWidget(icon_, 0, Qt::AlignVCenter);
    iconRow->addWidget(headline_, 1, Qt::AlignVCenter);
    layout->addLayout(iconRow);
    layout->addWidget(content_);
}

AppIcon::AppIcon(const TApp& app, QWidget* parent) : QWidget(parent), iconName_(app.icon), hasBadge_(app.isPloxa) {
    setAttribute(Qt::WA_TransparentForMouseEvents);  // a click on the icon belongs to its button
    setFixedSize(sizeHint());
}

QRectF AppIcon::iconRect() {
    return stackRect(QRectF(QPointF((kStack.width() - kIconSide) / 2, (kStack.height() - kIconSide) / 2),
                            QSizeF(kIconSide, kIconSide)));
}

QRectF AppIcon::badgeRect() {
    const QRectF frame(QPointF(kBadgeFrameX, kBadgeFrameY), kBadgeFrame);
    return stackRect(frame.adjusted(kBadgeLeading, kBadgeTop, -kBadgeTrailing, -kBadgeBottom));
}

QSize AppIcon::sizeHint() const {
    const QRectF stack = stackRect(QRectF(QPointF(0, 0), kStack));
    return QSize(qCeil(stack.right()), qCeil(stack.bottom()));
}

void AppIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const auto draw = [&](const QString& name, const QRectF& area) {
        // Resizable, its proportions kept, centred in its area.
        const QSizeF natural = artworkNaturalSize(ArtworkKind::image, name);
        const QSizeF shown = natural.isEmpty() ? area.size() : natural.scaled(area.size(), Qt::KeepAspectRatio);
        const QRectF target(area.center() - QPointF(shown.width() / 2, shown.height() / 2), shown);
        const QSize pixels(qCeil(target.width()), qCeil(target.height()));
        painter.drawPixmap(target, renderArtwork(ArtworkKind::image, name, pixels, devicePixelRatioF()),
                           QRectF(QPointF(0, 0), QSizeF(pixels) * devicePixelRatioF()));
    };
    draw(iconName_, iconRect());
    if (hasBadge_) draw(QStringLiteral("PloxaIcon"), badgeRect());
}

QLabel* cardTextLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(kTextPixelSize);
    label->setFont(font);
    return label;
}

}  // namespace tarvo::menu
