/*
 * Provides flat buttons whose background is painted by hand, and the layout help that lets a row's
 * highlight reach past the content around it. PlainButton wraps a label widget, tracks the pointer
 * and derives its colour from hover, enabled state and options each time it paints.
 * StretchPlainButton builds a row of symbol, title and trailing artwork and gives it to a
 * PlainButton as the label; SquarePlainButton is a PlainButton with a symbol as its label. The
 * row's inner padding and its overhang are the same constant, so they cancel out and the title
 * stays aligned.
 */
#include "menu/ui/PlainButtons.h"

#include <QFrame>

#include "menu/ui/MenuColors.h"

#include <QBoxLayout>
#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidgetItem>

namespace tarvo::menu {
namespace {

// A layout item that gives its widget `overhang` points more than its place on the left and on
// the right, and asks the layout for that much less: what the layout lines up is the widget
// without its overhang.
class OverhangingItem final : public QWidgetItem {
public:
    OverhangingItem(QWidget* widget, int overhang) : QWidgetItem(widget), overhang_(overhang) {}

    QSize sizeHint() const override { return narrower(QWidgetItem::sizeHint()); }
    QSize minimumSize() const override { return narrower(QWidgetItem::minimumSize()); }
    // The widget will be wider than the width the layout offers, so its height is asked for at the
    // real width: 200 offered with an overhang of 8 means 216.
    int heightForWidth(int width) const override { return QWidgetItem::heightForWidth(width + 2 * overhang_); }
    // A place from x = 20 with width 200 and overhang 8 becomes x = 12 with width 216; top and
    // bottom stay.
    void setGeometry(const QRect& rect) override {
        QWidgetItem::setGeometry(rect.adjusted(-overhang_, 0, overhang_, 0));
    }

private:
    // An invalid size passes through unchanged, since subtracting from it would lose its meaning
    // of "no size". The width stops at 0 for a widget narrower than its two overhangs.
    QSize narrower(QSize size) const {
        return size.isValid() ? QSize(std::max(0, size.width() - 2 * overhang_), size.height()) : size;
    }

    int overhang_;
};

QFont fontOfPixelSize(const QFont& base, int pixelSize) {
    QFont font = base;
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace

void addWithOverhang(QBoxLayout& layout, QWidget* widget, int overhang) {
    // addWidget makes the widget a child of the layout's widget; its item is then swapped for one
    // that overhangs.
    layout.addWidget(widget);
    const int index = layout.indexOf(widget);
    // takeAt hands the item over to the caller, who must delete it; deleting a widget item leaves
    // the widget alive. The new item goes in at the same index.
    delete layout.takeAt(index);
    layout.insertItem(index, new OverhangingItem(widget, overhang));
}

// The line has no parent yet; it gets one when it is added to a layout that is installed on a
// widget.
QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

void HelpModifier::apply(QWidget& content) const {
    if (tooltip && !tooltip->isEmpty()) {
        content.setToolTip(*tooltip);
    }
}

// The mask drops vertical bits, so a caller's vertical alignment cannot clash with the centring
// that apply() adds.
Qt::Alignment TitleTextStyle::horizontalAlignment() const {
    return alignment.value_or(Qt::AlignLeading) & Qt::AlignHorizontal_Mask;
}

void TitleTextStyle::apply(QLabel& label) const {
    label.setAlignment(horizontalAlignment() | Qt::AlignVCenter);
    QSizePolicy policy = label.sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Expanding);
    label.setSizePolicy(policy);
}

PlainButton::PlainButton(Options options, QWidget* label, Action action, QWidget* parent)
    : QAbstractButton(parent), options_(std::move(options)), label_(label) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Stays empty when neither dimension is set, and the label then fills the button. A set
    // dimension fixes the button on that axis and centres the label at its own size there.
    Qt::Alignment labelAlignment;
    QSizePolicy policy = label_->sizePolicy();
    if (options_.width) {
        setFixedWidth(*options_.width);
        labelAlignment |= Qt::AlignHCenter;
        policy.setHorizontalPolicy(QSizePolicy::Fixed);
    }
    if (options_.height) {
        setFixedHeight(*options_.height);
        labelAlignment |= Qt::AlignVCenter;
        policy.setVerticalPolicy(QSizePolicy::Fixed);
    }
    // Without a frame the button is as flexible as its label (a title that stretches makes a
    // button that stretches).
    setSizePolicy(policy);
    layout->addWidget(label_, 0, labelAlignment);

