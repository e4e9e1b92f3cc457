/*
 * Builds settings rows that tie a picker, or a switch with a menu, to one value of SettingsModel.
 * A user's choice goes through a write callback to the model's setter, and the model's change
 * signal comes back to update the control, so a change made elsewhere shows too. Showing a value
 * does not write it, which ends the loop there. The clipboard row spreads a single mode over two
 * controls and derives both in refresh(). The callbacks hold the model by reference, so it has to
 * outlive the views.
 */
#include "menu/ui/SettingsPanes.h"

#include "menu/shell/SettingsModel.h"
#include "menu/ui/Artwork.h"
#include "menu/ui/MenuColors.h"
#include "menu/ui/PlainButtons.h"
#include "menu/ui/SettingRows.h"
#include "platform/core/Localization.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarvo::menu {
namespace {

constexpr int kTitlePixelSize = 13;    // as the on/off rows' titles
constexpr int kSymbolSide = 16;        // points
constexpr int kRowSpacing = 6;         // points between a row's parts
constexpr int kMenuLabelHPadding = 8;  // points on each side of the link menu's text
constexpr int kMenuLabelVPadding = 3;  // points above and below it

QLabel* makeTitleLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(kTitlePixelSize);
    label->setFont(font);
    TitleTextStyle{}.apply(*label);
    return label;
}

// No margins, so the first and last parts of a row line up with the column's edges.
QHBoxLayout* rowLayout(QWidget* row) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kRowSpacing);
    return layout;
}

// Icon only: the symbol's name is its accessible name, never shown.
ArtworkView* rowSymbol(const QString& name, QWidget* parent) {
    auto* symbol = new ArtworkView(ArtworkKind::symbol, name, QSize(kSymbolSide, kSymbolSide), false, parent);
    symbol->setAccessibleName(name);
    return symbol;
}

// Sets both roles because a label draws its text with WindowText and a tool button with
// ButtonText; the callers here pass one of each.
void setSecondary(QWidget& widget) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colors::secondaryText(palette));
    palette.setColor(QPalette::ButtonText, colors::secondaryText(palette));
    widget.setPalette(palette);
}

}  // namespace

// ---- SettingPicker -----------------------------------------------------------------------------

SettingPicker::SettingPicker(const std::vector<Option>& options, const QVariant& value,
                             std::function<void(QVariant)> write, const QString& accessibleName, QWidget* parent)
    : QComboBox(parent), write_(std::move(write)) {
    // Each option's value travels as the item's data: showValue() searches it and the write
    // callback hands it out, so neither depends on the order or the text.
    for (const auto& [text, optionValue] : options) addItem(text, optionValue);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(accessibleName);
    showValue(value);
    // activated, not currentIndexChanged: only the user's choice is written, never a value shown.
    connect(this, &QComboBox::activated, this, [this](int index) {
        // Picking the option already shown also sends activated, so write can receive the current
        // value again.
        if (write_) write_(itemData(index));
    });
}

// A value that is not among the options gives index -1, which leaves the box with nothing
// selected: a stored frame rate of 45, with 30, 60 and 120 on offer, shows blank and stays
// unchanged until the user picks.
void SettingPicker::showValue(const QVariant& value) { setCurrentIndex(findData(value)); }

// ---- DefaultCaptureModeSettingsView ------------------------------------------------------------

DefaultCaptureModeSettingsView::DefaultCaptureModeSettingsView(SettingsModel& settings, Capture capture,
                                                               QWidget* parent)
    : QWidget(parent) {
    // One view serves both kinds of capture; this flag picks the texts, the symbol, the getter,
    // the setter and the signal, which have to stay in step.
    const bool still = capture == Capture::still;
    const QString titleKey =
        still ? QStringLiteral("default-still-capture-mode") : QStringLiteral("default-video-capture-mode");
    const QString title = plat::L(titleKey);
    QHBoxLayout* layout = rowLayout(this);
    symbol_ = rowSymbol(still ? QStringLiteral("camera") : QStringLiteral("rectangle.dashed.badge.record"), this);
    layout->addWidget(symbol_, 0, Qt::AlignVCenter);
    title_ = makeTitleLabel(title, this);
    // The title takes its own width; the "i" sits right after it.
    title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    layout->addWidget(title_);
    explanation_ = rowSymbol(QStringLiteral("info.circle"), this);
    setSecondary(*explanation_);
    explanation_->setToolTip(plat::L(still ? QStringLiteral("default-still-capture-mode-explanation")
                                           : QStringLiteral("default-video-capture-mode-explanation")));
    layout->addWidget(explanation_, 0, Qt::AlignVCenter);
    layout->addStretch(1);

    std::vector<SettingPicker::Option> options;
    for (DefaultCaptureMode mode : allDefaultCaptureModes)
        options.emplace_back(localizedTitle(mode), QVariant::fromValue(mode));
    // Kept by the slot below after the constructor returns, hence still by value; the model is
    // read afresh at each call.
    const auto current = [&settings, still] {
        return still ? settings.defaultStillCaptureMode() : settings.defaultVideoCaptureMode();
    };
    picker_ = new SettingPicker(
        options, QVariant::fromValue(current()),
        [&settings, still](const QVariant& value) {
            const auto mode = value.value<DefaultCaptureMode>();
            still ? settings.setDefaultStillCaptureMode(mode) : settings.setDefaultVideoCaptureMode(mode);
        },
        title, this);
    layout->addWidget(picker_, 0, Qt::AlignVCenter);
    // Takes no argument and asks the model instead, so the same slot fits either signal.
    const auto show = [this, current] { picker_->showValue(QVariant::fromValue(current())); };
    // Choosing the signal in an expression works only while both have the same parameter types.
    connect(&settings,
            still ? &SettingsModel::defaultStillCaptureModeChanged : &SettingsModel::defaultVideoCaptureModeChanged,
            this, show);
}

