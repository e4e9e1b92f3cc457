/*
 * Tests the sign-up reminder, the device query that tells it whether the user is signed up, the
 * unlinking of the account, and the stored upload count and last capture date. The fixture
 * supplies a settable clock, settings kept under a temporary root, and an environment whose
 * answers come from the test, so a reminder's check can be run without real delays. Some tests
 * feed the reminder fixed answers, one joins it to the real helper and a local HTTP service, and
 * others call the helper or the models directly. State passes between a test and the models
 * through the settings path and the identifier file, so these have to be written before the model
 * or request that reads them.
 */
#include "menu/shell/CheckSignedUpHelper.h"
#include "menu/shell/ReminderModels.h"
#include "platform/core/MainThread.h"
#include "platform/core/Paths.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "tests/tools/upload-service/LocalUploadService.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>

using tarvo::menu::CheckSignedUpHelper;
using tarvo::menu::SignUpReminderModelImpl;
using tarvo::menu::UploadCountModelImpl;
using tarvo::test::LocalUploadService;
using tarvo::test::LogCapture;
using tarvo::test::waitUntil;
namespace key = tarvo::menu::reminder_key;

namespace {

using namespace std::chrono_literals;
using Time = std::chrono::system_clock::time_point;

// A device identifier no log line may contain.
const QString kIdentifier = QStringLiteral("DEV-7f3a9c.secret_42");
// 1,700,000,000 seconds is 2023-11-14 22:13:20 UTC. Whole seconds convert to a double exactly, so
// the tests can compare stored install dates for equality.
const Time kInstalled = Time(std::chrono::seconds(1'700'000'000));
// 14 days of 86,400 seconds are 1,209,600 seconds.
constexpr auto kFourteenDays = std::chrono::seconds(1'209'600);

// Writes the bytes as they are, with no newline added, so a test decides exactly what the helper
// reads. Truncation removes a longer identifier left by an earlier case. A failed ASSERT here
// leaves this function but not the test that called it.
void writeIdentifierFile(const QByteArray& bytes) {
    QDir().mkpath(plat::Paths::deviceIdentifierDirectory());
    QFile file(plat::Paths::deviceIdentifierFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Gives a time as seconds since 1970 in a double, the form in which the install date is stored.
double secondsOf(Time time) { return std::chrono::duration<double>(time.time_since_epoch()).count(); }

// Joins the captured lines so that one search covers the whole log.
QString everyLine(const LogCapture& log) { return log.all().join(QLatin1Char('\n')); }

// Holds the clock and the observations that the environment's callbacks write. Those callbacks
// keep a pointer to the fixture, so a reminder built from them must be gone before the fixture is.
class AccountTest : public testing::Test {
protected:
    // Each call builds a new object on the same path. A test therefore checks what a model really
    // stored, not what the model's own object remembers.
    plat::Defaults defaults() const { return plat::Defaults(xdg.root() + QStringLiteral("/menu-defaults.json")); }

    // A reminder whose three questions are answered by the test, on a clock the test sets, with
    // no minute's wait.
    SignUpReminderModelImpl::Environment environment(bool installed, std::int64_t uploads,
                                                     std::function<std::optional<bool>(std::stop_token)> signedUp) {
        // The clock callback reads the member at the time of the call, while installed and uploads
        // are copied now and stay fixed for this environment.
        return SignUpReminderModelImpl::Environment{
            .defaults = defaults(),
            .now = [this] { return now; },
            .reminderDelay = 0ms,
            .isStillCaptureInstalled =
                [this, installed] {
                    // Notes the thread of the check, which is expected to be a worker and not the
                    // main thread.
                    checkedOnMainThread = plat::isMainThread();
                    return installed;
                },
            .uploadCount = [uploads] { return uploads; },
            .isSignedUp =
                [this, signedUp](std::stop_token stop) {
                    // Counted before the answer is fetched, so a question that blocks or gives no
                    // answer is still seen as asked.
                    ++signedUpAsked;
                    return signedUp(std::move(stop));
                },
        };
    }

    tarvo::test::TempXdg xdg;
    // A plain value with no lock: the tests set it before they build the reminder that reads it,
    // and leave it alone while a check runs.
    Time now = kInstalled;
    // Atomic, like the counter below, because the check writes it on another thread while the test
    // reads it on its own.
    std::atomic<bool> checkedOnMainThread{false};
    std::atomic<int> signedUpAsked{0};
};

// Arms the reminder and waits for its check; answers whether the action ran.
bool runReminder(SignUpReminderModelImpl& reminder) {
    // The spy has to exist before the reminder is armed. With a delay of zero the check could
    // otherwise finish before anyone listens.
    QSignalSpy finished(&reminder, &SignUpReminderModelImpl::checkFinished);
    bool shown = false;
    reminder.setReminder([&shown] { shown = true; });
    // Still armed here although the delay is zero: setReminder has to return without having
    // completed the check. Once the check has finished, the reminder must be disarmed again,
    // whether or not the action ran.
    EXPECT_TRUE(reminder.isArmed());
    EXPECT_TRUE(waitUntil([&] { return finished.size() == 1; }));
    EXPECT_FALSE(reminder.isArmed());
    return shown;
}

// Each row makes one question decide the outcome, with the earlier ones passing. In the first two
// rows the account answer is false, which would show the reminder if it were reached, so a skipped
// question cannot go unnoticed. The rows with 4 and 5 uploads pin the limit: 4 stops the check, 5
// lets it go on to the account.
TEST_F(AccountTest, TheReminderChecksInOrderAndStopsAtTheFirstAnswerThatFails) {
    const struct Case {
        const char* what;
        bool installed;
        std::int64_t uploads;
        std::optional<bool> signedUp;
        bool asksService;
        const char* message;
    } cases[] = {
        {"no still-capture application", false, 100, false, false,
         "Reminder is not executed because Tarvo is not installed."},
        {"four uploads", true, 4, false, false, "Reminder is not executed because the upload count is less than 5."},
        {"unknown account", true, 5, std::nullopt, true,
         "Reminder is not executed because the signed-up status cannot be retrieved."},
        {"signed up", true, 5, true, true, "Stop reminder because the user is signed up."},
        {"not signed up", true, 5, false, true, "Reminder is executed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(defaults().setDouble(key::installDate, secondsOf(kInstalled)));
        // The rows share one settings path. Without this, the date stored by a row that showed the
        // reminder could be taken for the result of a later one.
        ASSERT_TRUE(defaults().remove(key::signUpReminderShowedDate));
        now = kInstalled + kFourteenDays + 1h;
        signedUpAsked = 0;
        // Starts at the wrong value on purpose: the expectation below holds only if the check ran
        // and overwrote it.
        checkedOnMainThread = true;
        LogCapture log;
        SignUpReminderModelImpl reminder(
            environment(c.installed, c.uploads, [&c](std::stop_token) { return c.signedUp; }));
        const bool shown = runReminder(reminder);

        // The expected message also tells whether the action should run, so the table needs no
        // extra column for it.
        const bool executes = QLatin1String(c.message) == QLatin1String("Reminder is executed.");
        EXPECT_EQ(shown, executes);
        EXPECT_EQ(signedUpAsked, c.asksService ? 1 : 0);
        EXPECT_FALSE(checkedOnMainThread) << "the check, with its network request, ran on the main thread";
        // Compares the complete log, so an additional line, a missing one or a different order
        // fails as well as a wrong message.
        EXPECT_EQ(log.all(), (QStringList{QStringLiteral("Reminder is set."), QString::fromLatin1(c.message),
                                          QStringLiteral("Reminder removed.")}));
        // The time it was shown, in whole seconds; nothing when it was not.
        EXPECT_EQ(defaults().integerValue(key::signUpReminderShowedDate),
                  executes ? std::optional<std::int64_t>(secondsOf(now)) : std::nullopt);
    }
}

// The blocks act as successive launches: each builds a new reminder on the same settings, and only
// the clock moves between them. The install date written by the first launch is what the later
// ones measure from.
TEST_F(AccountTest, TheReminderIsArmedFourteenDaysAfterTheFirstLaunchAndAtEveryLaunchAfter) {
    const auto notSignedUp = [](std::stop_token) { return std::optional<bool>(false); };
    LogCapture log;
    {
        // The first launch notes the install date and arms nothing.
        SignUpReminderModelImpl reminder(environment(true, 9, notSignedUp));
        reminder.setReminder([] { ADD_FAILURE() << "shown on the first launch"; });
        EXPECT_FALSE(reminder.isArmed());
        EXPECT_EQ(defaults().doubleValue(key::installDate), secondsOf(kInstalled));
        EXPECT_EQ(log.all(),
                  QStringList{QStringLiteral("Reminder is not set because current time is before the deadline.")});
    }
    {
        // Exactly fourteen days on: not yet.
        now = kInstalled + kFourteenDays;
        // The deadline itself does not count as passed: at 1,701,209,600 nothing is armed, and one
        // second later the reminder is.
        SignUpReminderModelImpl reminder(environment(true, 9, notSignedUp));
        reminder.setReminder([] { ADD_FAILURE() << "shown at the deadline"; });
        EXPECT_FALSE(reminder.isArmed());
    }
    // The second round runs with the shown date of the first already stored, which proves that
    // having been shown once does not hold the reminder back.
    for (const auto later : {kFourteenDays + 1s, kFourteenDays + 24h}) {
        // A second past the deadline, and again at the next launch: it shows each time.
        now = kInstalled + later;
        SignUpReminderModelImpl reminder(environment(true, 9, notSignedUp));
        EXPECT_TRUE(runReminder(reminder));
        EXPECT_EQ(defaults().integerValue(key::signUpReminderShowedDate), std::int64_t(secondsOf(now)));
        // Later launches must leave the install date alone; moving it would push the deadline
        // ahead each time.
        EXPECT_EQ(defaults().doubleValue(key::installDate), secondsOf(kInstalled));
    }

    // An install date of 0 counts as none: the launch stores its own time.
    ASSERT_TRUE(defaults().setDouble(key::installDate, 0));
    // The clock still stands at the last round, fourteen days and 24 hours after the install, so
    // the date stored now is 1,701,296,000 and not the original 1,700,000,000.
    SignUpReminderModelImpl reminder(environment(true, 9, notSignedUp));
    EXPECT_EQ(reminder.installDate(), now);
    EXPECT_EQ(defaults().doubleValue(key::installDate), secondsOf(now));
}

// Destroying the reminder during its account question has to request a stop, wait until the
// callback has returned, and drop the answer. The callback uses locals of this test by reference,
// so it must not outlive them.
TEST_F(AccountTest, AReminderThatGoesAwayStopsItsRunningCheck) {
    ASSERT_TRUE(defaults().setDouble(key::installDate, secondsOf(kInstalled)));
    now = kInstalled + kFourteenDays + 1h;
    std::atomic<bool> asking{false};
    std::atomic<bool> stopped{false};
    // The service never answers; only a stop ends the wait.
    auto reminder = std::make_unique<SignUpReminderModelImpl>(environment(true, 5, [&](std::stop_token stop) {
        // Tells the test that the check has reached the question, so the reminder is destroyed in
        // the middle of it and not before it starts.
        asking = true;
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        // The predicate stays false, so a wake-up alone does not end the wait; it returns when the
        // token is stopped.
        never.wait(lock, stop, [] { return false; });
        stopped = stop.stop_requested();
        return std::optional<bool>(false);
    }));
    bool shown = false;
    reminder->setReminder([&shown] { shown = true; });
    ASSERT_TRUE(waitUntil([&] { return asking.load(); }));
    reminder.reset();
    // Read straight after the reset with no waiting, so it holds only if the destructor waited for
    // the callback.
    EXPECT_TRUE(stopped);
    // The stopped callback answered false, which means not signed up and would normally show the
    // reminder. Nothing may appear even so.
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return shown; }));
}

TEST_F(AccountTest, TheServicesReplyDecidesWhetherTheReminderShows) {
    // signed_up counts when it is the Boolean true or the number 1; any other value or a missing
    // member is "not signed up"; a reply that is not a JSON object, or not a success, is unknown.
    const struct Case {
        const char* reply;
        int status;
        const char* message;
    } cases[] = {
        {R"({"signed_up":true,"is_staff":false})", 200, "Stop reminder because the user is signed up."},
        {R"({"signed_up":1})", 200, "Stop reminder because the user is signed up."},
        {R"({"signed_up":1.0})", 200, "Stop reminder because the user is signed up."},
        {R"({"signed_up":"1"})", 200, "Reminder is executed."},
        {R"({"signed_up":"true"})", 200, "Reminder is executed."},
        {R"({"signed_up":2})", 200, "Reminder is executed."},
        {R"({"signed_up":false})", 200, "Reminder is executed."},
        {R"({"is_staff":true})", 200, "Reminder is executed."},
        {"<html><body>Sign in</body></html>", 200,
         "Reminder is not executed because the signed-up status cannot be retrieved."},
        {R"([{"signed_up":true}])", 200, "Reminder is not executed because the signed-up status cannot be retrieved."},
        {R"("signed_up")", 200, "Reminder is not executed because the signed-up status cannot be retrieved."},
        {R"({"signed_up":false})", 500, "Reminder is not executed because the signed-up status cannot be retrieved."},
        {R"({"signed_up":false})", 302, "Reminder is not executed because the signed-up status cannot be retrieved."},
    };
    writeIdentifierFile(kIdentifier.toLatin1());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reply) + " " + std::to_string(c.status));
        // A new service for each row carries that row's reply and starts with no recorded
        // requests, so exactly one request is expected below.
        LocalUploadService service({QStringLiteral("--device-reply"), QString::fromLatin1(c.reply),
                                    QStringLiteral("--device-status"), QString::number(c.status)});
        ASSERT_TRUE(service.isRunning());
        ASSERT_TRUE(defaults().setDouble(key::installDate, secondsOf(kInstalled)));
        now = kInstalled + kFourteenDays + 1h;
        // Declared before the reminder and so destroyed after it, because the reminder's callback
        // holds a reference to the helper.
        const CheckSignedUpHelper helper(service.url(QStringLiteral("/")), {});
        LogCapture log;
        SignUpReminderModelImpl reminder(
            environment(true, 5, [&helper](std::stop_token stop) { return helper.isSignedUp(std::move(stop)); }));
        const bool shown = runReminder(reminder);

        EXPECT_EQ(shown, QLatin1String(c.message) == QLatin1String("Reminder is executed."));
        EXPECT_TRUE(log.contains(QString::fromLatin1(c.message))) << everyLine(log).toStdString();
        const auto requests = service.deviceRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["path"], "/devices/" + kIdentifier.toStdString());
        EXPECT_FALSE(everyLine(log).contains(kIdentifier)) << "the identifier was logged";
    }
}

