#pragma once

#include "menu/shell/SettingsEnums.h"

#include <QComboBox>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

class QLabel;
class QToolButton;

namespace tarvo::menu {

class ArtworkView;
class SettingListItemView;
class SettingsModel;

// The pop-up of a setting: fixed options, each with the value it stands for, at its natural size.
// It shows the option of the value given, or no option at all for a value that is none of them;
// such a value stays stored until the user chooses an option. Only the user's choice is written.
class SettingPicker : public QComboBox {
    Q_OBJECT
public:
    using Option = std::pair<QString, QVariant>;  // text shown, value

    SettingPicker(const std::vector<Option>& options, const QVariant& value, std::function<void(QVariant)> write,
                  const QString& accessibleName, QWidget* parent = nullptr);

    // Shows a value changed elsewhere without writing it.
    void showValue(const QVariant& value);

private:
    std::function<void(QVariant)> write_;
};

// What a capture row of the menu starts, for screenshots or for videos: a quick capture or studio
// framing. A symbol, the title, an explanation behind an "i" and the picker.
class DefaultCaptureModeSettingsView : public QWidget {
    Q_OBJECT
public:
    enum class Capture { still, video };

    DefaultCaptureModeSettingsView(SettingsModel& settings, Capture capture, QWidget* parent = nullptr);

    SettingPicker* picker() const { return picker_; }
    QLabel* titleLabel() const { return title_; }
    ArtworkView* symbol() const { return symbol_; }
    ArtworkView* explanation() const { return explanation_; }

private:
    SettingPicker* picker_ = nullptr;
    QLabel* title_ = nullptr;
    ArtworkView* symbol_ = nullptr;
    ArtworkView* explanation_ = nullptr;
};

// The highest frame rate Tarvo Video records at: 30, 60 or 120 frames per second.
class FramerateSettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFrameRates[] = {30, 60, 120};  // frames per second, the options in order

    explicit FramerateSettingsView(SettingsModel& settings, QWidget* parent = nullptr);
    SettingPicker* picker() const { return picker_; }

private:
    SettingPicker* picker_ = nullptr;
};

// The longest recording Tarvo Video makes.
class VideoDurationSettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDurationsSec[] = {7, 30, 60, 180, 300, 600};  // seconds

    explicit VideoDurationSettingsView(SettingsModel& settings, QWidget* parent = nullptr);
    SettingPicker* picker() const { return picker_; }

    // A duration's text: whole minutes (rounded down) from one minute on, else seconds.
    static QString durationLabel(qint64 seconds);

private:
    SettingPicker* picker_ = nullptr;
};

// What happens after an upload: the browser opens the page, Tarvo Menu shows a preview, or nothing.
class PostCaptureActionSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit PostCaptureActionSettingsView(SettingsModel& settings, QWidget* parent = nullptr);
    SettingPicker* picker() const { return picker_; }

private:
    SettingPicker* picker_ = nullptr;
};

// Whether Tarvo Video copies a link after an upload, and which: an on/off row and, while it is on,
// a row with a borderless menu of the two kinds of link. Switching on always chooses the page link.
// The menu's text lines up with the rows' trailing edge and its highlight reaches kOverhang points
// beyond it: add the view with addWithOverhang(layout, view, kOverhang).
class ClipboardCopySettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSubRowLeadingPadding = 16;  // points
    static constexpr int kSubRowTopPadding = 4;       // points
    static constexpr int kLinkTitleMaxWidth = 140;    // points
    static constexpr int kOverhang = 8;               // points beyond the column, each side

    explicit ClipboardCopySettingsView(SettingsModel& settings, QWidget* parent = nullptr);

    // The switch: on writes the page link, off writes none.
    void setCopyEnabled(bool enabled);

    SettingListItemView* toggleRow() const { return toggleRow_; }
    // The link-kind row shows (only while a link is copied).
    bool isLinkKindShown() const;
    QToolButton* linkKindMenu() const { return linkKindMenu_; }

private:
    void refresh();

    SettingsModel& settings_;
    SettingListItemView* toggleRow_ = nullptr;
    QLabel* linkTitle_ = nullptr;
    QToolButton* linkKindMenu_ = nullptr;
};

}  // namespace tarvo::menu