// ---- FramerateSettingsView ---------------------------------------------------------------------

FramerateSettingsView::FramerateSettingsView(SettingsModel& settings, QWidget* parent) : QWidget(parent) {
    QHBoxLayout* layout = rowLayout(this);
    const QString title = plat::L(QStringLiteral("Max Framerate"));
    layout->addWidget(makeTitleLabel(title, this), 1);
    std::vector<SettingPicker::Option> options;
    // The option texts by frame rate: each key is looked up as written.
    const std::pair<int, QString> texts[] = {{30, plat::L(QStringLiteral("30 FPS"))},
                                             {60, plat::L(QStringLiteral("60 FPS"))},
                                             {120, plat::L(QStringLiteral("120 FPS"))}};
    // A rate added to kFrameRates without a text here stops the build. Only the counts are
    // compared: the rates themselves have to be matched by hand.
    static_assert(std::size(texts) == std::size(kFrameRates));
    // Widened to qint64, the type the write callback reads back and the change signal carries.
    for (const auto& [rate, text] : texts) options.emplace_back(text, QVariant::fromValue(qint64{rate}));
    picker_ = new SettingPicker(
        options, QVariant::fromValue(settings.maxFrameRate()),
        [&settings](const QVariant& value) { settings.setMaxFrameRate(value.value<qint64>()); }, title, this);
    layout->addWidget(picker_, 0, Qt::AlignVCenter);
    connect(&settings, &SettingsModel::maxFrameRateChanged, this,
            [this](qint64 rate) { picker_->showValue(QVariant::fromValue(rate)); });
}

// ---- VideoDurationSettingsView -----------------------------------------------------------------

VideoDurationSettingsView::VideoDurationSettingsView(SettingsModel& settings, QWidget* parent) : QWidget(parent) {
    QHBoxLayout* layout = rowLayout(this);
    const QString title = plat::L(QStringLiteral("video-recording-duration"));
    layout->addWidget(makeTitleLabel(title, this), 1);
    std::vector<SettingPicker::Option> options;
    // The value stored is in seconds even where the label speaks of minutes.
    for (int seconds : kDurationsSec)
        options.emplace_back(durationLabel(seconds), QVariant::fromValue(qint64{seconds}));
    picker_ = new SettingPicker(
        options, QVariant::fromValue(settings.videoRecordingDurationSec()),
        [&settings](const QVariant& value) { settings.setVideoRecordingDurationSec(value.value<qint64>()); }, title,
        this);
    layout->addWidget(picker_, 0, Qt::AlignVCenter);
    connect(&settings, &SettingsModel::videoRecordingDurationSecChanged, this,
            [this](qint64 seconds) { picker_->showValue(QVariant::fromValue(seconds)); });
}

QString VideoDurationSettingsView::durationLabel(qint64 seconds) {
    // Integer division drops the remainder: 60 gives 1 and 120 gives 2, but 90 would also read as
    // 1. A duration above 59 therefore needs to be a multiple of 60 for its label to be exact. The
    // number replaces the place marker in the translated text.
    if (seconds > 59) return plat::L(QStringLiteral("video-duration-minutes")).arg(seconds / 60);
    return plat::L(QStringLiteral("video-duration-seconds")).arg(seconds);
}

// ---- PostCaptureActionSettingsView -------------------------------------------------------------

PostCaptureActionSettingsView::PostCaptureActionSettingsView(SettingsModel& settings, QWidget* parent)
    : QWidget(parent) {
    QHBoxLayout* layout = rowLayout(this);
    const QString title = plat::L(QStringLiteral("post-capture-action"));
    layout->addWidget(rowSymbol(QStringLiteral("arrow.up.forward.app"), this), 0, Qt::AlignVCenter);
    layout->addWidget(makeTitleLabel(title, this), 1);
    std::vector<SettingPicker::Option> options;
    // The variant holds the enum value itself, so reordering the list does not change what is
    // written.
    for (PostCaptureAction action : allPostCaptureActions)
        options.emplace_back(localizedTitle(action), QVariant::fromValue(action));
    picker_ = new SettingPicker(
        options, QVariant::fromValue(settings.postCaptureAction()),
        [&settings](const QVariant& value) { settings.setPostCaptureAction(value.value<PostCaptureAction>()); }, title,
        this);
    layout->addWidget(picker_, 0, Qt::AlignVCenter);
    connect(&settings, &SettingsModel::postCaptureActionChanged, this,
            [this](PostCaptureAction action) { picker_->showValue(QVariant::fromValue(action)); });
}

