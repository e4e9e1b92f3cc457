#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>

namespace tarvo::menu {

// Tarvo Menu's artwork: our own SVG drawings in the program's resources.
// - Symbols, by the symbol names the views use ("checkmark", "chevron.right"), at
//   ":/tarvo/symbols/<name>.svg": single-colour shapes, always drawn in the colour of the text
//   beside them.
// - Images, by asset name ("onboarding", "OpenExternalIcon"), at ":/tarvo/images/<name>.svg":
//   drawn in their own colours, or as a template (the shape in one colour) where a view says so.
// A new name needs only its drawing under that name.
enum class ArtworkKind { symbol, image };

QString artworkPath(ArtworkKind kind, const QString& name);
bool hasArtwork(ArtworkKind kind, const QString& name);
// The size the drawing declares (its SVG width and height), in points; empty when there is none.
QSizeF artworkNaturalSize(ArtworkKind kind, const QString& name);
// The drawing scaled to fill `size` points at `devicePixelRatio`; with a tint, every painted pixel
// takes the tint's colour and keeps its coverage. Cached; a null pixmap (and one logged error) for
// a name without a drawing.
QPixmap renderArtwork(ArtworkKind kind, const QString& name, QSize size, qreal devicePixelRatio,
                      std::optional<QColor> tint = std::nullopt);

// A widget that shows one drawing, centred and scaled down (keeping its proportions) when the
// widget is smaller than the drawing. Symbols and template images take the widget's foreground
// colour (its palette's WindowText, greyed with the widget while disabled).
class ArtworkView : public QWidget {
    Q_OBJECT
public:
    // `size` is the drawing's size in points; empty takes the drawing's own size.
    ArtworkView(ArtworkKind kind, QString name, QSize size = {}, bool drawnAsTemplate = false,
                QWidget* parent = nullptr);

    ArtworkKind kind() const { return kind_; }
    const QString& name() const { return name_; }
    bool isDrawnAsTemplate() const { return kind_ == ArtworkKind::symbol || drawnAsTemplate_; }
    QSize artworkSize() const { return artworkSize_; }
    QSize sizeHint() const override { return artworkSize_; }
    QSize minimumSizeHint() const override { return artworkSize_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ArtworkKind kind_;
    QString name_;
    QSize artworkSize_;
    bool drawnAsTemplate_;
    bool present_ = false;
};

}  // namespace tarvo::menu