// An identifier is checked as it stands in the file, without trimming or escaping: a trailing
// newline or leading space refuses it. The length limit is 128, so 128 letters go out and 129 do
// not. One or two dots are refused because they have a special meaning as a path segment, while
// three dots are an ordinary name.
TEST_F(AccountTest, OnlyAnIdentifierOfTheRightFormGoesOutAsOneSegment) {
    LocalUploadService service;
    ASSERT_TRUE(service.isRunning());
    const CheckSignedUpHelper helper(service.url(QStringLiteral("/")), {});
    const QByteArray longest(128, 'a');
    const struct Case {
        QByteArray contents;
        bool sent;
    } cases[] = {
        {kIdentifier.toLatin1(), true},
        {longest, true},
        {"...", true},
        {kIdentifier.toLatin1() + "\n", false},
        {" " + kIdentifier.toLatin1(), false},
        {"", false},
        {longest + "a", false},
        {".", false},
        {"..", false},
        {"../../admin", false},
        {"abc/def", false},
        {"abc?x=1", false},
        {"abc#x", false},
        {"abc%2Fdef", false},
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         false},
        {"a\r\nHost: elsewhere", false},
    };
    // One service serves all rows and its request list keeps growing, so the expected total is
    // carried along. A refused row must leave it unchanged.
    std::size_t expectedRequests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents.toStdString());
        writeIdentifierFile(c.contents);
        LogCapture log;
        const std::optional<bool> signedUp = helper.isSignedUp();
        EXPECT_EQ(signedUp.has_value(), c.sent);
        if (c.sent) ++expectedRequests;
        const auto requests = service.deviceRequests();
        ASSERT_EQ(requests.size(), expectedRequests);
        if (c.sent) {
            EXPECT_EQ(requests.back()["path"], "/devices/" + c.contents.toStdString());
        }
        // Limited to the rows that were sent, since the empty string is contained in any log and
        // would fail the check without a leak.
        EXPECT_FALSE(c.sent && everyLine(log).contains(QString::fromLatin1(c.contents)));
    }

    // No file, a folder or a FIFO in its place: nothing is sent, and nothing hangs on the FIFO.
    QFile::remove(plat::Paths::deviceIdentifierFile());
    // This asks whether the optional holds a value, so it expects an unknown status and not the
    // answer "not signed up".
    EXPECT_FALSE(helper.isSignedUp());
    ASSERT_TRUE(QDir().mkdir(plat::Paths::deviceIdentifierFile()));
    EXPECT_FALSE(helper.isSignedUp());
    ASSERT_TRUE(QDir().rmdir(plat::Paths::deviceIdentifierFile()));
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(plat::Paths::deviceIdentifierFile()).constData(), 0600), 0);
    EXPECT_FALSE(helper.isSignedUp());
    EXPECT_EQ(service.deviceRequests().size(), expectedRequests);
}

