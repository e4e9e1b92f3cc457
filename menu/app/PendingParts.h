#pragma once

// Stand-ins for the parts of Tarvo Menu that are not built into the program yet. Each does
// nothing (or logs what it was handed), so the program runs in the tray with what exists.

#include "menu/shell/Analytics.h"
#include "menu/shell/AppModels.h"
#include "menu/shell/InboundHandlers.h"

#include <functional>

namespace tarvo::menu {

// The reminder is never armed.
class PendingSignUpReminderModel final : public SignUpReminderModel {
public:
    void setReminder(std::function<void()> action) override;
};

class PendingUploadCountModel final : public UploadCountModel {};

class PendingFirstWeekReminderModel final : public FirstWeekReminderModel {
public:
    void saveLastCaptureDate() override {}
};

// Events go nowhere.
class PendingAnalytics final : public Analytics {
public:
    void configure() override {}
    void logEvent(const QString& name, const std::optional<QVariantMap>& parameters) override;
};

// Logs each URL by its scheme and host (never its query, which may carry a token) and its sender.
class PendingMenuUrlHandler final : public MenuUrlHandler {
public:
    void openURLs(const QStringList& urls, const plat::PeerIdentity& sender) override;
};

// Logs the files handed over for upload (their names at debug level only).
class PendingOpenedFilesHandler final : public OpenedFilesHandler {
public:
    void openFiles(const QStringList& fileUrls, const plat::PeerIdentity& sender) override;
};

}  // namespace tarvo::menu
