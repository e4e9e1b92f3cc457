#pragma once

#include <QSize>
#include <QtGlobal>

namespace tarvo::menu {

// Where the views show an upload's picture, in points. They live below the views so that a
// video's thumbnail is made at the largest of them and no larger.

// The square tile an upload takes in the recent-uploads strip, finished or still uploading: an
// upload in flight fills it (the overflow cut off), a recent upload is fitted into it.
inline constexpr int kUploadTileSide = 115;
// The picture's frame on the upload-completed card, which fits the picture into it: the card's
// width less its padding, at 16:9.
inline constexpr double kCompletedPictureWidth = 372;
inline constexpr double kCompletedPictureHeight = 209.25;

// The size, in pixels, a thumbnail of a picture of `size` pixels is made at: as large as the
// views show it at the most (filling a tile, or fitted into the card's frame), times `scale`, the
// device pixels of a point on the screen; never larger than the picture itself. A thumbnail's
// pixel is a point, so a view shows it at its own size or scaled down, never enlarged.
QSize thumbnailPixelSize(QSize size, qreal scale);

}  // namespace tarvo::menu