// The path of the web host is kept, with or without its final slash, while user, password, query
// and fragment are dropped. A null expectation means that no address may be built, either for a
// bad identifier or for a host that is not a usable address.
TEST_F(AccountTest, TheDeviceAddressIsTheWebHostWithOnePathSegmentAdded) {
    const struct {
        const char* webHost;
        const char* identifier;
        const char* expected;
    } cases[] = {
        {"https://tarvo.app", "abc", "https://tarvo.app/devices/abc"},
        {"https://tarvo.app/", "abc", "https://tarvo.app/devices/abc"},
        {"https://tarvo.app/base/", "a.b-c_D", "https://tarvo.app/base/devices/a.b-c_D"},
        {"https://user:pw@tarvo.app/?q=1#top", "abc", "https://tarvo.app/devices/abc"},
        {"http://127.0.0.1:8745", "abc", "http://127.0.0.1:8745/devices/abc"},
        {"https://tarvo.app", "a/b", nullptr},
        {"https://tarvo.app", "..", nullptr},
        {"not a host", "abc", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.webHost) + " " + c.identifier);
        const auto url =
            CheckSignedUpHelper::deviceInfoUrl(QUrl(QString::fromLatin1(c.webHost)), QString::fromLatin1(c.identifier));
        if (c.expected == nullptr) {
            EXPECT_FALSE(url) << url->toString().toStdString();
        } else {
            ASSERT_TRUE(url);
            EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(), c.expected);
        }
    }
}

