/*
 * Finds SVG drawings among the Qt resources and turns them into pixmaps, directly or through a
 * widget. ArtworkView looks its drawing up once at construction, and each paint fits it to the
 * widget and asks renderArtwork(), which renders only when QPixmapCache has no match. A missing
 * drawing is logged and leaves an empty result.
 */
#include "menu/ui/Artwork.h"

#include "platform/core/Logger.h"

#include <QFile>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace tarvo::menu {
namespace {

QString folder(ArtworkKind kind) {
    return kind == ArtworkKind::symbol ? QStringLiteral("symbols") : QStringLiteral("images");
}

void logMissing(ArtworkKind kind, const QString& name) {
    plat::Logger::forCategory(QStringLiteral("Artwork"))
        .error(QStringLiteral("No drawing for the %1 \"%2\".")
                   .arg(kind == ArtworkKind::symbol ? QStringLiteral("symbol") : QStringLiteral("image"), name));
}

}  // namespace

// For example, the symbol "ellipsis" is at ":/tarvo/symbols/ellipsis.svg".
QString artworkPath(ArtworkKind kind, const QString& name) {
    return QStringLiteral(":/tarvo/%1/%2.svg").arg(folder(kind), name);
}

bool hasArtwork(ArtworkKind kind, const QString& name) {
    return !name.isEmpty() && QFile::exists(artworkPath(kind, name));
}

// An invalid size means the drawing is missing or cannot be parsed.
QSizeF artworkNaturalSize(ArtworkKind kind, const QString& name) {
    if (!hasArtwork(kind, name)) {
        return {};
    }
    const QSvgRenderer renderer(artworkPath(kind, name));
    return renderer.isValid() ? QSizeF(renderer.defaultSize()) : QSizeF();
}

QPixmap renderArtwork(ArtworkKind kind, const QString& name, QSize size, qreal devicePixelRatio,
                      std::optional<QColor> tint) {
    if (name.isEmpty() || size.isEmpty()) {
        return {};
    }
    // The key holds everything that changes the pixels; a new parameter that affects drawing must
    // join it, or stale pixmaps come back. The tint includes its alpha.
    const QString key = QStringLiteral("tarvo-menu-artwork:%1:%2:%3x%4@%5:%6")
                            .arg(folder(kind), name)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(devicePixelRatio)
                            .arg(tint ? tint->name(QColor::HexArgb) : QStringLiteral("own"));
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) {
        return pixmap;
    }
    if (!hasArtwork(kind, name)) {
        logMissing(kind, name);
        return {};
    }
    QSvgRenderer renderer(artworkPath(kind, name));
    if (!renderer.isValid()) {
        logMissing(kind, name);
        return {};
    }
    // A size of 18 x 18 at ratio 2 allocates 36 x 36 pixels, while the painter still works in 18 x
    // 18 units.
    pixmap = QPixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is cached and returned.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
        if (tint) {
            // Keeps each pixel's coverage and replaces its colour.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), *tint);
        }
    }
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

ArtworkView::ArtworkView(ArtworkKind kind, QString name, QSize size, bool drawnAsTemplate, QWidget* parent)
    : QWidget(parent), kind_(kind), name_(std::move(name)), drawnAsTemplate_(drawnAsTemplate) {
    present_ = hasArtwork(kind_, name_);
    if (!present_) {
        logMissing(kind_, name_);
    }
    // An empty size asks for the drawing's natural one.
    artworkSize_ = size.isEmpty() ? artworkNaturalSize(kind_, name_).toSize() : size;
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setAttribute(Qt::WA_TransparentForMouseEvents);  // a click on the drawing belongs to what holds it
}

void ArtworkView::paintEvent(QPaintEvent* /*event*/) {
    if (!present_ || artworkSize_.isEmpty()) {
        return;
    }
    // Shrinks to fit but never enlarges: a 20 x 10 drawing in a 10 x 10 widget is shown at 10 x 5,
    // centred below.
    const QSize shown = artworkSize_.scaled(size().boundedTo(artworkSize_), Qt::KeepAspectRatio);
    if (shown.isEmpty()) {
        return;
    }
    std::optional<QColor> tint;
    if (isDrawnAsTemplate()) {
        // Takes the widget's foreground role, so a template drawing follows the text colour around
        // it and its disabled state.
        tint = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole());
    }
    const QPixmap pixmap = renderArtwork(kind_, name_, shown, devicePixelRatioF(), tint);
    QPainter painter(this);
    const QRect target(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
    painter.drawPixmap(target, pixmap);
}

}  // namespace tarvo::menu
