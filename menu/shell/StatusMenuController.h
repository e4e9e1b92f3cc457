#pragma once

#include "menu/apps/TApp.h"
#include "menu/shell/PopoverPresenter.h"
#include "menu/shell/PopoverViews.h"
#include "menu/shell/Router.h"

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace plat::ui {
class StatusItem;
}

namespace tarvo::menu {

class UploadListModel;

// The status item's pictures: the product's icon, and the frames of the spinner that replaces it
// while uploads run.
struct StatusIcons {
    QIcon menuIcon;
    std::vector<QIcon> spinnerFrames;
};

// Tarvo Menu's item in the tray and the one popover that hangs from it. A click on the item
// toggles the main menu; the popover's views navigate, close and fit it through the Router and
// ContainerPanel roles; the upload reports show cards that close by themselves. While uploads run
// a spinner replaces the item's icon. Without a tray host the main menu opens as a normal window
// instead, at start and whenever the program is activated. Main thread only.
class StatusMenuController : public QObject, public Router, public ContainerPanel {
    Q_OBJECT
public:
    struct Timing {
        // A card that came up by itself closes after this long unless the pointer is on it then:
        // time to read it and to reach for its buttons.
        std::chrono::milliseconds cardLifetime{3000};
        // One step of the spinner: twelve steps make a turn in about a second, as spinners turn.
        std::chrono::milliseconds spinnerStep{83};
        // How long a tray host may still come up after the program before the menu opens as a
        // window: a panel started in the same login comes up within a second or two.
        std::chrono::milliseconds trayHostGrace{3000};
        // How often the tray host is looked for meanwhile: one round trip to the X server.
        std::chrono::milliseconds trayHostPoll{100};
    };

    struct Dependencies {
        std::unique_ptr<plat::ui::StatusItem> statusItem;
        std::unique_ptr<PopoverPresenter> presenter;
        std::unique_ptr<PopoverViews> views;
        UploadListModel* uploads = nullptr;  // its isUploading drives the spinner
        StatusIcons icons;
        // Files dropped on a popover go here (tray icons take no drops); none: popovers take none.
        std::function<bool(const QList<QUrl>& urls)> filesDropped;
        // Where the pointer is (Qt global coordinates).
        std::function<QPoint()> pointerPosition;
        Timing timing;
    };

    explicit StatusMenuController(Dependencies dependencies, QObject* parent = nullptr);
    ~StatusMenuController() override;

    // The item's click: closes the popover that is shown, else opens the main menu.
    void toggleMenu();
    void showMainMenu();
    // Asked to come forward (the desktop entry's action, a second start): the main menu, kept
    // when it is already shown.
    void activate();

    // Router
    void showInPopover(const RootView& view) override;
    void closePopover() override;
    // ContainerPanel
    void resizePopoverAsync() override;
    void resizePopover();

    // Cards that come up by themselves in place of the popover held: each closes after the card
    // lifetime unless the pointer is on it then. Only the card it was armed for: a popover that
    // replaced it meanwhile stays.
    // The upload-completed card acts on the reported file's recent record.
    void showUploadCompleted(const QUrl& url, const QString& filePath, const TApp& app);
    // The error card; `recordingFolder` names where a failed video stays (empty for a still).
    void showError(const QString& message, qint64 code, const TApp& app, const QString& recordingFolder = QString(),
                   const QStringList& keptFiles = {});
    // The card that says files handed over were not uploaded, and why.
    void showNotUploaded(NotUploadedReason reason, const std::vector<FileToUpload>& files);
    // The sign-up reminder's card, in place of the popover held; it stays until it is closed.
    void showSignUpReminder();
    // Asks in the popover which edition of the still-capture application uploads the files.
    void showUploadSelection(const std::vector<FileToUpload>& files);
    // Asks in the popover, which the user may answer with the keyboard, whether the files are
    // uploaded; `answered` hears the answer once.
    void showUploadConfirmation(const std::vector<FileToUpload>& files,
                                std::function<void(UploadConfirmation answer)> answered);

    void setUploading(bool uploading);
    bool isMouseInsidePopover() const;

    // The popover held (shown, or closed by the user and not yet dropped); nullptr when none.
    PopoverWrapper* popover() const { return popover_; }
    RootView::Kind popoverKind() const { return popoverKind_; }
    plat::ui::StatusItem& statusItem() const { return *statusItem_; }
    // Whether the main menu opens as a window (no tray host was found) rather than under the item.
    bool opensMenuAsWindow() const;

private:
    void present(const RootView& view, PopoverOpening opening);
    void replaceAndShow(const RootView& view, PopoverOpening opening);
    void dropPopover();
    void showCard(const RootView& card);
    void showSpinnerStep();
    void lookForTrayHost();

    std::unique_ptr<plat::ui::StatusItem> statusItem_;
    std::unique_ptr<PopoverPresenter> presenter_;
    std::unique_ptr<PopoverViews> views_;
    StatusIcons icons_;
    std::function<QPoint()> pointerPosition_;
    std::function<bool(const QList<QUrl>& urls)> filesDropped_;
    Timing timing_;

    QPointer<PopoverWrapper> popover_;
    RootView::Kind popoverKind_ = RootView::Kind::mainMenu;
    QTimer spinner_;
    std::size_t spinnerFrame_ = 0;
    QTimer trayHostWatch_;
    std::chrono::steady_clock::time_point trayHostDeadline_;
    bool noTrayHost_ = false;
};

}  // namespace tarvo::menu
