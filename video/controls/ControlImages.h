#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

namespace tarvo::video {

// The control bar's artwork: our own SVG drawings in the program's resources, one per name
// (":/tarvo/images/<name>.svg"), drawn for the button they go on (48, 32 or 16 points).
QString controlImagePath(const QString& name);
bool hasControlImage(const QString& name);
// The drawing rendered to fill `size` points at `devicePixelRatio`, cached; a null pixmap for a
// name that has no drawing.
QPixmap controlImage(const QString& name, QSize size, qreal devicePixelRatio);

}  // namespace tarvo::video
