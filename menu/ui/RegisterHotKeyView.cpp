#include "menu/ui/RegisterHotKeyView.h"

#include "menu/ui/Artwork.h"
#include "menu/ui/MenuColors.h"
#include "menu/ui/PlainButtons.h"
#include "menu/ui/SettingRows.h"
#include "platform/core/Localization.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace tarvo::menu {
namespace {

constexpr int kTextPixelSize = 13;
// The red of the reason a combination cannot be used.
const QColor kWarningColor = QColor::fromRgb(0xE0, 0x2A, 0x1F);

bool isModifierKey(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Meta:
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
        case Qt::Key_Hyper_L:
        case Qt::Key_Hyper_R:
        case Qt::Key_CapsLock:
        case Qt::Key_NumLock:
            return true;
        default:
            return false;
    }
}

void setUpWrappedLabel(QLabel& label, Qt::Alignment alignment) {
    label.setTextFormat(Qt::PlainText);
    label.setWordWrap(true);
    label.setAlignment(alignment);
    QFont font = label.font();
    font.setPixelSize(kTextPixelSize);
    label.setFont(font);
    // As tall as the label lays out that many lines, which is a little more than their line spacing.
    const QStringList lines(RegisterHotKeyView::kPromptMaxLines, QStringLiteral("X"));
    label.setMaximumHeight(
        label.fontMetrics().boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), 0, lines.join(u'\n')).height());
}

// The reason a combination cannot be used, centred beside its symbol: as wide as its text on one
// line while the row has room, else as wide as the row leaves it, wrapping there. (A wrapping
// label on its own asks for a width of its own guess, too narrow for the lines it is allowed.)
class ReasonLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override {
        const QMargins margins = contentsMargins();
        const int oneLine = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right() + 2 * margin();
        return {oneLine, heightForWidth(oneLine)};
    }
};

// Save, Remove and Cancel: full-width buttons with a background and a centred title.
PlainButton* rowButton(const char* titleKey, PlainButton::Action action, QWidget* parent) {
    auto* title = new QLabel(plat::L(QString::fromLatin1(titleKey)));
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setPixelSize(kTextPixelSize);
    title->setFont(font);
    TitleTextStyle{Qt::AlignCenter}.apply(*title);
    PlainButton::Options options;
    options.height = RegisterHotKeyView::kButtonHeight;
    options.needsBackground = true;
    auto* button = new PlainButton(options, title, std::move(action), parent);
    button->setObjectName(QString::fromLatin1(titleKey));
    button->setAccessibleName(title->text());
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return button;
}

}  // namespace

RegisterHotKeyView::RegisterHotKeyView(SettingsScreenContext context, std::shared_ptr<ShortcutAction> targetAction,
                                       QWidget* parent)
    : QWidget(parent), context_(std::move(context)), action_(std::move(targetAction)) {
    Q_ASSERT(context_.hotKeys && action_);
    // The screen takes the keys itself: no child takes the focus from it.
    setFocusPolicy(Qt::StrongFocus);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, kPadding, 0, kPadding);
    outer->setSpacing(kPadding);

    auto* inner = new QVBoxLayout;
    inner->setSpacing(kPadding);
    inner->setContentsMargins(kPadding, 0, kPadding, 0);
    auto* title = new QLabel(action_->title(), this);
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setPixelSize(kTitlePixelSize);
    title->setFont(titleFont);
    inner->addWidget(title);

    auto* fieldRow = new QHBoxLayout;
    fieldRow->addStretch(1);
    field_ = new HotKeyFieldView(std::nullopt, action_->keyCombo(), {}, this);
    fieldRow->addWidget(field_);
    auto* resetSymbol = new ArtworkView(ArtworkKind::symbol, QStringLiteral("arrow.counterclockwise"),
                                        QSize(kWarningSymbolSide, kWarningSymbolSide));
    resetSymbol->setContentsMargins(kResetPadding, kResetPadding, kResetPadding, kResetPadding);
    resetSymbol->setFixedSize(kWarningSymbolSide + 2 * kResetPadding, kWarningSymbolSide + 2 * kResetPadding);
    // In a button a label takes the button's text colour unless told otherwise.
    resetSymbol->setForegroundRole(QPalette::WindowText);
    QPalette secondary = resetSymbol->palette();
    secondary.setColor(QPalette::WindowText, colors::secondaryText(secondary));
    resetSymbol->setPalette(secondary);
    PlainButton::Options resetOptions;
    resetOptions.tooltip = plat::L(QStringLiteral("use-default-hotkey"));
    reset_ = new PlainButton(
        resetOptions, resetSymbol, [this] { reset(); }, this);
    reset_->setAccessibleName(*resetOptions.tooltip);
    fieldRow->addWidget(reset_, 0, Qt::AlignVCenter);
    fieldRow->addStretch(1);
    inner->addLayout(fieldRow);

    auto* prompt = new QLabel(plat::L(QStringLiteral("press-multiple-keys")), this);
    setUpWrappedLabel(*prompt, Qt::AlignCenter);
    inner->addWidget(prompt);

    validationRow_ = new QWidget(this);
    auto* validation = new QHBoxLayout(validationRow_);
    validation->setContentsMargins(0, 0, 0, 0);
    validation->addStretch(1);
    auto* warning = new ArtworkView(ArtworkKind::symbol, QStringLiteral("exclamationmark.triangle"),
                                    QSize(kWarningSymbolSide, kWarningSymbolSide), false, validationRow_);
    validation->addWidget(warning, 0, Qt::AlignVCenter);
    validationMessage_ = new ReasonLabel(validationRow_);
    setUpWrappedLabel(*validationMessage_, Qt::AlignLeading | Qt::AlignVCenter);
    validation->addWidget(validationMessage_);
    validation->addStretch(1);
    QPalette red = validationRow_->palette();
    red.setColor(QPalette::WindowText, kWarningColor);
    validationRow_->setPalette(red);
    inner->addWidget(validationRow_);
    outer->addLayout(inner);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(kPadding, 0, kPadding, 0);
    save_ = rowButton(
        "save", [this] { save(); }, this);
    unassign_ = rowButton(
        "unassign", [this] { unassign(); }, this);
    cancel_ = rowButton(
        "cancel", [this] { cancel(); }, this);
    buttons->addWidget(save_);
    buttons->addWidget(unassign_);
    buttons->addWidget(cancel_);
    outer->addLayout(buttons);
    new PopoverSizeFollower(*this, context_.panel);
    refresh();
}

