#pragma once

#include "menu/shell/KeyCombination.h"

#include <QAbstractButton>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace tarvo::menu {

class ArtworkView;

// An on/off switch: a rounded track in the accent colour while on (grey while off) with a white
// knob at its trailing (on) or leading (off) end. A click flips it.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kTrackWidth = 32;   // points
    static constexpr int kTrackHeight = 18;  // points
    static constexpr int kKnobInset = 2;     // points between the knob and the track's edge

    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {kTrackWidth, kTrackHeight}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The track's colour now: the accent colour while on.
    QColor trackColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The on/off row of the settings: an optional leading symbol, the title across the row and the
// switch at its trailing edge. Flipping the switch writes the setting through `write` and does
// nothing else; setOn() shows a value that changed elsewhere. The tooltip, when there is one,
// covers the title and the switch.
class SettingListItemView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSymbolSide = 16;  // points
    static constexpr int kTitlePixelSize = 13;
    static constexpr int kSpacing = 8;  // points between the symbol, the title and the switch

    struct Options {
        std::optional<QString> symbol;
        QString title;  // shown as it is, already in the user's language
        std::optional<QString> tooltipText;
    };

    SettingListItemView(bool isOn, std::function<void(bool)> write, Options options, QWidget* parent = nullptr);

    bool isOn() const;
    // Shows a value without writing it back.
    void setOn(bool on);

    ToggleSwitch* toggle() const { return toggle_; }
    QLabel* titleLabel() const { return title_; }
    ArtworkView* symbol() const { return symbol_; }
    QWidget* toggleRow() const { return toggleRow_; }

private:
    ToggleSwitch* toggle_ = nullptr;
    QLabel* title_ = nullptr;
    ArtworkView* symbol_ = nullptr;
    QWidget* toggleRow_ = nullptr;
    std::function<void(bool)> write_;
};

// The large rounded field of the shortcut recorder: the combination just recorded in the accent
// colour, else the one assigned now (or "unassigned") in the secondary colour, in 17-point text,
// 24 points in from the sides and 16 from the top and bottom, on white with 16-point corners.
class HotKeyFieldView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHorizontalPadding = 24;  // points
    static constexpr int kVerticalPadding = 16;    // points
    static constexpr qreal kCornerRadius = 16;     // points
    static constexpr int kTextPixelSize = 17;      // the title-2 text style

    // `displayText` turns a combination into its text (keyComboDisplayText in the program).
    using DisplayText = std::function<QString(const KeyCombination&)>;

    HotKeyFieldView(std::optional<KeyCombination> newKeyCombo, std::optional<KeyCombination> currentKeyCombo,
                    DisplayText displayText = {}, QWidget* parent = nullptr);

    void setKeyCombos(std::optional<KeyCombination> newKeyCombo, std::optional<KeyCombination> currentKeyCombo);

    QString text() const { return label_->text(); }
    QColor textColor() const;
    QLabel* label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QLabel* label_ = nullptr;
    DisplayText displayText_;
    std::optional<KeyCombination> newKeyCombo_;
    std::optional<KeyCombination> currentKeyCombo_;
};

// Says that global shortcuts are off in this session (a Wayland session, no X display), in the
// secondary colour; none while they work.
QLabel* makeShortcutsUnavailableNote(const QString& unavailableReason, QWidget* parent = nullptr);

}  // namespace tarvo::menu
