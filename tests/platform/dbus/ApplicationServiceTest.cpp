#include "platform/dbus/ApplicationService.h"

#include "tests/support/FakeApp.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/TempXdg.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

namespace {

using namespace std::chrono_literals;
using plat::ApplicationService;
using plat::LaunchArguments;
using tarvo::test::FakeApp;
using tarvo::test::waitUntil;

const QString kProgram = QStringLiteral("tarvo-test-program");
const QString kCaptureUrl = QStringLiteral("tarvo-video://capture?target=display&display=2");
const QString kGrantUrl = QStringLiteral("tarvo-video://grantaccess");

// What a service announced, in order.
struct Observed {
    QStringList events;
    QStringList urls;
    std::optional<plat::PeerIdentity> sender;
    bool activate = false;

    void watch(ApplicationService& service) {
        QObject::connect(&service, &ApplicationService::openRequested, &service,
                         [this](const QStringList& opened, const plat::PeerIdentity& from, bool bringForward) {
                             events.append(QStringLiteral("open"));
                             urls = opened;
                             sender = from;
                             activate = bringForward;
                         });
        QObject::connect(&service, &ApplicationService::activateRequested, &service,
                         [this](const plat::PeerIdentity&) { events.append(QStringLiteral("activate")); });
        QObject::connect(&service, &ApplicationService::launchDefaultsDue, &service,
                         [this] { events.append(QStringLiteral("defaults")); });
    }
};

// Calls arrive from a connection of their own, as from another program.
QDBusConnection clientConnection() {
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tarvo-test-client"));
}

void sendWithoutWaiting(const QString& busName, const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(busName, ApplicationService::objectPath(busName),
                                                       QString::fromLatin1(ApplicationService::kInterface), method);
    call.setArguments(arguments);
    call.setAutoStartService(false);
    clientConnection().send(call);
}

class ApplicationServiceTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(key.isValid()); }

    tarvo::test::TempXdg xdg;
    tarvo::test::TestKeyPair key;
    const QString bundleId = FakeApp::uniqueBusName(QStringLiteral("com.tarvo.test.service"));
};

TEST(ApplicationServiceObjectPath, FollowsTheBusName) {
    EXPECT_EQ(ApplicationService::objectPath(QStringLiteral("com.tarvo.gif")), QStringLiteral("/com/tarvo/gif"));
    EXPECT_EQ(ApplicationService::objectPath(QStringLiteral("com.tarvo.menu.dev")),
              QStringLiteral("/com/tarvo/menu/dev"));
    EXPECT_EQ(ApplicationService::objectPath(QStringLiteral("com.tarvo.test-app")),
              QStringLiteral("/com/tarvo/test_app"));
}

TEST(LaunchArgumentsTest, ReadsServiceModeAndUrls) {
    const auto launch =
        LaunchArguments::parse({kProgram, QStringLiteral("--service"), kCaptureUrl, QStringLiteral("/tmp/shot.png"),
                                QStringLiteral("--unknown-option"), QString()});
    EXPECT_TRUE(launch.serviceMode);
    EXPECT_EQ(launch.urls, (QStringList{kCaptureUrl, QStringLiteral("file:///tmp/shot.png")}));
    EXPECT_FALSE(LaunchArguments::parse({kProgram}).serviceMode);
    // The program's own path is not a URL to open.
    EXPECT_TRUE(LaunchArguments::parse({kProgram}).urls.isEmpty());
}