RegisterHotKeyView::~RegisterHotKeyView() {
    // A popover destroyed without hiding first (the program ending) still resumes the shortcuts.
    setPaused(false);
}

PlainButton* RegisterHotKeyView::confirmButton() const { return newKeyCombo_ ? save_ : unassign_; }

void RegisterHotKeyView::refresh() {
    field_->setKeyCombos(newKeyCombo_, action_->keyCombo());
    const KeyComboValidity validity =
        newKeyCombo_ ? context_.hotKeys->validateKeyCombo(*newKeyCombo_, *action_) : KeyComboValidity::valid;
    if (validity != KeyComboValidity::valid) validationMessage_->setText(plat::L(validityMessageKey(validity)));
    validationRow_->setVisible(validity != KeyComboValidity::valid);
    save_->setVisible(newKeyCombo_.has_value());
    save_->setEnabled(validity == KeyComboValidity::valid);
    unassign_->setVisible(!newKeyCombo_.has_value());
}

void RegisterHotKeyView::recordKey(quint32 xKeycode, int qtKey, Qt::KeyboardModifiers modifiers) {
    if (isModifierKey(qtKey)) return;
    const std::optional<KeyCombination> combination = KeyCombination::fromKeyEvent(xKeycode, modifiers);
    if (!combination) return;
    newKeyCombo_ = combination;
    refresh();
}

void RegisterHotKeyView::reset() {
    const std::optional<KeyCombination>& current = action_->keyCombo();
    const std::optional<KeyCombination>& byDefault = action_->defaultKeyCombo();
    if (!newKeyCombo_ && current == byDefault) return;
    if (newKeyCombo_ && newKeyCombo_ == byDefault) return;
    // With the default assigned now, clearing what was typed shows it again.
    newKeyCombo_ = current == byDefault ? std::nullopt : byDefault;
    refresh();
}

void RegisterHotKeyView::save() {
    if (!newKeyCombo_ || context_.hotKeys->validateKeyCombo(*newKeyCombo_, *action_) != KeyComboValidity::valid) return;
    action_->setKeyCombo(newKeyCombo_);
    context_.hotKeys->registerHotKey(action_);
    context_.hotKeys->saveShortcuts();
    goBack();
}

void RegisterHotKeyView::unassign() {
    action_->setKeyCombo(std::nullopt);
    action_->setHotkey(nullptr);
    context_.hotKeys->saveShortcuts();
    goBack();
}

void RegisterHotKeyView::cancel() { goBack(); }

void RegisterHotKeyView::goBack() {
    setPaused(false);
    if (context_.router) context_.router->showInPopover(settingsScreen(context_));
}

void RegisterHotKeyView::setPaused(bool paused) {
    if (paused == pausedHotKeys_) return;
    pausedHotKeys_ = paused;
    context_.hotKeys->setPaused(paused);
    // While shown, the screen hears every key of its window before anything else does (the quit
    // key's filter, focus moves with Tab): filters installed last run first.
    if (paused) {
        qApp->installEventFilter(this);
    } else {
        qApp->removeEventFilter(this);
    }
}

void RegisterHotKeyView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setPaused(true);
    // Once the screen is in its window.
    QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}

void RegisterHotKeyView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    setPaused(false);
}

bool RegisterHotKeyView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == window()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        recordKey(key->nativeScanCode(), key->key(), key->modifiers());
        return true;  // taken: no other binding of the key runs
    }
    return QWidget::eventFilter(watched, event);
}

RootView registerHotKeyScreen(SettingsScreenContext context, std::shared_ptr<ShortcutAction> action) {
    return {RootView::Kind::registerHotKey,
            [context = std::move(context), action = std::move(action)](ModifierKeyMonitor&) {
                return new RegisterHotKeyView(context, action);
            }};
}

}  // namespace tarvo::menu