// ---- ClipboardCopySettingsView -----------------------------------------------------------------

ClipboardCopySettingsView::ClipboardCopySettingsView(SettingsModel& settings, QWidget* parent)
    : QWidget(parent), settings_(settings) {
    // The view reaches kOverhang beyond the column on both sides (see the header), so that the
    // link menu's highlight may; its rows line up with the column.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kOverhang, 0, kOverhang, 0);
    layout->setSpacing(0);
    // The callback only changes the model; the link-kind row appears or goes when
    // clipboardCopyModeChanged reaches refresh().
    toggleRow_ = new SettingListItemView(
        settings.clipboardCopyMode() != ClipboardCopyMode::none, [this](bool on) { setCopyEnabled(on); },
        {std::nullopt, plat::L(QStringLiteral("clipboard-copy-mode")), std::nullopt}, this);
    layout->addWidget(toggleRow_);

    // The link-kind row is a layout of this view, not a widget, so that the menu can overhang it.
    auto* sub = new QHBoxLayout;
    sub->setContentsMargins(kSubRowLeadingPadding, kSubRowTopPadding, 0, 0);
    sub->setSpacing(kRowSpacing);
    linkTitle_ = makeTitleLabel(plat::L(QStringLiteral("url-format")), this);
    linkTitle_->setMaximumWidth(kLinkTitleMaxWidth);
    sub->addWidget(linkTitle_);
    sub->addStretch(1);
    linkKindMenu_ = new QToolButton(this);
    // The button has no action of its own: a press opens the menu at once.
    linkKindMenu_->setPopupMode(QToolButton::InstantPopup);
    linkKindMenu_->setAutoRaise(true);
    linkKindMenu_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    linkKindMenu_->setAccessibleName(plat::L(QStringLiteral("url-format")));
    // Borderless: only the text, in the secondary colour, without a drop-down arrow; the pointer
    // over it shows the plain buttons' highlight.
    const QColor hover = colors::hover();
    // Each arg() fills the lowest marker left, so the calls must keep the order of %1 to %7:
    // vertical padding before horizontal, then the four parts of the hover colour, then the corner
    // radius.
    linkKindMenu_->setStyleSheet(
        QStringLiteral("QToolButton { border: none; padding: %1px %2px; }"
                       "QToolButton:hover { background: rgba(%3, %4, %5, %6); border-radius: %7px; }"
                       "QToolButton::menu-indicator { image: none; width: 0px; }")
            .arg(kMenuLabelVPadding)
            .arg(kMenuLabelHPadding)
            .arg(hover.red())
            .arg(hover.green())
            .arg(hover.blue())
            .arg(hover.alpha())
            .arg(PlainButton::kCornerRadius));
    setSecondary(*linkKindMenu_);
    // setMenu() does not take ownership, so the button is made the menu's parent to delete it.
    auto* menu = new QMenu(linkKindMenu_);
    // The mode none is left out: only the switch turns copying off, and this menu is hidden while
    // it is off.
    for (ClipboardCopyMode mode : {ClipboardCopyMode::normal, ClipboardCopyMode::directLink}) {
        QAction* choice = menu->addAction(localizedTitle(mode));
        connect(choice, &QAction::triggered, this, [this, mode] { settings_.setClipboardCopyMode(mode); });
    }
    linkKindMenu_->setMenu(menu);
    // The same kOverhang as the view's side margins: a child is clipped to its parent, so the
    // highlight can reach no further than the margin.
    addWithOverhang(*sub, linkKindMenu_, kOverhang);
    layout->addLayout(sub);

    connect(&settings, &SettingsModel::clipboardCopyModeChanged, this, &ClipboardCopySettingsView::refresh);
    // Gives the button its first text and sets whether the link-kind row shows, which nothing
    // above has done.
    refresh();
}

// Turning copying on starts from normal: with directLink chosen, switching off and on again ends
// at normal, since none overwrites the earlier choice.
void ClipboardCopySettingsView::setCopyEnabled(bool enabled) {
    settings_.setClipboardCopyMode(enabled ? ClipboardCopyMode::normal : ClipboardCopyMode::none);
}

// Asks isHidden(), not isVisible(), which would also be false while the view itself is not on
// screen yet.
bool ClipboardCopySettingsView::isLinkKindShown() const { return !linkKindMenu_->isHidden(); }

// Derives everything from the mode: none turns the switch off and hides the title and the menu,
// while normal and directLink turn it on and show them. Safe to run from the model's signal,
// because setOn() does not write back.
void ClipboardCopySettingsView::refresh() {
    const ClipboardCopyMode mode = settings_.clipboardCopyMode();
    toggleRow_->setOn(mode != ClipboardCopyMode::none);
    linkTitle_->setVisible(mode != ClipboardCopyMode::none);
    linkKindMenu_->setVisible(mode != ClipboardCopyMode::none);
    linkKindMenu_->setText(localizedTitle(mode));
}

}  // namespace tarvo::menu