// A URL is handed on as written, so that its receiver reads the host as the
// sender spelt it; only what a URL can never hold as it is gets escaped.
TEST(LaunchArgumentsTest, KeepsUrlsAsWrittenAndEscapesOnlyWhatCannotStand) {
    const struct {
        const char* argument;
        const char* expected;  // nullptr: dropped
    } cases[] = {
        {"tarvo-video://Capture?target=window", "tarvo-video://Capture?target=window"},
        {"tarvo-video://capture?target=display&display=%2B2", "tarvo-video://capture?target=display&display=%2B2"},
        {"tarvo-video://capture?target=a b", "tarvo-video://capture?target=a%20b"},
        {"tarvo-video://capture?name=\"quoted\"", "tarvo-video://capture?name=%22quoted%22"},
        {"tarvo-video://capture?name=Grüße", "tarvo-video://capture?name=Grüße"},
        {"tarvo-video://capture?name=Grüße und%2B", "tarvo-video://capture?name=Gr%C3%BC%C3%9Fe%20und%2B"},
        {"tarvo-video://two words/", nullptr},
        {"tarvo-video://capture?target=%zz", nullptr},
        {"/tmp/a b.png", "file:///tmp/a%20b.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const auto launch = LaunchArguments::parse({kProgram, QString::fromUtf8(c.argument)});
        EXPECT_EQ(launch.urls, c.expected ? QStringList{QString::fromUtf8(c.expected)} : QStringList{});
    }
    EXPECT_EQ(LaunchArguments::parse({kProgram, QStringLiteral("shot.png")}).urls,
              QStringList{QUrl::fromLocalFile(QDir::current().filePath(QStringLiteral("shot.png"))).toString()});
}

// Launch-time default work comes once: at once for a plain launch, and for a
// program started with --service after its first request or the grace time.
// A URL that launched the program is announced before it.
TEST_F(ApplicationServiceTest, LaunchDefaultsAreAnnouncedOnceAfterAnyLaunchUrl) {
    struct Case {
        const char* name;
        QStringList arguments;
        QString request;  // sent right after start-up
        QStringList expected;
    };
    const std::vector<Case> cases{
        {"plain launch", {kProgram}, {}, {"defaults"}},
        {"plain launch with a URL", {kProgram, kCaptureUrl}, {}, {"open", "defaults"}},
        {"service mode, nothing sent", {kProgram, "--service"}, {}, {"defaults"}},
        {"service mode, Open sent", {kProgram, "--service"}, "Open", {"open", "defaults"}},
        {"service mode, Activate sent", {kProgram, "--service"}, "Activate", {"defaults", "activate"}},
    };
    for (const Case& launchCase : cases) {
        SCOPED_TRACE(launchCase.name);
        const QString busName = FakeApp::uniqueBusName(QStringLiteral("com.tarvo.test.launch"));
        ApplicationService service(busName, plat::CodeVerifier(key.publicKey()));
        Observed observed;
        observed.watch(service);
        ASSERT_TRUE(service.start(LaunchArguments::parse(launchCase.arguments)));
        if (launchCase.request == QLatin1String("Open")) {
            sendWithoutWaiting(busName, launchCase.request,
                               {QStringList{kGrantUrl}, QVariantMap{{QStringLiteral("activate"), true}}});
        } else if (launchCase.request == QLatin1String("Activate")) {
            sendWithoutWaiting(busName, launchCase.request, {QVariantMap{}});
        }

        ASSERT_TRUE(waitUntil([&] { return observed.events.size() >= launchCase.expected.size(); }, 10s));
        // A second announcement would come when the grace timer fires, if it were still running.
        EXPECT_TRUE(
            tarvo::test::expectNothingWithin([&] { return observed.events.size() > launchCase.expected.size(); },
                                             ApplicationService::kServiceModeGrace + tarvo::test::kSchedulingSlack));
        EXPECT_EQ(observed.events, launchCase.expected);
    }
}

TEST_F(ApplicationServiceTest, LaunchUrlsComeFromAnUntrustedUnnamedSender) {
    ApplicationService service(bundleId, plat::CodeVerifier(key.publicKey()));
    Observed observed;
    observed.watch(service);
    ASSERT_TRUE(service.start(LaunchArguments::parse({kProgram, kCaptureUrl})));

    ASSERT_TRUE(waitUntil([&] { return observed.sender.has_value(); }, 10s));
    EXPECT_EQ(observed.urls, QStringList{kCaptureUrl});
    EXPECT_FALSE(observed.sender->trusted);
    EXPECT_FALSE(observed.sender->displayName.has_value());
    EXPECT_TRUE(observed.activate);
}

// A second instance of the same program hands its URLs to the first and is
// told it is not the primary. It runs on a thread with a connection of its
// own: to the bus it is another client, and the first instance keeps serving.
TEST_F(ApplicationServiceTest, SecondInstanceForwardsItsUrlsToTheFirst) {
    ApplicationService primary(bundleId, plat::CodeVerifier(key.publicKey()));
    Observed observed;
    observed.watch(primary);
    ASSERT_TRUE(primary.start(LaunchArguments::parse({kProgram})));

    std::atomic<bool> secondIsPrimary{true};
    std::unique_ptr<QThread> secondInstance(QThread::create([&] {
        const QString connectionName = QStringLiteral("tarvo-test-second-instance");
        {
            ApplicationService second(bundleId, plat::CodeVerifier(key.publicKey()),
                                      QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName));
            secondIsPrimary = second.start(LaunchArguments::parse({kProgram, kCaptureUrl, kGrantUrl}));
        }
        QDBusConnection::disconnectFromBus(connectionName);
    }));
    secondInstance->start();

    ASSERT_TRUE(waitUntil([&] { return secondInstance->isFinished() && observed.events.contains("open"); }, 20s));
    EXPECT_FALSE(secondIsPrimary);
    EXPECT_EQ(observed.urls, (QStringList{kCaptureUrl, kGrantUrl}));
    EXPECT_TRUE(observed.activate);
    ASSERT_TRUE(observed.sender.has_value());
    // Unsigned, so untrusted: its mark changes nothing, and it keeps its name.
    EXPECT_FALSE(observed.sender->trusted);
    EXPECT_EQ(observed.sender->executable, QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
}

// When the name is held by another program, the command line goes to it only
// when the maker's team signed it.
TEST_F(ApplicationServiceTest, SecondInstanceForwardsOnlyToASignedOwner) {
    const auto signedInstall =
        tarvo::test::makeSignedInstall(xdg.dataHome(), bundleId, FakeApp::builtExecutable(), key);
    struct Case {
        const char* name;
        QString ownerExecutable;
        QStringList arguments;
        QString expectedMethod;  // empty: nothing forwarded
    };
    const std::vector<Case> cases{
        {"signed owner, URLs", signedInstall.executable, {kProgram, kCaptureUrl}, "Open"},
        {"signed owner, no URLs", signedInstall.executable, {kProgram}, "Activate"},
        {"unsigned owner", FakeApp::builtExecutable(), {kProgram, kCaptureUrl}, {}},
    };
    const tarvo::test::ScopedEnv startupId("DESKTOP_STARTUP_ID", "test-startup-id_TIME42");
    for (const Case& ownerCase : cases) {
        SCOPED_TRACE(ownerCase.name);
        FakeApp owner(bundleId, ownerCase.ownerExecutable);
        ASSERT_TRUE(owner.start());
        ApplicationService second(bundleId, plat::CodeVerifier(key.publicKey()));

        EXPECT_FALSE(second.start(LaunchArguments::parse(ownerCase.arguments)));

        const auto calls = owner.calls();  // forwarding waits for the reply
        if (ownerCase.expectedMethod.isEmpty()) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls.front().method, ownerCase.expectedMethod);
            const bool hasUrls = !LaunchArguments::parse(ownerCase.arguments).urls.isEmpty();
            EXPECT_EQ(calls.front().uris, hasUrls ? QStringList{kCaptureUrl} : QStringList{});
            // URLs from the command line go marked as such; an activation carries no URLs to mark.
            EXPECT_EQ(
                calls.front().platformData.value(QString::fromLatin1(ApplicationService::kCommandLinePlatformDataKey)),
                hasUrls ? QVariant(true) : QVariant());
            EXPECT_EQ(calls.front().platformData.value(QStringLiteral("activate")), QVariant(true));
            EXPECT_EQ(calls.front().platformData.value(QStringLiteral("desktop-startup-id")),
                      QVariant(QStringLiteral("test-startup-id_TIME42")));
        }
        owner.stop();
    }
}

