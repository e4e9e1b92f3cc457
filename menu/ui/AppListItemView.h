#pragma once

#include "menu/apps/TApp.h"
#include "menu/apps/TAppConfigurationItem.h"
#include "menu/shell/HotKeyModel.h"
#include "menu/shell/SettingsModel.h"
#include "menu/ui/ModifierKeyMonitor.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QLabel;

namespace tarvo::menu {

class Analytics;
class ArtworkView;
class PlainButton;
class SquarePlainButton;

// What the menu's views reach outside the popover: the installed applications, the URLs they
// open, the captures they start, the live Alt key and the capture shortcuts. standard() is the
// program's; tests put doubles in.
struct MenuServices {
    // Whether something is there to take a URL of this scheme (any copy, verified or not).
    std::function<bool(const QUrl& url)> canOpenURL;
    // Hands the URL over; the answer is ignored by the menu.
    std::function<bool(const QUrl& url)> openURL;
    // Shows a folder of the capture applications in the file manager.
    std::function<bool(const QString& folder)> openFolder;
    // Asks the application for a capture of the configuration, after `timer` seconds when set.
    std::function<void(const TApp& app, const std::vector<TAppConfigurationItem>& configuration,
                       std::optional<int> timer)>
        openCapture;
    // Whether an application of each edition, still or video, is installed.
    std::function<bool()> isPersonalAppInstalled;
    std::function<bool()> isPloxaAppInstalled;
    // Whether Alt is held down at this moment (read at each click, not when the row was drawn).
    std::function<bool()> isAltKeyDown;
    // The shortcut actions a row looks its shortcut up in: the personal applications' first,
    // then the team ones'.
    std::function<ShortcutActions()> shortcutActions;
    // How a shortcut reads (keyComboDisplayText in the program).
    std::function<QString(const KeyCombination& combination)> shortcutText;
    // How long a submenu stays after the pointer left its "…" button without reaching the
    // submenu: time to travel from the button into it.
    std::chrono::milliseconds submenuCloseDelay{200};

    static MenuServices standard();
};

// Which application's capture-target submenu is open in one menu, if any: every row of the menu
// shares one, so at most one submenu is open at a time. Main thread only.
class AppListSubmenuState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::optional<TApp>& openApp() const { return openApp_; }
    void setOpenApp(std::optional<TApp> app);

signals:
    void openAppChanged();

private:
    std::optional<TApp> openApp_;
};

class AppListSubmenu;

// One row of the menu for one capture application. A click starts a capture of an area (a studio
// capture when that is the application's default mode); while Alt is held, a still-capture row
// offers the capture after a countdown. The row shows the shortcut of its main capture, and at its
// trailing edge a "…" button whose submenu offers the application's other targets, or a download
// button when the application is not installed. Every capture, and the download, ends with
// `done`, which closes the popover. Main thread only.
class AppListItemView : public QWidget {
    Q_OBJECT
public:
    // Seconds of countdown of a capture started with Alt held.
    static constexpr int kCountdownSeconds = 3;
    static constexpr int kIconSide = 26;          // points
    static constexpr int kRowHeight = 26;         // points, inside the row's padding
    static constexpr int kHorizontalPadding = 8;  // points each side, which overhang the menu
    static constexpr int kVerticalPadding = 3;    // points above and below
    static constexpr int kTitlePixelSize = 13;
    static constexpr int kNotInstalledPixelSize = 10;
    static constexpr int kShortcutPixelSize = 12;
    static constexpr int kTrailingSide = 24;  // points: the "…" button and the empty space

    struct Context {
        // Watched, not owned: each may go before the row (the popover ends its monitor first).
        QPointer<AppListSubmenuState> submenuState;
        QPointer<ModifierKeyMonitor> modifierMonitor;
        QPointer<SettingsModel> settings;
        Analytics* analytics = nullptr;  // lives as long as the program
        MenuServices services;
    };

    AppListItemView(TApp app, Context context, std::function<void()> done, QWidget* parent = nullptr);
    ~AppListItemView() override;

