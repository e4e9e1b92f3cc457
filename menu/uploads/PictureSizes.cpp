#include "menu/uploads/PictureSizes.h"

#include <QSizeF>
#include <QtMath>

namespace tarvo::menu {

QSize thumbnailPixelSize(QSize size, qreal scale) {
    if (size.isEmpty() || !(scale > 0)) {
        return size;
    }
    const QSizeF own(size);
    // Both have the picture's proportions: the larger of the two is the largest shown.
    const QSizeF filled = own.scaled(QSizeF(kUploadTileSide, kUploadTileSide), Qt::KeepAspectRatioByExpanding);
    const QSizeF fitted = own.scaled(QSizeF(kCompletedPictureWidth, kCompletedPictureHeight), Qt::KeepAspectRatio);
    const QSizeF shown = (filled.width() > fitted.width() ? filled : fitted) * scale;
    const QSize pixels(qCeil(shown.width()), qCeil(shown.height()));
    if (pixels.width() >= size.width() || pixels.height() >= size.height()) {
        return size;
    }
    return pixels;
}

}  // namespace tarvo::menu
