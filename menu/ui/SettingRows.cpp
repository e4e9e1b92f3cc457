/*
 * Paints and lays out the pieces a settings screen is built from: a switch, an on/off row around
 * it, the field that shows a key combination, and a note. Values go in through setOn() and
 * setKeyCombos(), which only change what is shown; the way out is the row's write callback, run
 * when the switch is clicked. The row keeps no copy of its value, the switch holds it, while the
 * field keeps both combinations and derives its text and colour from them in refresh().
 */
#include "menu/ui/SettingRows.h"

#include "menu/shell/KeyComboText.h"
#include "menu/ui/Artwork.h"
#include "menu/ui/MenuColors.h"
#include "menu/ui/PlainButtons.h"
#include "platform/core/Localization.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <utility>

namespace tarvo::menu {
namespace {

// The track of a switch that is off: the secondary colour, faint.
constexpr qreal kOffTrackOpacity = 0.45;
// The knob's shadow: black at this opacity, half a point below the knob.
constexpr qreal kKnobShadowOpacity = 0.25;
// The shortcut field's background, in every theme.
const QColor kFieldColor = Qt::white;

QFont pixelFont(const QFont& base, int pixelSize) {
    QFont font = base;
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace

// ---- ToggleSwitch ------------------------------------------------------------------------------

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    // A plain QAbstractButton does not hold an on state: without this a click would flip nothing.
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The colour before any fading: paintEvent() thins it further while the switch is disabled.
QColor ToggleSwitch::trackColor() const {
    return isChecked() ? colors::accent(palette())
                       : colors::withOpacity(colors::secondary(palette()), kOffTrackOpacity);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centres the track in whatever size the widget got: at 40 by 18 it starts 4 points in.
    // Dividing by 2.0 keeps the half point of an odd difference.
    const QRectF track = QRectF(QPointF(0, 0), QSizeF(sizeHint()))
                             .translated((width() - kTrackWidth) / 2.0, (height() - kTrackHeight) / 2.0);
    painter.setPen(Qt::NoPen);
    QColor trackFill = trackColor();
    if (!isEnabled()) trackFill = colors::withOpacity(trackFill, 0.5);
    painter.setBrush(trackFill);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);

    const qreal knobSide = track.height() - 2 * kKnobInset;
    // With the 18-point track and the 2-point inset the knob is 14 wide, and starts 16 from the
    // track's left when on, 2 when off. QRectF's right() is left plus width, so no extra point is
    // needed.
    const qreal knobX = isChecked() ? track.right() - kKnobInset - knobSide : track.left() + kKnobInset;
    const QRectF knob(knobX, track.top() + kKnobInset, knobSide, knobSide);
    // Drawn first, so the knob covers all of it but a sliver along the lower edge.
    painter.setBrush(QColor(0, 0, 0, qRound(255 * kKnobShadowOpacity)));
    painter.drawEllipse(knob.translated(0, 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(knob);
}

// ---- SettingListItemView -----------------------------------------------------------------------

SettingListItemView::SettingListItemView(bool isOn, std::function<void(bool)> write, Options options, QWidget* parent)
    : QWidget(parent), write_(std::move(write)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSpacing);
    if (options.symbol) {
        // Icon only: the symbol's name is its accessible name, never shown.
        symbol_ = new ArtworkView(ArtworkKind::symbol, *options.symbol, QSize(kSymbolSide, kSymbolSide), false, this);
        symbol_->setAccessibleName(*options.symbol);
        layout->addWidget(symbol_, 0, Qt::AlignVCenter);
    }

    // A widget rather than a nested layout, since the tooltip needs one to sit on; the symbol
    // stays outside and does not show it.
    toggleRow_ = new QWidget(this);
    auto* toggleLayout = new QHBoxLayout(toggleRow_);
    toggleLayout->setContentsMargins(0, 0, 0, 0);
    toggleLayout->setSpacing(kSpacing);
    title_ = new QLabel(options.title, toggleRow_);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(pixelFont(title_->font(), kTitlePixelSize));
    TitleTextStyle{}.apply(*title_);
    toggle_ = new ToggleSwitch(toggleRow_);
    toggle_->setChecked(isOn);
    toggle_->setAccessibleName(options.title);
    toggleLayout->addWidget(title_, 1);
    toggleLayout->addWidget(toggle_, 0, Qt::AlignVCenter);
    HelpModifier{options.tooltipText}.apply(*toggleRow_);
    layout->addWidget(toggleRow_, 1);

    // The button has flipped by the time clicked arrives, so checked is the new state. An empty
    // write is allowed: the switch then just flips.
    connect(toggle_, &QAbstractButton::clicked, this, [this](bool checked) {
        if (write_) write_(checked);
    });
}

bool SettingListItemView::isOn() const { return toggle_->isChecked(); }

void SettingListItemView::setOn(bool on) {
    // setChecked announces toggled, never clicked, so nothing is written back.
    toggle_->setChecked(on);
}

// ---- HotKeyFieldView ---------------------------------------------------------------------------

HotKeyFieldView::HotKeyFieldView(std::optional<KeyCombination> newKeyCombo,
                                 std::optional<KeyCombination> currentKeyCombo, DisplayText displayText,
                                 QWidget* parent)
    : QWidget(parent),
      displayText_(displayText ? std::move(displayText) : DisplayText([](const KeyCombination& combination) {
          // Stands in for an empty displayText, so refresh() can call displayText_ without
          // checking it.
          return keyComboDisplayText(combination);
      })),
      newKeyCombo_(newKeyCombo),
      currentKeyCombo_(currentKeyCombo) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kHorizontalPadding, kVerticalPadding, kHorizontalPadding, kVerticalPadding);
    layout->setSpacing(0);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignCenter);
    label_->setFont(pixelFont(label_->font(), kTextPixelSize));
    layout->addWidget(label_, 0, Qt::AlignVCenter);
    refresh();
}

