/*
 * Records completed uploads in the defaults and decides whether the sign-up reminder is shown.
 * Arming starts a one-shot timer on the main thread; its timeout starts a check on a separate
 * thread, and the outcome returns through a queued call that runs the action if due, notes the
 * time and drops the timer. The thread works on its own copy of the environment and uses the model
 * only to post its outcome, so the model's fields stay on the main thread. The upload counter and
 * the check meet only in the defaults.
 */
#include "menu/shell/ReminderModels.h"

#include "menu/apps/AppInfo.h"
#include "menu/apps/Apps.h"
#include "menu/shell/CheckSignedUpHelper.h"
#include "platform/core/DefaultsUpdate.h"
#include "shared/TarvoAppDestination.h"

#include <QDateTime>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace tarvo::menu {
namespace {

double secondsSince1970(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// The cast must be explicit because a floating duration does not convert to an integer one by
// itself; whatever is finer than the clock's tick is dropped.
std::chrono::system_clock::time_point fromSecondsSince1970(double seconds) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
}

// An integer that fits 64 signed bits; anything else (missing, a text, a real, a larger number)
// counts as no uploads.
std::int64_t storedCount(const std::optional<plat::Json>& stored) {
    if (!stored || !stored->is_number_integer()) return 0;
    // The JSON library counts unsigned numbers as integers too, so this test has to come before
    // the signed read: 9223372036854775808 would turn negative there, and here gives 0.
    if (stored->is_number_unsigned() &&
        stored->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return 0;
    }
    return stored->get<std::int64_t>();
}

}  // namespace

UploadCountModelImpl::UploadCountModelImpl(plat::Defaults defaults) : defaults_(std::move(defaults)) {}

std::int64_t UploadCountModelImpl::count() const { return countIn(defaults_); }

std::int64_t UploadCountModelImpl::countIn(const plat::Defaults& defaults) {
    return storedCount(defaults.value(reminder_key::uploadCount));
}

void UploadCountModelImpl::increment() {
    defaults_.update(reminder_key::uploadCount, [](const std::optional<plat::Json>& current) {
        const std::int64_t count = storedCount(current);
        // A damaged value was read as 0, so the next upload stores 1. At the maximum the count is
        // written back unchanged, since adding one would overflow a signed integer.
        return plat::Json(count == std::numeric_limits<std::int64_t>::max() ? count : count + 1);
    });
}

FirstWeekReminderModelImpl::FirstWeekReminderModelImpl(plat::Defaults defaults, WallClock now)
    : defaults_(std::move(defaults)),
      now_(std::move(now)),
      logger_(plat::Logger::forCategory(QStringLiteral("FirstWeekReminderModel"))) {}

void FirstWeekReminderModelImpl::saveLastCaptureDate() {
    const double seconds = secondsSince1970(now_());
    defaults_.setDouble(reminder_key::lastCaptureDate, seconds);
    // Rounds down to whole milliseconds, before 1970 too, where a plain cast would round towards
    // zero: -0.0005 s becomes -1 ms, not 0. The text is made in UTC, which is what its fixed
    // "+0000" relies on.
    const QString date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(seconds * 1000)), Qt::UTC)
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
    logger_.debug(QStringLiteral("Last capture date saved: %1 (%2)").arg(seconds, 0, 'f', 6).arg(date));
}

// The scheme and the defaults are captured by value, so the questions still have them when they
// run later on the check's thread.
SignUpReminderModelImpl::Environment SignUpReminderModelImpl::productEnvironment(plat::Defaults defaults) {
    const QUrl stillCaptureScheme = Constants::appInfo(Constants::Apps::tarvo).scheme;
    return Environment{
        .defaults = defaults,
        .now = [] { return std::chrono::system_clock::now(); },
        .reminderDelay = kReminderDelay,
        .isStillCaptureInstalled = [stillCaptureScheme] { return canOpenURL(stillCaptureScheme); },
        .uploadCount = [defaults] { return UploadCountModelImpl::countIn(defaults); },
        .isSignedUp = [](std::stop_token stop) { return CheckSignedUpHelper().isSignedUp(std::move(stop)); },
    };
}

SignUpReminderModelImpl::SignUpReminderModelImpl(Environment environment, QObject* parent)
    : QObject(parent),
      environment_(std::move(environment)),
      logger_(plat::Logger::forCategory(QStringLiteral("SignUpReminderModel"))) {}

// The check's thread is asked to stop (which cancels its request) and joined by its member's
// destructor, before this object's QObject part drops what the check posted.
SignUpReminderModelImpl::~SignUpReminderModelImpl() = default;