// The silent server keeps the connection open, so the request can end only through the limit or
// the stop that its row selects. All three endings must give an unknown status.
TEST_F(AccountTest, TheRequestEndsOnItsTimeOutsOrWhenStopped) {
    // Accepts connections and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    writeIdentifierFile(kIdentifier.toLatin1());
    const QUrl webHost(QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
    // Each case has one short limit; the others are far longer than the test waits.
    const struct Case {
        const char* what;
        double inactivitySeconds;
        std::chrono::milliseconds total;
        bool stop;
    } cases[] = {
        {"inactivity", 1.0, 1h, false},
        {"total", 3600.0, 1s, false},
        {"stopped", 3600.0, 1h, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CheckSignedUpHelper helper(webHost,
                                         {.timeoutIntervalSeconds = c.inactivitySeconds, .totalLimit = c.total});
        std::stop_source stop;
        LogCapture log;
        // Runs on its own thread, since the call blocks and this thread has to watch for the
        // connection and request the stop.
        auto answer = std::async(std::launch::async, [&] { return helper.isSignedUp(stop.get_token()); });
        if (c.stop) {
            // Waits for the connection first, so the stop meets a request under way and not one
            // that has yet to begin.
            ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }));
            stop.request_stop();
        }
        ASSERT_EQ(answer.wait_for(tarvo::test::kWaitTimeout), std::future_status::ready);
        EXPECT_FALSE(answer.get());
        EXPECT_FALSE(everyLine(log).contains(kIdentifier));
        EXPECT_FALSE(everyLine(log).contains(QString::number(silent.serverPort()))) << "the address was logged";
        while (silent.hasPendingConnections()) delete silent.nextPendingConnection();
    }
}

