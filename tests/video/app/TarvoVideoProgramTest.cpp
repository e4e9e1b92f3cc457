// tarvo-video started as a user or another program would start it, on an X
// server of the test's own and the harness's session bus, with a signed fake
// Tarvo Menu to report to. A session that gets as far as the selection waits for
// the user; these tests end it as a user would, with Escape typed into the
// selection's overlay (XTest), and see the way in and the way out. The X server
// is the test's own because the overlays cover the whole screen and hold the
// keyboard while they are up.
#include "platform/dbus/ApplicationService.h"
#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"
#include "tests/platform/x11/XServerFixture.h"
#include "tests/support/FakeApp.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/StopProcess.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "tests/support/x11/XClient.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tarvo::test::FakeApp;
using tarvo::test::waitUntil;
using tarvo::test::x11::XClient;

const QString kVideoBusName = tarvo::build::text(tarvo::build::kVideoBundleId);
const QString kMenuBusName = tarvo::build::text(tarvo::build::kMenuBundleId);

// A mapped top-level window of the process `pid` titled `title` and larger than a placeholder,
// that the window manager would manage (an alert), on `display`.
std::optional<xcb_window_t> windowOf(XClient& display, qint64 pid, const QByteArray& title) {
    for (const xcb_window_t window : display.children(display.root())) {
        if (!display.isViewable(window) || display.isOverrideRedirect(window) ||
            display.value32(window, display.atom("_NET_WM_PID")) != quint32(pid) ||
            display.text(window, XCB_ATOM_WM_NAME) != title) {
            continue;
        }
        if (const std::optional<QRect> frame = display.geometry(window); frame && frame->width() > 1) {
            return window;
        }
    }
    return std::nullopt;
}

// The selection's overlays of the process `pid`: mapped windows that bypass the window manager
// and cover the whole screen.
std::vector<xcb_window_t> overlaysOf(XClient& display, qint64 pid) {
    const QRect screen(0, 0, display.screen()->width_in_pixels, display.screen()->height_in_pixels);
    std::vector<xcb_window_t> overlays;
    for (const xcb_window_t window : display.children(display.root())) {
        if (display.isViewable(window) && display.isOverrideRedirect(window) &&
            display.value32(window, display.atom("_NET_WM_PID")) == quint32(pid) &&
            display.geometry(window) == screen) {
            overlays.push_back(window);
        }
    }
    return overlays;
}

class TarvoVideoProgramTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server_.display().isEmpty()) << "Xvfb did not start";
        ASSERT_TRUE(display_.isConnected());
        ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kVideoBusName))
            << "another copy of the program is running";
        // A Tarvo Menu that the program may report to: signed with the build's own key.
        const auto menu = tarvo::test::makeSignedInstall(xdg_.dataHome(), kMenuBusName, FakeApp::builtExecutable(),
                                                         tarvo::test::TestKeyPair::buildKey());
        menuRecord_ = xdg_.root() + QStringLiteral("/menu-calls.jsonl");
        tarvo::test::FakeAppConfig config;
        config.busName = kMenuBusName;
        config.recordFile = menuRecord_;
        ASSERT_TRUE(FakeApp::writeConfigBeside(menu.executable, config));
    }
    void TearDown() override {
        tarvo::test::stopProcess(program_);
        FakeApp::terminateOwner(kMenuBusName);
    }

    void startProgram(const QStringList& arguments, const QString& executable = QStringLiteral(TARVO_VIDEO_PROGRAM)) {
        start(program_, arguments, executable);
    }

    void start(QProcess& process, const QStringList& arguments, const QString& executable) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server_.display()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(executable, arguments);
        ASSERT_TRUE(process.waitForStarted(10'000));
    }

    static bool videoNameIsTaken() {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(kVideoBusName);
    }

    bool waitForExit(std::chrono::milliseconds timeout = 20s) {
        return waitUntil([&] { return program_.state() == QProcess::NotRunning; }, timeout);
    }

    std::optional<xcb_window_t> waitForAlert(std::chrono::milliseconds timeout) {
        std::optional<xcb_window_t> alert;
        waitUntil([&] { return (alert = windowOf(display_, program_.processId(), "Tarvo Video")).has_value(); },
                  timeout);
        return alert;
    }

    // Waits for the selection to cover the screen and take the keyboard, then gives up with
    // Escape as the user would. The focus goes to an overlay just before it grabs the keyboard;
    // a key typed in between reaches it all the same.
    void escapeFromTheSelection() {
        std::vector<xcb_window_t> overlays;
        ASSERT_TRUE(waitUntil(
            [&] {
                overlays = overlaysOf(display_, program_.processId());
                return std::find(overlays.begin(), overlays.end(), display_.inputFocus()) != overlays.end();
            },
            15s))
            << "no selection overlay took the keyboard (" << overlays.size() << " shown)";
        ASSERT_EQ(program_.state(), QProcess::Running) << "the session waits for the user";
        constexpr std::uint32_t kKeysymEscape = 0xff1b;
        ASSERT_TRUE(display_.typeKey(kKeysymEscape));
    }

    QStringList menuUris() const {
        QStringList uris;
        for (const auto& call : FakeApp::readCalls(menuRecord_)) {
            uris += call.uris;
        }
        return uris;
    }

    tarvo::test::TempXdg xdg_;
    tarvo::test::x11::PrivateXServer server_{QStringLiteral("640x480x24")};
    XClient display_{server_.display()};
    QProcess program_;
    QString menuRecord_;
};