std::chrono::system_clock::time_point SignUpReminderModelImpl::installDate() {
    const std::optional<double> stored = environment_.defaults.doubleValue(reminder_key::installDate);
    // A stored 0 is treated like a missing date, so the current time is written in its place.
    if (stored && *stored != 0) return fromSecondsSince1970(*stored);
    const auto now = environment_.now();
    environment_.defaults.setDouble(reminder_key::installDate, secondsSince1970(now));
    return now;
}

void SignUpReminderModelImpl::setReminder(std::function<void()> action) {
    // A first call stores the present as the install date and so ends here. The comparison
    // includes equality: with an install date of 1,000,000 s the reminder is first armed after
    // 2,209,600 s, not at it. An earlier action and timer stay as they were.
    if (installDate() + kDeadline >= environment_.now()) {
        logger_.notice(QStringLiteral("Reminder is not set because current time is before the deadline."));
        return;
    }
    action_ = std::move(action);
    // Arming again destroys the previous timer with its pending timeout, so the delay starts over.
    timer_ = std::make_unique<QTimer>();
    timer_->setSingleShot(true);
    // The timer belongs to this model: when the model goes, so does the timer and its call.
    connect(timer_.get(), &QTimer::timeout, this, &SignUpReminderModelImpl::startCheck);
    timer_->start(environment_.reminderDelay);
    logger_.notice(QStringLiteral("Reminder is set."));
}

void SignUpReminderModelImpl::startCheck() {
    if (checkRunning_) return;  // armed again while a check runs: that check decides
    // Set before the thread starts and cleared only in finishCheck, both on the main thread, so
    // the flag needs no lock.
    checkRunning_ = true;
    // An earlier check has reported already; its thread has nothing left to do.
    if (check_.joinable()) check_.join();
    check_ = std::jthread([this, environment = environment_](std::stop_token stop) {
        const Outcome outcome = check(environment, stop);
        // Only the destructor of check_ requests a stop here, and then nobody is left to receive
        // the outcome.
        if (stop.stop_requested()) return;
        // `this` is alive here: its destructor joins this thread before its QObject part goes,
        // and that part drops the call if it has not run by then.
        QMetaObject::invokeMethod(
            this, [this, outcome] { finishCheck(outcome); }, Qt::QueuedConnection);
    });
}

// The blocking network question comes last and is skipped when an earlier answer settles the
// matter: 4 uploads end in fewUploads without a request, 5 go on to it. An unanswered request
// keeps its own outcome, so it is not mistaken for "not signed up".
SignUpReminderModelImpl::Outcome SignUpReminderModelImpl::check(const Environment& environment, std::stop_token stop) {
    if (!environment.isStillCaptureInstalled()) return Outcome::stillCaptureMissing;
    if (environment.uploadCount() < kMinimumUploadCount) return Outcome::fewUploads;
    const std::optional<bool> signedUp = environment.isSignedUp(std::move(stop));
    if (!signedUp) return Outcome::signedUpUnknown;
    return *signedUp ? Outcome::signedUp : Outcome::notSignedUp;
}

void SignUpReminderModelImpl::finishCheck(Outcome outcome) {
    checkRunning_ = false;
    switch (outcome) {
        case Outcome::stillCaptureMissing:
            removeReminder(QStringLiteral("Reminder is not executed because Tarvo is not installed."));
            break;
        case Outcome::fewUploads:
            removeReminder(QStringLiteral("Reminder is not executed because the upload count is less than 5."));
            break;
        case Outcome::signedUpUnknown:
            removeReminder(
                QStringLiteral("Reminder is not executed because the signed-up status cannot be retrieved."));
            break;
        case Outcome::signedUp:
            removeReminder(QStringLiteral("Stop reminder because the user is signed up."));
            break;
        case Outcome::notSignedUp: {
            // The action is read now, not when the check began, so arming again during a check
            // makes it run the newer one. The test avoids calling an empty function, which would
            // throw.
            if (action_) action_();
            const auto seconds =
                std::chrono::duration_cast<std::chrono::seconds>(environment_.now().time_since_epoch());
            environment_.defaults.setInteger(reminder_key::signUpReminderShowedDate, seconds.count());
            removeReminder(QStringLiteral("Reminder is executed."));
            break;
        }
    }
    // Sent after the timer is gone in every branch, so a slot finds isArmed() false.
    emit checkFinished();
}

void SignUpReminderModelImpl::removeReminder(const QString& message) {
    logger_.notice(message);
    // This ends the armed state but neither stops a running check nor clears action_. A check
    // reports through the event loop, so its timer is not destroyed inside its own timeout signal.
    timer_.reset();
    logger_.notice(QStringLiteral("Reminder removed."));
}

}  // namespace tarvo::menu