TEST_F(AccountTest, UnlinkingForgetsTheIdentifierButNotWhatALinkPointsTo) {
    LocalUploadService service;
    ASSERT_TRUE(service.isRunning());
    const CheckSignedUpHelper helper(service.url(QStringLiteral("/")), {});
    writeIdentifierFile(kIdentifier.toLatin1());
    // Compares with false rather than testing for a value: the service was reached and said the
    // user is not signed up. The same call after unlinking has no value at all.
    EXPECT_EQ(helper.isSignedUp(), false);

    tarvo::menu::unlinkAccount();
    EXPECT_FALSE(QFile::exists(plat::Paths::deviceIdentifierFile()));
    EXPECT_FALSE(helper.isSignedUp());
    EXPECT_EQ(service.deviceRequests().size(), 1u);
    tarvo::menu::unlinkAccount();  // nothing there: nothing happens

    // A link in the identifier's place goes; the file it points to stays.
    const QString elsewhere = xdg.root() + QStringLiteral("/elsewhere");
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write(kIdentifier.toLatin1());
    target.close();
    ASSERT_TRUE(QFile::link(elsewhere, plat::Paths::deviceIdentifierFile()));
    tarvo::menu::unlinkAccount();
    // Looks at the link itself, because an existence check follows it and would report on the
    // target.
    EXPECT_FALSE(QFileInfo(plat::Paths::deviceIdentifierFile()).isSymLink());
    EXPECT_TRUE(QFile::exists(elsewhere));
}

