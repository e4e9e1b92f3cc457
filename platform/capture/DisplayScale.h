#pragma once

// Internal to the capture layer: a display's points against the X server's pixels.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QRect>
#include <QRectF>
#include <QScreen>
#include <QString>

#include <cmath>

namespace plat::capture {

// Pixels per point of an X monitor: Qt's scaling of the screen with that name, else 1.
inline double devicePixelRatio(const QString& name) {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return 1.0;
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() == name) return screen->devicePixelRatio();
    }
    return 1.0;
}

inline QRect toPoints(const QRect& pixels, double ratio) {
    if (ratio == 1.0) return pixels;
    return {static_cast<int>(std::lround(pixels.x() / ratio)), static_cast<int>(std::lround(pixels.y() / ratio)),
            static_cast<int>(std::lround(pixels.width() / ratio)),
            static_cast<int>(std::lround(pixels.height() / ratio))};
}

inline QRect toPixels(const QRectF& points, double ratio) {
    return QRectF(points.x() * ratio, points.y() * ratio, points.width() * ratio, points.height() * ratio)
        .toAlignedRect();
}

}  // namespace plat::capture