    // Only a text label can supply a name for screen readers; buttons with other labels have to
    // set one themselves, as the two classes below do.
    if (const auto* text = qobject_cast<QLabel*>(label_)) {
        setAccessibleName(text->text());
    }
    HelpModifier{options_.tooltip}.apply(*this);
    setEnabled(!options_.disabled);
    if (action) {
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    }
}

QColor PlainButton::hoverColor() { return colors::hover(); }

// Hover wins over the resting background, and a disabled button falls through to the resting
// colour or to nothing.
QColor PlainButton::backgroundColor() const {
    if (hovering_ && isEnabled()) {
        return hoverColor();
    }
    if (options_.needsBackground) {
        return colors::withOpacity(colors::secondary(palette()), kRestingBackgroundOpacity);
    }
    return Qt::transparent;
}

void PlainButton::paintEvent(QPaintEvent* /*event*/) {
    const QColor color = backgroundColor();
    if (color.alpha() == 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(shape, color);
}

// Hover is recorded for a disabled button too, so the right colour appears if it is enabled while
// the pointer rests on it.
void PlainButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PlainButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// The background depends on the enabled state and the palette, so a change of either needs a
// repaint.
void PlainButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) {
        update();
    }
    QAbstractButton::changeEvent(event);
}

StretchPlainButton::StretchPlainButton(Options options, PlainButton::Action action, QWidget* parent) : QWidget(parent) {
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(kHorizontalOverhang, 0, kHorizontalOverhang, 0);
    // The alignment is resolved by the same rule that later places the title, so spacing and
    // placement agree.
    const bool trailingTitle = (TitleTextStyle{options.titleAlignment}.horizontalAlignment() & Qt::AlignTrailing) != 0;
    rowLayout->setSpacing(trailingTitle ? kTrailingAlignedSpacing : kDefaultSpacing);

    if (options.symbol) {
        leading_ = new ArtworkView(ArtworkKind::symbol, *options.symbol, QSize(kSymbolSide, kSymbolSide));
        leading_->setFixedWidth(kSymbolWidth);
        rowLayout->addWidget(leading_);
    }

    title_ = new QLabel(options.title);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(fontOfPixelSize(title_->font(), kTitlePixelSize));
    title_->setFixedHeight(kTitleHeight);
    TitleTextStyle{options.titleAlignment}.apply(*title_);
    rowLayout->addWidget(title_);

    if (options.trailingSymbol) {
        trailing_ = new ArtworkView(ArtworkKind::symbol, *options.trailingSymbol, QSize(kSymbolSide, kSymbolSide));
    } else if (options.trailingImage) {
        trailing_ = new ArtworkView(ArtworkKind::image, *options.trailingImage, {}, /*drawnAsTemplate=*/true);
        trailing_->setFixedWidth(kTrailingImageWidth);
    }
    if (trailing_) {
        rowLayout->addWidget(trailing_);
    }

    // The button takes over the row as its label. The row is not a QLabel, hence the accessible
    // name set next.
    button_ = new PlainButton({}, row, std::move(action));
    button_->setAccessibleName(options.title);
    auto* layout = new QVBoxLayout(this);
    // This padding lies outside the button, so the highlight does not cover it: a row 24 high
    // makes a widget of 30.
    layout->setContentsMargins(0, kVerticalPadding, 0, kVerticalPadding);
    layout->setSpacing(0);
    layout->addWidget(button_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void StretchPlainButton::addTo(QBoxLayout& layout, StretchPlainButton* button) {
    addWithOverhang(layout, button, kHorizontalOverhang);
}

// The label made here is always an ArtworkView, which the cast in symbol() relies on.
SquarePlainButton::SquarePlainButton(const QString& symbol, std::optional<QString> tooltip, Action action,
                                     QWidget* parent)
    : PlainButton(Options{.width = kSide, .height = kSide, .maxWidth = std::nullopt, .tooltip = std::move(tooltip)},
                  new ArtworkView(ArtworkKind::symbol, symbol, QSize(kSymbolSide, kSymbolSide)), std::move(action),
                  parent) {
    setAccessibleName(symbol);
}

}  // namespace tarvo::menu
