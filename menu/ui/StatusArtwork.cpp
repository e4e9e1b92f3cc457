#include "menu/ui/StatusArtwork.h"

#include "menu/ui/Artwork.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <array>

namespace tarvo::menu {
namespace {

// Tray hosts draw icons from 16 pixels (small panels) to 48 (high-density panels); a pixmap of
// each common size keeps the drawing sharp instead of scaled.
constexpr std::array kIconSizes{16, 22, 24, 32, 48, 64};
// Twelve steps of 30 degrees make one turn of the spinner.
constexpr int kSpinnerSteps = 12;

QIcon render(QSvgRenderer& artwork, qreal degrees) {
    QIcon icon;
    for (const int side : kIconSizes) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(side / 2.0, side / 2.0);
        painter.rotate(degrees);
        painter.translate(-side / 2.0, -side / 2.0);
        artwork.render(&painter, QRectF(0, 0, side, side));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

StatusIcons statusIcons() {
    QSvgRenderer menuIcon(artworkPath(ArtworkKind::image, QStringLiteral("MenuIcon")));
    QSvgRenderer spinner(artworkPath(ArtworkKind::image, QStringLiteral("MenuSpinner")));
    StatusIcons icons;
    icons.menuIcon = render(menuIcon, 0);
    for (int step = 0; step < kSpinnerSteps; ++step) {
        icons.spinnerFrames.push_back(render(spinner, step * 360.0 / kSpinnerSteps));
    }
    return icons;
}

}  // namespace tarvo::menu
