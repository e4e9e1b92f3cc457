#pragma once

#include "menu/apps/TApp.h"
#include "menu/shell/DropToUpload.h"
#include "menu/shell/Router.h"

#include <QUrl>

#include <functional>
#include <vector>

namespace tarvo::menu {

// The root views the status item shows on its own account; the popover's screens make the rest
// themselves (Router::showInPopover).
class PopoverViews {
public:
    virtual ~PopoverViews() = default;
    // The main menu, which navigates and fits itself through the controller.
    virtual RootView mainMenu(Router& router, ContainerPanel& panel) = 0;
    // The card of an "uploaded" report of the file at `filePath`; `dismiss` closes it.
    virtual RootView uploadCompleted(const QUrl& url, const QString& filePath, const TApp& app,
                                     std::function<void()> dismiss) = 0;
    // The card of an "upload-failed" report.
    virtual RootView error(const TrError& error, const TApp& app) = 0;
    // The card that asks the user to finish signing up.
    virtual RootView signUpReminder() = 0;
    // Asks which edition of the still-capture application uploads the files.
    virtual RootView uploadSelection(Router& router, const std::vector<FileToUpload>& files) = 0;
    // Asks whether the files are uploaded at all; `answered` hears the answer once.
    virtual RootView uploadConfirmation(Router& router, const std::vector<FileToUpload>& files,
                                        std::function<void(UploadConfirmation answer)> answered) = 0;
    // Tells that files handed over were not uploaded, and why.
    virtual RootView notUploaded(NotUploadedReason reason, const std::vector<FileToUpload>& files) = 0;
};

}  // namespace tarvo::menu
