#pragma once

#include "menu/shell/HotKeyModel.h"
#include "menu/ui/SettingsView.h"

#include <QWidget>

#include <memory>
#include <optional>

class QLabel;

namespace tarvo::menu {

class HotKeyFieldView;
class PlainButton;

// The popover's screen that records a new combination for one shortcut: the field with the
// combination typed (or the one assigned now), a button that brings back the default, the prompt,
// the reason a typed combination cannot be used, and Save (Remove while nothing is typed) and
// Cancel, each of which goes back to the settings screen. Every key pressed while the screen shows
// records (auto-repeat too, a modifier key alone never); keys the desktop itself takes never
// arrive. While it shows, every global shortcut is paused so that its keys arrive here; they are
// resumed however the screen goes (a button, the popover closing, the screen being destroyed).
// Main thread only.
class RegisterHotKeyView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPadding = 16;         // points around and between the parts
    static constexpr int kTitlePixelSize = 17;  // the title-2 text style
    static constexpr int kButtonHeight = 32;    // points
    static constexpr int kResetPadding = 8;     // points around the reset symbol
    static constexpr int kWarningSymbolSide = 16;
    static constexpr int kPromptMaxLines = 2;

    RegisterHotKeyView(SettingsScreenContext context, std::shared_ptr<ShortcutAction> targetAction,
                       QWidget* parent = nullptr);
    ~RegisterHotKeyView() override;

    // A key pressed: records its combination (a modifier key alone, or a key the stored codes do
    // not name, records nothing).
    void recordKey(quint32 xKeycode, int qtKey, Qt::KeyboardModifiers modifiers);
    // Brings back the default combination, or clears what was typed when the current one is the
    // default.
    void reset();
    void save();
    void unassign();
    void cancel();

    const std::optional<KeyCombination>& newKeyCombo() const { return newKeyCombo_; }
    HotKeyFieldView* field() const { return field_; }
    PlainButton* resetButton() const { return reset_; }
    // Save while a combination is typed, else Remove.
    PlainButton* confirmButton() const;
    PlainButton* saveButton() const { return save_; }
    PlainButton* unassignButton() const { return unassign_; }
    PlainButton* cancelButton() const { return cancel_; }
    QWidget* validationRow() const { return validationRow_; }
    QLabel* validationMessage() const { return validationMessage_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void setPaused(bool paused);
    void goBack();

    SettingsScreenContext context_;
    std::shared_ptr<ShortcutAction> action_;
    std::optional<KeyCombination> newKeyCombo_;
    bool pausedHotKeys_ = false;
    HotKeyFieldView* field_ = nullptr;
    PlainButton* reset_ = nullptr;
    QWidget* validationRow_ = nullptr;
    QLabel* validationMessage_ = nullptr;
    PlainButton* save_ = nullptr;
    PlainButton* unassign_ = nullptr;
    PlainButton* cancel_ = nullptr;
};

// The recording screen for one shortcut as the popover's root view.
RootView registerHotKeyScreen(SettingsScreenContext context, std::shared_ptr<ShortcutAction> action);

}  // namespace tarvo::menu
