#pragma once

#include "menu/shell/AppModels.h"
#include "platform/core/Defaults.h"
#include "platform/core/Logger.h"

#include <QLatin1StringView>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

namespace tarvo::menu {

// Tarvo Menu's own defaults (not the shared suite) that the account's reminders keep.
namespace reminder_key {
// Real, seconds since 1970: when the reminder was first armed; 0 or missing: not yet.
inline constexpr QLatin1StringView installDate{"installDate"};
// Integer: completed uploads; missing reads as 0.
inline constexpr QLatin1StringView uploadCount{"uploadCount"};
// Integer, whole seconds since 1970: when the reminder was last shown. Stored only.
inline constexpr QLatin1StringView signUpReminderShowedDate{"signUpReminderShowedDate"};
// Real, seconds since 1970: the last completed upload. Stored only.
inline constexpr QLatin1StringView lastCaptureDate{"lastCaptureDate"};
}  // namespace reminder_key

// The wall clock, replaceable in tests (the reminder counts days since installation).
using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The count of completed uploads, under "uploadCount".
class UploadCountModelImpl final : public UploadCountModel {
public:
    explicit UploadCountModelImpl(plat::Defaults defaults);

    std::int64_t count() const override;
    // A locked read-modify-write; the count stops at the largest integer.
    void increment() override;

    // The count as stored in these defaults: what the reminder's check reads, from any thread.
    static std::int64_t countIn(const plat::Defaults& defaults);

private:
    plat::Defaults defaults_;
};

// Notes the time of the last completed upload, under "lastCaptureDate".
class FirstWeekReminderModelImpl final : public FirstWeekReminderModel {
public:
    FirstWeekReminderModelImpl(plat::Defaults defaults, WallClock now);
    void saveLastCaptureDate() override;

private:
    plat::Defaults defaults_;
    WallClock now_;
    plat::Logger logger_;
};

// The reminder to finish signing up. Armed once per launch; when installation lies more than 14
// days back it waits a minute, then checks in the background, in this order, that the still-
// capture application is installed, that at least five uploads were made, and that the service
// knows the account as not signed up. Only then does it run its action on the main thread and note
// when. Each check ends in "removeReminder" with its reason in the log. Nothing stops it for good:
// while the conditions hold it shows at every launch.
//
// Main thread only. The timer and the check hold the model weakly; destroying the model stops a
// running check (its request is cancelled) and waits for it.
class SignUpReminderModelImpl final : public QObject, public SignUpReminderModel {
    Q_OBJECT
public:
    // 14 days after installation the reminder becomes due.
    static constexpr std::chrono::seconds kDeadline{1'209'600};
    // A minute after launch, so that the check does not compete with the program's start.
    static constexpr std::chrono::milliseconds kReminderDelay{std::chrono::seconds(60)};
    // Fewer completed uploads than this: the user has not used the product enough to be asked.
    static constexpr std::int64_t kMinimumUploadCount = 5;

    struct Environment {
        plat::Defaults defaults;
        WallClock now;
        std::chrono::milliseconds reminderDelay = kReminderDelay;
        // The three questions of the check, asked on the check's own thread, in order.
        std::function<bool()> isStillCaptureInstalled;
        std::function<std::int64_t()> uploadCount;
        // Blocks for a network request; a stop request ends it (none).
        std::function<std::optional<bool>(std::stop_token)> isSignedUp;
    };

    // The program's: the system clock, the personal still-capture application's scheme, the
    // counter in these defaults (Tarvo Menu's own) and the service's web host.
    static Environment productEnvironment(plat::Defaults defaults);

    explicit SignUpReminderModelImpl(Environment environment, QObject* parent = nullptr);
    ~SignUpReminderModelImpl() override;

    void setReminder(std::function<void()> action) override;
    // When the reminder was first armed; stores the current time when there is none yet.
    std::chrono::system_clock::time_point installDate();
    void removeReminder(const QString& message);

    // Whether the one-shot timer is set (armed, or its check running).
    bool isArmed() const { return timer_ != nullptr; }

signals:
    // The check ended (in every case, after removeReminder).
    void checkFinished();

private:
    enum class Outcome { stillCaptureMissing, fewUploads, signedUpUnknown, signedUp, notSignedUp };
    static Outcome check(const Environment& environment, std::stop_token stop);
    void startCheck();
    void finishCheck(Outcome outcome);

    Environment environment_;
    plat::Logger logger_;
    std::function<void()> action_;
    std::unique_ptr<QTimer> timer_;
    bool checkRunning_ = false;
    // The check's thread; last, so that it is stopped and joined before anything it reports to goes.
    std::jthread check_;
};

}  // namespace tarvo::menu