TEST_F(TarvoVideoProgramTest, ARequestFromAnUnknownSenderShowsTheAlertAndCancelEndsTheProcess) {
    startProgram({QStringLiteral("tarvo-video://capture?target=window")});
    const auto alert = waitForAlert(15s);
    ASSERT_TRUE(alert.has_value()) << "no confirmation alert appeared";
    EXPECT_EQ(program_.state(), QProcess::Running) << "the request waits for the user";

    display_.closeWindow(*alert);  // the same as Escape: Cancel
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program_.exitCode(), 0);
    EXPECT_EQ(menuUris(), (QStringList{QStringLiteral("tarvo-menu://onboarding?target=video"),
                                       QStringLiteral("tarvo-menu://close-onboarding")}))
        << "the pre tasks ran before the alert and the post tasks after it";
}

TEST_F(TarvoVideoProgramTest, ARequestFromASignedSenderNeedsNoAlert) {
    // The sender: a program signed with the build's key that, when poked,
    // opens a capture URL in Tarvo Video over the bus.
    const auto senderInstall = tarvo::test::makeSignedInstall(
        xdg_.dataHome(), QStringLiteral("com.tarvo.test.sender"), FakeApp::builtExecutable(),
        tarvo::test::TestKeyPair::buildKey(), {.writeDesktopEntry = false});
    FakeApp sender(FakeApp::uniqueBusName(), senderInstall.executable);
    sender.answerWith(QUrl(QStringLiteral("tarvo-video://capture?target=window")), kVideoBusName);
    ASSERT_TRUE(sender.start());

    // Started the way a sibling cold-starts it: it waits for the first request.
    startProgram({QStringLiteral("--service")});
    ASSERT_TRUE(
        waitUntil([] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(kVideoBusName); }, 10s));
    QDBusMessage poke =
        QDBusMessage::createMethodCall(sender.uniqueName(), plat::ApplicationService::objectPath(sender.busName()),
                                       QStringLiteral("org.freedesktop.Application"), QStringLiteral("Open"));
    poke << QStringList{QStringLiteral("https://example.invalid/")} << QVariantMap{};
    const QDBusMessage reply = QDBusConnection::sessionBus().call(poke, QDBus::Block, 5000);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();

    // The window selection covers the screen and waits for the user, who gives up.
    bool alertSeen = false;
    const auto lookForAlert = [&] {
        alertSeen = alertSeen || windowOf(display_, program_.processId(), "Tarvo Video").has_value();
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            lookForAlert();
            return !overlaysOf(display_, program_.processId()).empty();
        },
        15s))
        << "the selection did not come up";
    escapeFromTheSelection();
    ASSERT_TRUE(waitUntil(
        [&] {
            lookForAlert();
            return program_.state() == QProcess::NotRunning;
        },
        20s))
        << "the process did not end after its post tasks";
    EXPECT_FALSE(alertSeen) << "a signed sender was asked about";
    EXPECT_EQ(program_.exitCode(), 0);
    EXPECT_EQ(menuUris(), (QStringList{QStringLiteral("tarvo-menu://onboarding?target=video"),
                                       QStringLiteral("tarvo-menu://close-onboarding"),
                                       QStringLiteral("tarvo-menu://close-onboarding")}))
        << "the pre tasks, the selection's stop at the teardown and the post tasks";
}

