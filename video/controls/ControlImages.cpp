/*
 * Draws an SVG from the program's resources into a pixmap of the wanted size and keeps the result
 * in Qt's pixmap cache. The key holds the name, size and pixel ratio, so a change in any of them
 * gives a fresh drawing. A failure is not cached: a name without a drawing is looked up and logged
 * again on each call.
 */
#include "video/controls/ControlImages.h"

#include "platform/core/Logger.h"

#include <QFile>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace tarvo::video {

QString controlImagePath(const QString& name) { return QStringLiteral(":/tarvo/images/%1.svg").arg(name); }

bool hasControlImage(const QString& name) { return !name.isEmpty() && QFile::exists(controlImagePath(name)); }

QPixmap controlImage(const QString& name, QSize size, qreal devicePixelRatio) {
    if (name.isEmpty() || size.isEmpty()) {
        return {};
    }
    const QString key = QStringLiteral("tarvo-control:%1:%2x%3@%4")
                            .arg(name)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(devicePixelRatio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) {
        return pixmap;
    }
    QSvgRenderer renderer(controlImagePath(name));
    if (!renderer.isValid()) {
        plat::Logger::forCategory(QStringLiteral("ControlImages"))
            .error(QStringLiteral("No drawing for the image \"%1\".").arg(name));
        return {};
    }
    // The pixmap is in device pixels: 48 by 48 points at ratio 2 make 96 by 96. With the ratio set
    // on it, the painter below still works in points.
    pixmap = QPixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    }
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

}  // namespace tarvo::video
