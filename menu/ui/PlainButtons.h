#pragma once

#include "menu/ui/Artwork.h"

#include <QAbstractButton>
#include <QColor>
#include <QLabel>
#include <QString>

#include <functional>
#include <optional>

class QBoxLayout;

class QFrame;

namespace tarvo::menu {

// Gives a widget a tooltip when there is one and it is not empty; otherwise leaves the widget as
// it is.
struct HelpModifier {
    std::optional<QString> tooltip;

    void apply(QWidget& content) const;
};

// A title that takes all the width it is offered and sits in it by `alignment` (leading when
// none), vertically centred. Its smallest and natural sizes stay the text's own.
struct TitleTextStyle {
    std::optional<Qt::Alignment> alignment;

    Qt::Alignment horizontalAlignment() const;
    void apply(QLabel& label) const;
};

// Adds a widget at the end of a box layout, given its place plus `overhang` points on the left and
// on the right: a negative padding, which Qt's layouts do not take. The layout lines up the widget
// without its overhang; the container's margins must leave it room.
void addWithOverhang(QBoxLayout& layout, QWidget* widget, int overhang);

// The thin horizontal rule between a menu's or a screen's sections, in the palette's mid colour.
QFrame* divider();

// A borderless button around any label widget: the label, in a frame of the given width and height
// when set (centred in it), on a background with corners of radius 4 points. The background is
// black at 12 % while the pointer is over the enabled button; otherwise the secondary colour at
// 80 % when the button needs a background, else nothing. A disabled button never acts and never
// shows the pointer's colour. It takes no keyboard focus, so clicking it leaves the focus where
// the user's typing goes. Clicks on the label belong to the button.
class PlainButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr qreal kCornerRadius = 4;                // points
    static constexpr qreal kRestingBackgroundOpacity = 0.8;  // of the secondary colour

    struct Options {
        std::optional<int> width;     // points: fixed width of the label's frame
        std::optional<int> height;    // points: fixed height of the label's frame
        std::optional<int> maxWidth;  // kept for callers; a label that must stretch does so itself
        std::optional<QString> tooltip;
        bool needsBackground = false;
        bool disabled = false;
    };
    using Action = std::function<void()>;

    // Takes the label (made a child of the button); `action` runs on every click.
    PlainButton(Options options, QWidget* label, Action action = {}, QWidget* parent = nullptr);

    const Options& options() const { return options_; }
    QWidget* label() const { return label_; }
    // The pointer is over the button (tracked whether or not the button is enabled).
    bool isHovering() const { return hovering_; }
    // The colour behind the label now.
    QColor backgroundColor() const;
    static QColor hoverColor();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Options options_;
    QWidget* label_;
    bool hovering_ = false;
};

// A full-width row button: an optional 12-point-wide symbol, the title (13-point text, 24 points
// high, in the title text style with the row's alignment) and, after it, a symbol or else a
// template image in a 24-point-wide frame. Its label is padded 8 points on the left and right and
// it keeps 3 points of space above and below its highlight. Added to a container with addTo(), its
// highlight reaches 8 points beyond the container's content on both sides, so its title lines up
// with the content above and below it.
class StretchPlainButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHorizontalOverhang = 8;  // points beyond the container's content, each side
    static constexpr int kVerticalPadding = 3;     // points above and below the highlight
    static constexpr int kTitlePixelSize = 13;
    static constexpr int kTitleHeight = 24;            // points
    static constexpr int kSymbolWidth = 12;            // points: frame of the leading symbol
    static constexpr int kTrailingImageWidth = 24;     // points: frame of the trailing image
    static constexpr int kSymbolSide = 14;             // points: a symbol beside 13-point text
    static constexpr int kTrailingAlignedSpacing = 1;  // points between items when the title is trailing
    static constexpr int kDefaultSpacing = 8;          // points between items otherwise

    struct Options {
        QString title;
        std::optional<QString> symbol;          // before the title
        std::optional<QString> trailingSymbol;  // after the title; wins over trailingImage
        std::optional<QString> trailingImage;   // image asset, drawn as a template
        Qt::Alignment titleAlignment = Qt::AlignLeading;
    };

    StretchPlainButton(Options options, PlainButton::Action action, QWidget* parent = nullptr);

    PlainButton* button() const { return button_; }
    QLabel* titleLabel() const { return title_; }
    ArtworkView* leadingSymbol() const { return leading_; }
    ArtworkView* trailingArtwork() const { return trailing_; }

    // Adds the button at the end of a container's layout with its overhang (addWithOverhang).
    static void addTo(QBoxLayout& layout, StretchPlainButton* button);

private:
    PlainButton* button_ = nullptr;
    QLabel* title_ = nullptr;
    ArtworkView* leading_ = nullptr;
    ArtworkView* trailing_ = nullptr;
};

// A 24 x 24 point icon-only button showing a symbol, with an optional tooltip and no resting
// background.
class SquarePlainButton : public PlainButton {
    Q_OBJECT
public:
    static constexpr int kSide = 24;        // points
    static constexpr int kSymbolSide = 16;  // points

    SquarePlainButton(const QString& symbol, std::optional<QString> tooltip, Action action, QWidget* parent = nullptr);

    ArtworkView* symbol() const { return static_cast<ArtworkView*>(label()); }
};

}  // namespace tarvo::menu
