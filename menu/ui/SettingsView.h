#pragma once

#include "menu/shell/HotKeyModel.h"
#include "menu/shell/Router.h"

#include <QLabel>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QVBoxLayout;

namespace tarvo::menu {

class Analytics;
class PlainButton;
class SettingsModel;
class StretchPlainButton;
class VersionsModel;

// A one-line text that cuts itself short with "…" when its width is not enough; it never wraps and
// never asks for more than a little width, so the row's other parts keep theirs.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QString text, QWidget* parent = nullptr);
    const QString& fullText() const { return fullText_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString fullText_;
};

// One shortcut of the settings' list: the action's title and, at the trailing edge, its
// combination's text (or "unassigned") as a borderless button. Its text lines up with the rows'
// trailing edge and its highlight reaches kOverhang points beyond: add the row with
// addWithOverhang(layout, row, kOverhang).
class HotKeyListItemView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLeadingPadding = 16;  // points before the title
    static constexpr int kOverhang = 8;         // points the highlight reaches beyond the row, each side
    static constexpr int kTextHPadding = 8;     // points on each side of the combination's text
    static constexpr int kTextVPadding = 3;     // points above and below it

    HotKeyListItemView(const QString& title, const QString& keyCombo, std::function<void()> action,
                       QWidget* parent = nullptr);

    ElidedLabel* titleLabel() const { return title_; }
    PlainButton* keyComboButton() const { return button_; }
    QLabel* keyComboLabel() const { return keyCombo_; }

private:
    ElidedLabel* title_ = nullptr;
    QLabel* keyCombo_ = nullptr;
    PlainButton* button_ = nullptr;
};

// Has the popover follow a view's height: once when the view shows, then whenever its layout
// settles on another size.
class PopoverSizeFollower : public QObject {
    Q_OBJECT
public:
    PopoverSizeFollower(QWidget& view, ContainerPanel* panel);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& view_;
    ContainerPanel* panel_;
    QSize reportedSize_;
};

// What the settings screen reaches outside the popover.
struct SettingsServices {
    // Hands a web page to the browser; the answer is not looked at.
    std::function<bool(const QUrl& url)> openURL;
    // Ends the program (the Quit row).
    std::function<void()> quit;
    // Asks whether to unlink this computer from the account: true only for "unlink".
    std::function<bool()> confirmUnlinkAccount;
    // Forgets the account this computer is linked to.
    std::function<void()> unlinkAccount;
    // Opens the acknowledgements window (or brings the open one forward); no Licenses row without.
    std::function<void()> openLicenses;
    Analytics* analytics = nullptr;

    // The program's: the browser, the unlink alert, the device identifier, the licences window;
    // `quit` ends the program.
    static SettingsServices standard(std::function<void()> quit, Analytics* analytics);
};

// Everything a settings screen is made of; the shortcut recording screen keeps it to go back.
struct SettingsScreenContext {
    Router* router = nullptr;
    // Shows the main menu in the popover (the back button).
    std::function<void()> showMainMenu;
    ContainerPanel* panel = nullptr;
    SettingsModel* settings = nullptr;
    VersionsModel* versions = nullptr;
    HotKeyModel* hotKeys = nullptr;
    SettingsServices services;
};

// The settings screen of the popover: back to the menu; the ten settings, each written to the
// shared settings at once; the shortcuts in a section that opens and closes, each opening the
// shortcut recording screen; the installed versions; help, licences, updates, unlink and quit.
// A new one is made each time the popover shows it, so the shortcuts start closed and show the
// combinations as they are then. The popover follows its height. Main thread only.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMargin = 14;              // points on the top, leading and trailing edges
    static constexpr int kSpacing = 5;              // points between the column's parts
    static constexpr int kRowSpacing = 8;           // points between the settings rows
    static constexpr int kLineHeight = 24;          // points: a version line, the team header
    static constexpr int kLineVerticalPadding = 3;  // points above and below them

    explicit SettingsView(SettingsScreenContext context, QWidget* parent = nullptr);

    void backToMenu();
    void toggleShortcutSetting();
    void openRegisterHotKey(const std::shared_ptr<ShortcutAction>& action);
    void openHelp();
    void openLicenses();
    void openUpdates();
    // Asks first, from the event loop (the alert must not run inside the row's click); unlinks only
    // on "unlink".
    void confirmUnlinkAccount();
    void quit();

    bool isShortcutSettingShown() const { return showShortcutSetting_; }
    StretchPlainButton* shortcutsHeader() const { return shortcutsHeader_; }
    // The rows of the open shortcut section, personal then team; empty while it is closed.
    const std::vector<HotKeyListItemView*>& shortcutRows() const { return shortcutRows_; }
    QLabel* teamShortcutsHeader() const { return teamShortcutsHeader_; }
    QLabel* personalVersionLine() const { return personalVersion_; }
    QLabel* ploxaVersionLine() const { return ploxaVersion_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildShortcuts();
    void showVersions();

    SettingsScreenContext context_;
    bool showShortcutSetting_ = false;
    QVBoxLayout* shortcutsLayout_ = nullptr;
    QPointer<QWidget> shortcutsSection_;
    StretchPlainButton* shortcutsHeader_ = nullptr;
    std::vector<HotKeyListItemView*> shortcutRows_;
    QLabel* teamShortcutsHeader_ = nullptr;
    QLabel* personalVersion_ = nullptr;
    QLabel* ploxaVersion_ = nullptr;
};

// The settings screen as the popover's root view.
RootView settingsScreen(SettingsScreenContext context);

// The question before unlinking: a critical alert with "unlink" and "cancel", in that order;
// "cancel" is the default button (Return) and the escape button. True only for "unlink".
bool askToUnlinkAccount();

}  // namespace tarvo::menu