// A browser opens each link with `tarvo-video <url>`; a second copy hands its
// URL to the running one. That copy is the signed program itself, but the URL
// came from whoever started it, so the running copy asks the user.
TEST_F(TarvoVideoProgramTest, AUrlASecondCopyForwardsFromItsCommandLineShowsTheAlert) {
    const auto installed =
        tarvo::test::makeSignedInstall(xdg_.dataHome(), kVideoBusName, QStringLiteral(TARVO_VIDEO_PROGRAM),
                                       tarvo::test::TestKeyPair::buildKey(), {.writeDesktopEntry = false});
    // The running copy waits at most its service-mode grace for a request before it
    // runs its own default session, after which any request is dropped unasked. A
    // forward that was not answered well within that proves nothing either way, so
    // the round is run again; on an idle machine the first one is. A machine too busy
    // for any round to be in time cannot tell, and says so by skipping.
    constexpr auto kForwardDeadline = std::chrono::milliseconds(700);
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        startProgram({QStringLiteral("--service")}, installed.executable);
        ASSERT_TRUE(waitUntil(videoNameIsTaken, 10s));
        const auto taken = std::chrono::steady_clock::now();
        QProcess second;
        start(second, {QStringLiteral("tarvo-video://capture?target=display")}, installed.executable);
        ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 20s));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0) << "the second copy forwards and ends";
        if (std::chrono::steady_clock::now() - taken > kForwardDeadline) {
            tarvo::test::stopProcess(program_);
            ASSERT_TRUE(waitUntil([] { return !videoNameIsTaken(); }, 10s));
            continue;
        }

        const auto alert = waitForAlert(15s);
        ASSERT_TRUE(alert.has_value()) << "the forwarded URL was not confirmed";
        display_.closeWindow(*alert);
        ASSERT_TRUE(waitForExit());
        EXPECT_EQ(program_.exitCode(), 0);
        return;
    }
    GTEST_SKIP() << "no second copy forwarded within " << kForwardDeadline.count() << " ms in " << kRounds
                 << " rounds: the machine is too busy to tell";
}

// A qt.conf beside the program would tell Qt where to load plugins from; the
// program carries its own, so this one, which points at an empty folder (no
// platform plugin, so Qt could not start), is never read.
TEST_F(TarvoVideoProgramTest, AQtConfBesideTheProgramIsNotRead) {
    const QString folder = xdg_.root() + QStringLiteral("/copy");
    const QString emptyPlugins = xdg_.root() + QStringLiteral("/no-plugins");
    ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(emptyPlugins));
    const QString executable = folder + QStringLiteral("/tarvo-video");
    ASSERT_TRUE(QFile::copy(QStringLiteral(TARVO_VIDEO_PROGRAM), executable));
    ASSERT_TRUE(QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QFile conf(folder + QStringLiteral("/qt.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write(QStringLiteral("[Paths]\nPrefix=%1\nPlugins=%1\n").arg(emptyPlugins).toUtf8());
    conf.close();

    startProgram({}, executable);
    // The selection shows, so Qt found its own platform plugin.
    escapeFromTheSelection();
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit) << "Qt looked for its plugins in the planted folder";
    EXPECT_EQ(program_.exitCode(), 0);
    EXPECT_EQ(menuUris().value(0), QStringLiteral("tarvo-menu://onboarding?target=video"));
}

// Started by the user without a request: the free-area selection, until the user gives up.
TEST_F(TarvoVideoProgramTest, APlainLaunchOpensTheSelectionAndEscapeEndsTheProcess) {
    startProgram({});
    escapeFromTheSelection();
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program_.exitCode(), 0);
    EXPECT_EQ(menuUris(), (QStringList{QStringLiteral("tarvo-menu://onboarding?target=video"),
                                       QStringLiteral("tarvo-menu://close-onboarding"),
                                       QStringLiteral("tarvo-menu://close-onboarding")}));
}

}  // namespace
