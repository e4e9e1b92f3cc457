#include "menu/ui/MenuPopoverViews.h"

#include "menu/ui/PendingViews.h"
#include "platform/core/Localization.h"

namespace tarvo::menu {

RootView MenuPopoverViews::mainMenu(Router& router, ContainerPanel& panel) {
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

RootView MenuPopoverViews::uploadCompleted(const QUrl& url, const TApp&, std::function<void()>) {
    const QString link = url.toString();
    return {RootView::Kind::uploadCompleted, [link](ModifierKeyMonitor&) {
                return new PendingCardView(plat::L(QStringLiteral("upload-completed")), link);
            }};
}

RootView MenuPopoverViews::error(const TrError& error, const TApp&) {
    const QString message = error.message;
    return {RootView::Kind::error, [message](ModifierKeyMonitor&) {
                return new PendingCardView(plat::L(QStringLiteral("error-has-occured")), message);
            }};
}

RootView MenuPopoverViews::signUpReminder() {
    return {RootView::Kind::signUpReminder, [](ModifierKeyMonitor&) {
                return new PendingCardView(plat::L(QStringLiteral("finish-setting-up")),
                                           plat::L(QStringLiteral("please-sign-up")));
            }};
}

}  // namespace tarvo::menu
