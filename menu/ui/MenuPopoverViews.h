#pragma once

#include "menu/apps/TApp.h"
#include "menu/shell/PopoverViews.h"
#include "menu/ui/MenuView.h"
#include "menu/ui/RecentMenuItem.h"
#include "menu/ui/UploadSelectionView.h"

#include <functional>

namespace tarvo::menu {

// The program's popover views: the main menu (a new MenuView each time it shows), the
// upload-completed and error cards of the reports, the sign-up reminder's card, the card that asks
// before opened files are uploaded, the one that says they were not, and the choice of the edition
// that uploads files handed to Tarvo Menu.
class MenuPopoverViews final : public PopoverViews {
public:
    struct Parts {
        UploadListModel* uploads = nullptr;
        SettingsModel* settings = nullptr;
        Analytics* analytics = nullptr;
        RecentUploadsStripFactory recentUploads;
        // Hands a file to a still-capture application for upload (TApp::openUpload).
        UploadSelectionView::UploadOpener openUpload;
        // What the upload-completed card's actions reach.
        RecentUploadServices recentUploadServices;
        // The screen the menu's gear shows.
        std::function<RootView()> settingsScreen;
        MenuServices services;
    };

    explicit MenuPopoverViews(Parts parts) : parts_(std::move(parts)) {}

    RootView mainMenu(Router& router, ContainerPanel& panel) override;
    RootView uploadCompleted(const QUrl& url, const QString& filePath, const TApp& app,
                             std::function<void()> dismiss) override;
    RootView error(const TrError& error, const TApp& app) override;
    RootView signUpReminder() override;
    RootView uploadSelection(Router& router, const std::vector<FileToUpload>& files) override;
    RootView uploadConfirmation(Router& router, const std::vector<FileToUpload>& files,
                                std::function<void(UploadConfirmation answer)> answered) override;
    RootView notUploaded(NotUploadedReason reason, const std::vector<FileToUpload>& files) override;

private:
    Parts parts_;
};

}  // namespace tarvo::menu