// The sender of each Open is identified while its call is handled: the fake
// program answers our Open with one of its own, as the still-capture program
// answers Tarvo Menu with upload reports.
TEST_F(ApplicationServiceTest, InboundOpenCarriesTheIdentityOfItsSender) {
    ApplicationService service(bundleId, plat::CodeVerifier(key.publicKey()));
    Observed observed;
    observed.watch(service);
    ASSERT_TRUE(service.start(LaunchArguments::parse({kProgram, QStringLiteral("--service")})));
    const QUrl report(QStringLiteral("tarvo-menu://upload-begin?id=7"));

    const QString senderId = FakeApp::uniqueBusName(QStringLiteral("com.tarvo.test.sender"));
    const auto signedSender = tarvo::test::makeSignedInstall(xdg.dataHome(), senderId, FakeApp::builtExecutable(), key);
    for (const bool isSigned : {true, false}) {
        SCOPED_TRACE(isSigned ? "signed sender" : "unsigned sender");
        FakeApp sender(senderId, isSigned ? signedSender.executable : FakeApp::builtExecutable());
        sender.answerWith(report, bundleId);
        ASSERT_TRUE(sender.start());
        observed.sender.reset();

        sendWithoutWaiting(senderId, QStringLiteral("Open"),
                           {QStringList{QStringLiteral("tarvo://upload")}, QVariantMap{}});

        ASSERT_TRUE(waitUntil([&] { return observed.sender.has_value(); }, 10s));
        EXPECT_EQ(observed.urls, QStringList{report.toString()});
        EXPECT_FALSE(observed.activate);
        EXPECT_EQ(observed.sender->trusted, isSigned);
        EXPECT_EQ(observed.sender->executable, QFileInfo(sender.executable()).canonicalFilePath());
        EXPECT_EQ(observed.sender->uniqueName, sender.uniqueName());
        EXPECT_EQ(observed.sender->displayName, QFileInfo(sender.executable()).fileName());
        sender.stop();
    }
}