void HotKeyFieldView::setKeyCombos(std::optional<KeyCombination> newKeyCombo,
                                   std::optional<KeyCombination> currentKeyCombo) {
    newKeyCombo_ = newKeyCombo;
    currentKeyCombo_ = currentKeyCombo;
    refresh();
}

QColor HotKeyFieldView::textColor() const {
    // The field is white in every theme: its secondary text is made readable on white.
    return newKeyCombo_ ? colors::accent(palette()) : colors::readableOn(colors::secondary(palette()), {kFieldColor});
}

void HotKeyFieldView::refresh() {
    if (newKeyCombo_) {
        label_->setText(displayText_(*newKeyCombo_));
    } else if (!currentKeyCombo_) {
        label_->setText(plat::L(QStringLiteral("unassigned")));
    } else {
        label_->setText(displayText_(*currentKeyCombo_));
    }
    // Only the label's palette is changed. textColor() reads the field's own, so repeated calls
    // start from the same colours and do not build on an earlier result.
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, textColor());
    label_->setPalette(palette);
    update();
}

// Paints the background alone; the label is a child widget and draws itself on top.
void HotKeyFieldView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
    painter.fillPath(background, kFieldColor);
}

// ---- The note ----------------------------------------------------------------------------------

QLabel* makeShortcutsUnavailableNote(const QString& unavailableReason, QWidget* parent) {
    // An empty reason means the shortcuts work: the caller gets null and must check before adding
    // the note to a layout.
    if (unavailableReason.isEmpty()) return nullptr;
    auto* note = new QLabel(plat::L(QStringLiteral("shortcuts-unavailable")), parent);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setToolTip(unavailableReason);
    QPalette palette = note->palette();
    palette.setColor(QPalette::WindowText, colors::secondaryText(palette));
    note->setPalette(palette);
    return note;
}

}  // namespace tarvo::menu
