#pragma once

#include "menu/shell/Router.h"
#include "menu/ui/AppListItemView.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;

namespace tarvo::menu {

class SquarePlainButton;
class StretchPlainButton;
class UploadListModel;

// Makes the strip of an edition's recent uploads for the menu: the edition, the upload list it
// shows and `done`, which closes the popover.
using RecentUploadsStripFactory =
    std::function<QWidget*(bool isPloxa, UploadListModel& uploads, std::function<void()> done)>;

// The popover's main screen: a section for the personal edition and one for the team edition,
// each with a header, the rows of its capture applications, its recent uploads and a link to its
// captures page; then, while image uploads have failed, a row that retries them. Which sections,
// rows and gear button show follows the applications installed, checked afresh at each refresh.
// A new one is made each time the popover shows the main menu, so every submenu starts closed.
// Main thread only.
class MenuView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMargin = 14;  // points on the top, leading and trailing edges
    // Points below the last row: a link's own padding plus this, or the failed-uploads row, clear
    // the popover's edge by about as much as the rows are apart.
    static constexpr int kBottomMargin = 6;
    static constexpr int kSpacing = 6;          // points between the sections
    static constexpr int kSectionSpacing = 5;   // points between a section's parts
    static constexpr int kHeaderIconSide = 26;  // points
    static constexpr int kHeaderHeight = 26;    // points: the team header's frame
    static constexpr int kTeamHeaderSpacing = 6;
    static constexpr int kStripTopPadding = 7;   // points above a recent-uploads strip
    static constexpr int kFailedRowPadding = 8;  // points on the failed-uploads row's sides

    struct Context {
        Router* router = nullptr;
        ContainerPanel* panel = nullptr;
        UploadListModel* uploads = nullptr;
        ModifierKeyMonitor* modifierMonitor = nullptr;
        SettingsModel* settings = nullptr;
        Analytics* analytics = nullptr;
        RecentUploadsStripFactory recentUploads;
        // The settings screen the gear shows.
        std::function<RootView()> settingsScreen;
        MenuServices services;
    };

    explicit MenuView(Context context, QWidget* parent = nullptr);

    // The gear: the settings screen in the popover.
    void openSettings();
    // A "view all captures" link: the page in the browser (whether or not it opened), then the
    // popover closes.
    void openCapturesPage(const QUrl& url);
    // Retry: the failed uploads go out again, then the event is logged.
    void retryButtonAction();
    // Closes the popover (the rows' and the strips' `done`).
    void close();

    // Re-reads the installed applications and the upload list.
    void refresh();

    AppListSubmenuState& submenuState() const { return *submenuState_; }

    // The parts, for tests and screenshots.
    QWidget* personalSection() const { return personalSection_; }
    QWidget* teamSection() const { return teamSection_; }
    SquarePlainButton* personalGear() const { return personalGear_; }
    SquarePlainButton* teamGear() const { return teamGear_; }
    AppListItemView* personalStillRow() const { return personalStill_; }
    AppListItemView* personalVideoRow() const { return personalVideo_; }
    AppListItemView* teamStillRow() const { return teamStill_; }
    AppListItemView* teamVideoRow() const { return teamVideo_; }
    StretchPlainButton* personalCapturesLink() const { return personalCaptures_; }
    StretchPlainButton* teamCapturesLink() const { return teamCaptures_; }
    QWidget* failedUploadsRow() const { return failedRow_; }
    SquarePlainButton* retryButton() const { return retry_; }

protected:
    bool event(QEvent* event) override;

private:
    QWidget* makeSection(bool isPloxa);
    void reportSize();

    Context context_;
    AppListSubmenuState* submenuState_;  // a child, made before the rows that watch it
    QWidget* personalSection_ = nullptr;
    QWidget* teamSection_ = nullptr;
    SquarePlainButton* personalGear_ = nullptr;
    SquarePlainButton* teamGear_ = nullptr;
    AppListItemView* personalStill_ = nullptr;
    AppListItemView* personalVideo_ = nullptr;
    AppListItemView* teamStill_ = nullptr;
    AppListItemView* teamVideo_ = nullptr;
    StretchPlainButton* personalCaptures_ = nullptr;
    StretchPlainButton* teamCaptures_ = nullptr;
    QWidget* failedRow_ = nullptr;
    SquarePlainButton* retry_ = nullptr;
    QSize reportedSize_;
};

}  // namespace tarvo::menu