TEST_F(AccountTest, TheUploadCountReadsOnlyAnIntegerAndTheLastCaptureDateIsTheClocksTime) {
    const struct Case {
        const char* what;
        std::optional<plat::Json> stored;
        std::int64_t count;
        std::int64_t afterIncrement;
    } cases[] = {
        {"missing", std::nullopt, 0, 1},
        {"four", plat::Json(4), 4, 5},
        {"text", plat::Json("5"), 0, 1},
        {"real", plat::Json(5.0), 0, 1},
        {"Boolean", plat::Json(true), 0, 1},
        {"negative", plat::Json(-3), -3, -2},
        {"largest", plat::Json(std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::int64_t>::max(),
         std::numeric_limits<std::int64_t>::max()},
        {"beyond 64 signed bits", plat::Json(std::numeric_limits<std::uint64_t>::max()), 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stored) {
            ASSERT_TRUE(defaults().setValue(key::uploadCount, *c.stored));
        } else {
            ASSERT_TRUE(defaults().remove(key::uploadCount));
        }
        UploadCountModelImpl counter(defaults());
        EXPECT_EQ(counter.count(), c.count);
        counter.increment();
        EXPECT_EQ(counter.count(), c.afterIncrement);
        // Read through a separate settings object, to show that the increment was stored and not
        // just held by the counter.
        EXPECT_EQ(defaults().value(key::uploadCount), plat::Json(c.afterIncrement));
    }

    // 1,234,567 ms are 1,234.567 s, or 20 minutes 34.567 seconds after 22:13:20. This gives the
    // 1700001234.567 and the 22:33:54 expected below; the date text drops the fraction.
    const Time captured = kInstalled + 1234567ms;
    tarvo::menu::FirstWeekReminderModelImpl firstWeek(defaults(), [captured] { return captured; });
    LogCapture log;
    firstWeek.saveLastCaptureDate();
    // Seconds since 1970 as a real number, to the microsecond (a double holds no more at this size).
    EXPECT_NEAR(defaults().doubleValue(key::lastCaptureDate).value_or(0), 1'700'001'234.567, 1e-6);
    EXPECT_TRUE(log.contains(QStringLiteral("Last capture date saved: 1700001234.567000 (2023-11-14 22:33:54 +0000)")))
        << everyLine(log).toStdString();
}

}  // namespace
