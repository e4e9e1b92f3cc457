#pragma once

// Doubles for the application delegate's tests: factories that note, in one list, when each
// member is made and what is done with it.

#include "StatusItemFakes.h"
#include "menu/shell/AppDelegate.h"
#include "menu/shell/StatusMenuController.h"
#include "menu/ui/OnboardingWindows.h"
#include "menu/ui/PopoverPresentation.h"
#include "menu/uploads/UploadListModel.h"
#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"

#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace tarvo::test {

class NotingLaunchHelper : public menu::LaunchAtLogin {
public:
    bool shouldLaunchAtLogin() const override { return false; }
    void applyLaunchAtLogin(bool) override {}
};

struct DelegateLog {
    NotingLaunchHelper launchHelper;
    QStringList steps;
    // Events as logged: name, and whether parameters came with it.
    std::vector<std::pair<QString, bool>> events;
    std::function<void()> reminderAction;
    std::vector<std::pair<QStringList, plat::PeerIdentity>> menuUrls;
    std::vector<std::pair<QStringList, plat::PeerIdentity>> files;
    int onboardingWindowsShown = 0;
    int terminations = 0;
    FakeStatusItem* tray = nullptr;
    menu::StatusMenuController* controller = nullptr;
};

class NotingReminder : public menu::SignUpReminderModel {
public:
    explicit NotingReminder(std::shared_ptr<DelegateLog> log) : log_(std::move(log)) {}
    void setReminder(std::function<void()> action) override {
        log_->steps.append(QStringLiteral("setReminder"));
        log_->reminderAction = std::move(action);
    }

private:
    std::shared_ptr<DelegateLog> log_;
};
// The program's onboarding windows (the help link opens nothing), noting each first-run window.
class NotingOnboarding : public menu::OnboardingWindows {
public:
    explicit NotingOnboarding(std::shared_ptr<DelegateLog> log)
        : menu::OnboardingWindows([](const QUrl&) { return true; }), log_(std::move(log)) {}
    menu::OnboardingWindow* showOnboarding(Closing closing) override {
        log_->steps.append(QStringLiteral("showOnboarding"));
        ++log_->onboardingWindowsShown;
        return menu::OnboardingWindows::showOnboarding(closing);
    }

private:
    std::shared_ptr<DelegateLog> log_;
};
class NotingUploadCount : public menu::UploadCountModel {
public:
    std::int64_t count() const override { return count_; }
    void increment() override { ++count_; }

private:
    std::int64_t count_ = 0;
};
class NotingFirstWeek : public menu::FirstWeekReminderModel {
public:
    void saveLastCaptureDate() override {}
};
class NotingAnalytics : public menu::Analytics {
public:
    explicit NotingAnalytics(std::shared_ptr<DelegateLog> log) : log_(std::move(log)) {}
    void configure() override { log_->steps.append(QStringLiteral("configureAnalytics")); }
    void logEvent(const QString& name, const std::optional<QVariantMap>& parameters) override {
        log_->events.emplace_back(name, parameters.has_value());
    }

private:
    std::shared_ptr<DelegateLog> log_;
};
class NotingUrlHandler : public menu::MenuUrlHandler {
public:
    explicit NotingUrlHandler(std::shared_ptr<DelegateLog> log) : log_(std::move(log)) {}
    void openURLs(const QStringList& urls, const plat::PeerIdentity& sender) override {
        log_->menuUrls.emplace_back(urls, sender);
    }

private:
    std::shared_ptr<DelegateLog> log_;
};
class NotingFilesHandler : public menu::OpenedFilesHandler {
public:
    explicit NotingFilesHandler(std::shared_ptr<DelegateLog> log) : log_(std::move(log)) {}
    void openFiles(const QStringList& fileUrls, const plat::PeerIdentity& sender) override {
        log_->steps.append(QStringLiteral("openFiles"));
        log_->files.emplace_back(fileUrls, sender);
    }

private:
    std::shared_ptr<DelegateLog> log_;
};

// Dependencies whose every factory notes its step; the status item is a FakeStatusItem and the
// onboarding windows are the program's.
inline menu::AppDelegate::Dependencies notingDependencies(const std::shared_ptr<DelegateLog>& log,
                                                          menu::UploadListModel& uploads) {
    menu::AppDelegate::Dependencies dependencies;
    auto& make = dependencies.factories;
    const auto note = [log](const char* step) { log->steps.append(QString::fromLatin1(step)); };
    make.launchHelper = [note, log]() -> menu::LaunchAtLogin& {
        note("launchHelper");
        return log->launchHelper;
    };
    make.settingsModel = [note](menu::LaunchAtLogin&) { note("settingsModel"); };
    make.hotKeyModel = [note] {
        note("hotKeyModel");
        // No application is installed, so no shortcut is listed or registered.
        return std::make_unique<menu::HotKeyModel>(
            menu::HotKeyModel::Dependencies{plat::Defaults::standard(build::text(build::kMenuBundleId)),
                                            [](const QUrl&) { return false; },
                                            nullptr,
                                            {}});
    };
    make.uploadListModel = [note, &uploads]() -> menu::UploadListModel& {
        note("uploadListModel");
        return uploads;
    };
    make.signUpReminderModel = [note, log] {
        note("signUpReminderModel");
        return std::make_unique<NotingReminder>(log);
    };
    make.uploadCountModel = [note] {
        note("uploadCountModel");
        return std::make_unique<NotingUploadCount>();
    };
    make.firstWeekReminderModel = [note] {
        note("firstWeekReminderModel");
        return std::make_unique<NotingFirstWeek>();
    };
    make.urlHandler = [note, log](menu::AppDelegate&) {
        note("urlHandler");
        return std::make_unique<NotingUrlHandler>(log);
    };
    make.openedFilesHandler = [note, log](menu::AppDelegate&) {
        note("openedFilesHandler");
        return std::make_unique<NotingFilesHandler>(log);
    };
    make.statusMenuController = [note, log](menu::AppDelegate& delegate) {
        note("statusMenuController");
        auto item = std::make_unique<FakeStatusItem>();
        log->tray = item.get();
        menu::StatusMenuController::Dependencies controller;
        controller.statusItem = std::move(item);
        controller.presenter = std::make_unique<menu::PopoverPresentation>([] { return false; });
        controller.views = std::make_unique<LabelViews>(std::make_shared<LabelViews::Calls>());
        controller.uploads = &delegate.uploadListModel();
        controller.icons = distinctIcons();
        auto made = std::make_unique<menu::StatusMenuController>(std::move(controller));
        log->controller = made.get();
        return made;
    };
    dependencies.analytics = std::make_shared<NotingAnalytics>(log);
    dependencies.onboardingWindows = std::make_unique<NotingOnboarding>(log);
    dependencies.terminate = [log] { ++log->terminations; };
    return dependencies;
}

}  // namespace tarvo::test
