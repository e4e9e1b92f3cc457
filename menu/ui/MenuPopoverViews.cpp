/*
 * Turns requests for popover content into RootView values: a kind paired with a function that
 * builds the widget later, when it is handed a modifier key monitor. Nothing is built in these
 * methods themselves. The functions carry copies of the parts and arguments they need, while the
 * router and panel are held by reference and must outlive them.
 */
#include "menu/ui/MenuPopoverViews.h"

#include "menu/ui/AlertCards.h"
#include "menu/ui/OpenInBrowserView.h"
#include "menu/ui/UploadConfirmationView.h"
#include "menu/ui/UploadSelectionView.h"
#include "platform/core/Localization.h"

namespace tarvo::menu {

RootView MenuPopoverViews::mainMenu(Router& router, ContainerPanel& panel) {
    // The parts are copied into the function, so it does not need this object later; the models
    // inside are plain pointers and must still exist when the view is built. Only this view takes
    // the monitor; the other functions ignore it.
    return {RootView::Kind::mainMenu, [parts = parts_, &router, &panel](ModifierKeyMonitor& monitor) {
                return new MenuView({.router = &router,
                                     .panel = &panel,
                                     .uploads = parts.uploads,
                                     .modifierMonitor = &monitor,
                                     .settings = parts.settings,
                                     .analytics = parts.analytics,
                                     .recentUploads = parts.recentUploads,
                                     .settingsScreen = parts.settingsScreen,
                                     .services = parts.services});
            }};
}

RootView MenuPopoverViews::uploadCompleted(const QUrl& url, const QString& filePath, const TApp& app,
                                           std::function<void()> dismiss) {
    // The function is not mutable, so it hands the card a copy of dismiss and keeps its own:
    // running it a second time gives a card that can still be dismissed.
    return {RootView::Kind::uploadCompleted,
            [parts = parts_, url, filePath, app, dismiss = std::move(dismiss)](ModifierKeyMonitor&) {
                return new OpenInBrowserView({.app = app,
                                              .url = url,
                                              .filePath = filePath,
                                              .dismiss = dismiss,
                                              .uploads = parts.uploads,
                                              .services = parts.recentUploadServices,
                                              .timing = {}});
            }};
}

RootView MenuPopoverViews::error(const TrError& error, const TApp& app) {
    // Captures just the folder opener, not the whole set of parts, as the card uses nothing else
    // from it.
    return {RootView::Kind::error, [error, app, openFolder = parts_.services.openFolder](ModifierKeyMonitor&) {
                return new ErrorAlertView(error, app, openFolder);
            }};
}

RootView MenuPopoverViews::signUpReminder() {
    return {RootView::Kind::signUpReminder, [parts = parts_](ModifierKeyMonitor&) {
                return new SignUpReminderView({.openURL = parts.services.openURL, .analytics = parts.analytics});
            }};
}

RootView MenuPopoverViews::uploadSelection(Router& router, const std::vector<FileToUpload>& files) {
    // The files are captured by value because the caller's vector may be gone by the time the view
    // is built; the router is a reference and must still be there.
    return {RootView::Kind::uploadSelection, [parts = parts_, &router, files](ModifierKeyMonitor&) {
                return new UploadSelectionView(router, files, parts.openUpload);
            }};
}

RootView MenuPopoverViews::uploadConfirmation(Router& router, const std::vector<FileToUpload>& files,
                                              std::function<void(UploadConfirmation answer)> answered) {
    // The answer callback is moved in once, then copied into the view on each run, as with dismiss
    // in uploadCompleted.
    return {RootView::Kind::uploadConfirmation, [&router, files, answered = std::move(answered)](ModifierKeyMonitor&) {
                return new UploadConfirmationView({.router = &router, .files = files, .answered = answered});
            }};
}

RootView MenuPopoverViews::notUploaded(NotUploadedReason reason, const std::vector<FileToUpload>& files) {
    return {RootView::Kind::notUploaded,
            [reason, files](ModifierKeyMonitor&) { return new NotUploadedView(reason, files); }};
}

}  // namespace tarvo::menu