// The product's programs report and exit: Tarvo Video's last report of a session goes out just
// before it ends, from its main thread or from a thread that calls the bus on a connection of its
// own. The sender is identified while its call is handled, when it is still there to be checked,
// so a signed sender is heard as itself however soon it ends, and an impostor is not.
TEST_F(ApplicationServiceTest, ASenderThatEndsRightAfterItsReportIsHeardAsItself) {
    ApplicationService service(bundleId, plat::CodeVerifier(key.publicKey()));
    Observed observed;
    observed.watch(service);
    ASSERT_TRUE(service.start(LaunchArguments::parse({kProgram, QStringLiteral("--service")})));

    const QString senderId = FakeApp::uniqueBusName(QStringLiteral("com.tarvo.test.ending"));
    const auto signedSender = tarvo::test::makeSignedInstall(xdg.dataHome(), senderId, FakeApp::builtExecutable(), key);
    for (const bool isSigned : {true, false}) {
        for (const bool fromOwnThread : {false, true}) {
            SCOPED_TRACE(std::string(isSigned ? "signed" : "impostor") + (fromOwnThread ? ", own thread" : ", main"));
            FakeApp sender(senderId, isSigned ? signedSender.executable : FakeApp::builtExecutable());
            ASSERT_TRUE(sender.start());
            const QString senderConnection = sender.uniqueName();
            observed.sender.reset();
            const QString report = QStringLiteral("tarvo-menu://upload-failed?id=%1").arg(fromOwnThread);

            ASSERT_TRUE(sender.openAndExit(bundleId, report, fromOwnThread));

            ASSERT_TRUE(waitUntil([&] { return observed.sender.has_value(); }, 10s));
            EXPECT_TRUE(sender.waitForExit()) << "the sender did not end after its report";
            EXPECT_EQ(observed.urls, QStringList{report});
            EXPECT_EQ(observed.sender->trusted, isSigned);
            EXPECT_EQ(observed.sender->executable, QFileInfo(sender.executable()).canonicalFilePath());
            // From its own thread the call leaves on another connection of the same process.
            EXPECT_EQ(observed.sender->uniqueName == senderConnection, !fromOwnThread);
        }
    }
}

// Command-line URLs that a second copy forwards keep "no known sender"; the
// mark that says so is believed only from a verified copy of this program,
// since anyone else would only use it to hide its own name.
TEST_F(ApplicationServiceTest, ForwardedCommandLineUrlsHaveNoKnownSenderOnlyFromACopyOfThisProgram) {
    ApplicationService service(bundleId, plat::CodeVerifier(key.publicKey()));
    Observed observed;
    observed.watch(service);
    ASSERT_TRUE(service.start(LaunchArguments::parse({kProgram, QStringLiteral("--service")})));

    const auto copy = tarvo::test::makeSignedInstall(xdg.dataHome(), bundleId, FakeApp::builtExecutable(), key,
                                                     {.folderName = "copy", .writeDesktopEntry = false});
    const auto sibling =
        tarvo::test::makeSignedInstall(xdg.dataHome(), FakeApp::uniqueBusName(), FakeApp::builtExecutable(), key,
                                       {.folderName = "sibling", .writeDesktopEntry = false});
    const QVariantMap marked{{QString::fromLatin1(ApplicationService::kCommandLinePlatformDataKey), true}};
    struct Case {
        const char* name;
        QString executable;
        QVariantMap platformData;
        bool trusted;
        bool named;
    };
    const std::vector<Case> cases{
        {"a signed copy of this program, marked", copy.executable, marked, false, false},
        {"a signed copy of this program, unmarked", copy.executable, {}, true, true},
        {"a signed sibling, marked", sibling.executable, marked, true, true},
        {"an unsigned impostor, marked", FakeApp::builtExecutable(), marked, false, true},
    };
    for (const Case& senderCase : cases) {
        SCOPED_TRACE(senderCase.name);
        FakeApp sender(FakeApp::uniqueBusName(), senderCase.executable);
        ASSERT_TRUE(sender.start());
        observed.sender.reset();

        ASSERT_TRUE(sender.open(bundleId, kCaptureUrl, senderCase.platformData));

        ASSERT_TRUE(waitUntil([&] { return observed.sender.has_value(); }, 10s));
        EXPECT_EQ(observed.urls, QStringList{kCaptureUrl});
        EXPECT_EQ(observed.sender->trusted, senderCase.trusted);
        EXPECT_EQ(observed.sender->displayName.has_value(), senderCase.named);
        EXPECT_EQ(observed.sender->executable.isEmpty(), !senderCase.named);
        sender.stop();
    }
}

}  // namespace