    const TApp& app() const { return app_; }

    // Derived values, each read afresh.
    bool isStillCaptureRow() const;
    bool showsCountdown() const;
    bool isStudioDefault() const;
    bool isStudioRedirect() const;
    bool isSubmenuPresented() const;
    void setSubmenuPresented(bool presented);

    // The captures, as the row, the submenu and the fallback buttons start them.
    void launch(const TAppConfigurationItem& item);
    void launchAlternateMode();
    void launchTarget(const TAppConfigurationItem& item);
    void openDownloadPage();

    QString titleText() const;
    QString targetTitle(const QString& key) const;
    // The text of the global shortcut for this application and configuration, if it has one.
    std::optional<QString> shortcutText(const std::vector<TAppConfigurationItem>& configuration) const;

    // The pointer entered (true) or left (false) the "…" button, or the submenu.
    void onMenuHover(bool inside);
    void onPopoverHover(bool inside);

    // Re-reads the models and the installed application.
    void refresh();

    // The parts, for tests and screenshots.
    PlainButton* rowButton() const { return rowButton_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* notInstalledLabel() const { return notInstalled_; }
    QLabel* shortcutLabel() const { return shortcut_; }
    SquarePlainButton* downloadButton() const { return download_; }
    QWidget* ellipsisButton() const { return ellipsis_; }
    QWidget* emptyTrailingSpace() const { return emptySpace_; }
    const std::vector<SquarePlainButton*>& targetButtons() const { return targetButtons_; }
    // The submenu's window while it exists (made when it first opens).
    AppListSubmenu* submenu() const { return submenu_; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void start(const std::vector<TAppConfigurationItem>& configuration, std::optional<int> timer, const QString& mode);
    void showSubmenu(bool shown);

    TApp app_;
    Context context_;
    std::function<void()> done_;
    bool isMenuHovered_ = false;
    bool isPopoverHovered_ = false;

    PlainButton* rowButton_ = nullptr;
    ArtworkView* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* notInstalled_ = nullptr;
    QLabel* shortcut_ = nullptr;
    SquarePlainButton* download_ = nullptr;
    QWidget* ellipsis_ = nullptr;
    QWidget* emptySpace_ = nullptr;
    std::vector<SquarePlainButton*> targetButtons_;
    QPointer<AppListSubmenu> submenu_;
};

// The submenu of a row's "…" button: a borderless window beside the button that never takes the
// keyboard or becomes the active window, so the popover under it stays open. Rows for the full
// screen and a window (with the Alt countdown variants), the capture mode the row's click does not
// start, and on still-capture rows the Alt hint.
class AppListSubmenu : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPadding = 4;  // points around the rows
    static constexpr int kSpacing = 4;  // points between the rows
    static constexpr int kGap = 2;      // points between the "…" button and the submenu
    static constexpr int kTextPixelSize = 13;
    static constexpr int kHintPixelSize = 11;

    explicit AppListSubmenu(AppListItemView& row);

    // Re-reads the row's titles and shortcuts.
    void refresh();
    // Beside the anchor's trailing edge, or its leading edge when the screen has no room there.
    void placeBeside(const QRect& anchor);

    PlainButton* displayButton() const { return display_; }
    PlainButton* windowButton() const { return window_; }
    PlainButton* alternateButton() const { return alternate_; }
    QLabel* hintLabel() const { return hint_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Entry {
        PlainButton* button = nullptr;
        QLabel* title = nullptr;
        QLabel* shortcut = nullptr;
    };
    Entry addEntry(std::function<void()> action);

    AppListItemView& row_;
    PlainButton* display_ = nullptr;
    QLabel* displayTitle_ = nullptr;
    QLabel* displayShortcut_ = nullptr;
    PlainButton* window_ = nullptr;
    QLabel* windowTitle_ = nullptr;
    QLabel* windowShortcut_ = nullptr;
    PlainButton* alternate_ = nullptr;
    QLabel* alternateTitle_ = nullptr;
    QLabel* hint_ = nullptr;
};

}  // namespace tarvo::menu
