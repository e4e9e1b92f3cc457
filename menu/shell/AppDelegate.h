#pragma once

#include "menu/shell/Analytics.h"
#include "menu/shell/AppModels.h"
#include "menu/shell/InboundHandlers.h"
#include "menu/shell/LaunchAtLogin.h"
#include "menu/shell/OnboardingHost.h"
#include "menu/shell/PlainWindows.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace plat {
class ApplicationService;
}

namespace tarvo::menu {

class StatusMenuController;
class UploadListModel;

// The start and the end of Tarvo Menu. Its constructor brings the process-wide models to life in
// a fixed order (the login item first, since the settings model reads its state); when launching
// has finished it builds the status item, configures analytics, shows the onboarding on the first
// launch and arms the sign-up reminder. It hands each URL that reaches the program to the URL
// handler and each file to the upload road, and decides whether a request to quit is honoured:
// the quit key only closes the plain windows; a Quit control, SIGTERM and the end of the session
// end the program. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // The desktop entry's action that opens the menu.
    static constexpr auto kOpenMenuAction = "open-menu";

    // What makes each member, in the order the constructor calls them.
    struct Factories {
        // The process's one login item (LaunchHelper::shared() in the program); the first run
        // registers it as it is made.
        std::function<LaunchAtLogin&()> launchHelper;
        // Makes the process's settings model (SettingsModel::installShared), which reads the
        // login item's state.
        std::function<void(LaunchAtLogin&)> settingsModel;
        std::function<std::unique_ptr<HotKeyModel>()> hotKeyModel;
        std::function<UploadListModel&()> uploadListModel;
        std::function<std::unique_ptr<SignUpReminderModel>()> signUpReminderModel;
        std::function<std::unique_ptr<UploadCountModel>()> uploadCountModel;
        std::function<std::unique_ptr<FirstWeekReminderModel>()> firstWeekReminderModel;
        // Made after the models, which they use through the delegate.
        std::function<std::unique_ptr<MenuUrlHandler>(AppDelegate&)> urlHandler;
        std::function<std::unique_ptr<OpenedFilesHandler>(AppDelegate&)> openedFilesHandler;
        // Made when launching has finished.
        std::function<std::unique_ptr<StatusMenuController>(AppDelegate&)> statusMenuController;
    };

    struct Dependencies {
        Factories factories;
        std::shared_ptr<Analytics> analytics;
        // The onboarding and hint windows (OnboardingWindows in the program); none is open yet.
        std::unique_ptr<OnboardingHost> onboardingWindows;
        // Ends the program through its event loop (QCoreApplication::quit in the program).
        std::function<void()> terminate;
    };

    // Who asks the program to quit.
    enum class QuitRequest {
        quitKey,  // Ctrl+Q in any of the program's windows
        control,  // a control that means it, such as the settings screen's Quit
    };
    enum class QuitAnswer { terminateNow, cancel };

    explicit AppDelegate(Dependencies dependencies, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Takes requests from the program's application service: URLs and files, activation and the
    // desktop entry's action, and the moment launching has finished.
    void attach(plat::ApplicationService& service);

    void applicationDidFinishLaunching();
    // The program is about to end (a Quit control, SIGTERM, the end of the session).
    void applicationWillTerminate();
    // URLs of Tarvo Menu's scheme to the URL handler, file URLs to the upload road. Files that come
    // before launching has finished (those a start with files brings) wait for the status item,
    // which asks the user about them.
    void openURLs(const QStringList& urls, const plat::PeerIdentity& sender);
    // Brings the main menu forward (activation, the desktop entry's action).
    void activate();

    QuitAnswer applicationShouldTerminate(QuitRequest request);
    // Asks to quit; the program ends when the answer is terminateNow.
    void requestQuit(QuitRequest request);

    // The sign-up reminder's action: its card in place of the popover held, and the event.
    void showSignUpReminder();

    StatusMenuController* statusMenuController() const { return statusMenuController_.get(); }
    // The onboarding or hint window open now, shown and closed through here (the first launch,
    // and the URL handler's "onboarding" and "close-onboarding" requests).
    OnboardingHost& onboardingWindows() const { return *onboardingWindows_; }
    LaunchAtLogin& launchHelper() const { return *launchHelper_; }
    UploadListModel& uploadListModel() const { return *uploadListModel_; }
    UploadCountModel& uploadCountModel() const { return *uploadCountModel_; }
    FirstWeekReminderModel& firstWeekReminderModel() const { return *firstWeekReminderModel_; }
    Analytics& analytics() const { return *analytics_; }

private:
    void showFirstRunOnboardingIfDue();

    std::shared_ptr<Analytics> analytics_;
    std::function<void()> terminate_;
    std::function<std::unique_ptr<StatusMenuController>(AppDelegate&)> makeStatusMenuController_;

    // In the order they come to life; they go in the reverse order.
    std::unique_ptr<OnboardingHost> onboardingWindows_;
    LaunchAtLogin* launchHelper_ = nullptr;
    std::unique_ptr<HotKeyModel> hotKeyModel_;
    UploadListModel* uploadListModel_ = nullptr;
    std::unique_ptr<SignUpReminderModel> signUpReminderModel_;
    std::unique_ptr<UploadCountModel> uploadCountModel_;
    std::unique_ptr<FirstWeekReminderModel> firstWeekReminderModel_;
    std::unique_ptr<MenuUrlHandler> urlHandler_;
    std::unique_ptr<OpenedFilesHandler> openedFilesHandler_;
    std::unique_ptr<StatusMenuController> statusMenuController_;
    // File URLs and their sender that came before the status item.
    std::vector<std::pair<QStringList, plat::PeerIdentity>> filesBeforeLaunch_;
    // The quit key, in whichever of the program's windows has the keyboard.
    QuitKeyFilter quitKeys_{[this] { requestQuit(QuitRequest::quitKey); }};
};

}  // namespace tarvo::menu
