#pragma once

#include "menu/uploads/PictureSizes.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>

namespace tarvo::menu {

// The square tile an upload takes in the recent-uploads strip, finished or still uploading, has
// a side of kUploadTileSide points (in PictureSizes.h, since thumbnails are sized by it).
// Corners of the tile (and of the picture on it), in points.
inline constexpr qreal kUploadTileCornerRadius = 3;

// Clips `painter` to the tile's rounded corners, so everything drawn on the tile afterwards stays
// within them, and lays the tile's faint background (7 % black). Answers the tile's rectangle.
inline QRectF beginUploadTile(QPainter& painter) {
    const QRectF tile(0, 0, kUploadTileSide, kUploadTileSide);
    QPainterPath clip;
    clip.addRoundedRect(tile, kUploadTileCornerRadius, kUploadTileCornerRadius);
    painter.setClipPath(clip);
    painter.fillRect(tile, QColor(0, 0, 0, qRound(0.07 * 255)));
    return tile;
}

}  // namespace tarvo::menu
