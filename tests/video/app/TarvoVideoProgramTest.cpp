// tarvo-video started as a user or another program would start it, on the
// harness's X server and session bus, with a signed fake Tarvo Menu to report
// to. The recording itself is not built into the program yet: a session ends
// as soon as it starts, so these tests see the way in and the way out.
#include "platform/dbus/ApplicationService.h"
#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"
#include "tests/support/FakeApp.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

using namespace std::chrono_literals;
using tarvo::test::FakeApp;
using tarvo::test::waitUntil;

const QString kVideoBusName = tarvo::build::text(tarvo::build::kVideoBundleId);
const QString kMenuBusName = tarvo::build::text(tarvo::build::kMenuBundleId);

// The harness's X server, looked at the way a window manager would.
class XDisplay {
public:
    XDisplay() : connection_(xcb_connect(nullptr, nullptr)) {}
    ~XDisplay() { xcb_disconnect(connection_); }
    bool isConnected() const { return xcb_connection_has_error(connection_) == 0; }

    // A mapped top-level window of the process whose title is `title` and that is larger than a placeholder.
    std::optional<xcb_window_t> windowOf(qint64 pid, const QByteArray& title) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root), nullptr);
        if (!tree) {
            return std::nullopt;
        }
        std::optional<xcb_window_t> found;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            if (isViewable(children[i]) && cardinal(children[i], atom("_NET_WM_PID")) == quint32(pid) &&
                text(children[i], XCB_ATOM_WM_NAME) == title && width(children[i]) > 1) {
                found = children[i];
            }
        }
        std::free(tree);
        return found;
    }

    // What a window manager sends when the user closes a window.
    void close(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }
    bool isViewable(xcb_window_t window) {
        auto* reply =
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
        const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }
    int width(xcb_window_t window) {
        auto* reply = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        const int value = reply ? reply->width : 0;
        std::free(reply);
        return value;
    }
    std::optional<quint32> cardinal(xcb_window_t window, xcb_atom_t property) {
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, property, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        std::optional<quint32> value;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4) {
            value = *static_cast<const quint32*>(xcb_get_property_value(reply));
        }
        std::free(reply);
        return value;
    }
    QByteArray text(xcb_window_t window, xcb_atom_t property) {
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr);
        QByteArray value;
        if (reply) {
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        }
        std::free(reply);
        return value;
    }

    xcb_connection_t* connection_;
};

class TarvoVideoProgramTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(display_.isConnected()) << "needs the harness's X server";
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
        if (program_.state() != QProcess::NotRunning) {
            program_.kill();
            program_.waitForFinished(5000);
        }
        FakeApp::terminateOwner(kMenuBusName);
    }

    void startProgram(const QStringList& arguments, const QString& executable = QStringLiteral(TARVO_VIDEO_PROGRAM)) {
        start(program_, arguments, executable);
    }

    static void start(QProcess& process, const QStringList& arguments, const QString& executable) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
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
        waitUntil([&] { return (alert = display_.windowOf(program_.processId(), "Tarvo Video")).has_value(); },
                  timeout);
        return alert;
    }

    QStringList menuUris() const {
        QStringList uris;
        for (const auto& call : FakeApp::readCalls(menuRecord_)) {
            uris += call.uris;
        }
        return uris;
    }

    tarvo::test::TempXdg xdg_;
    XDisplay display_;
    QProcess program_;
    QString menuRecord_;
};

TEST_F(TarvoVideoProgramTest, ARequestFromAnUnknownSenderShowsTheAlertAndCancelEndsTheProcess) {
    startProgram({QStringLiteral("tarvo-video://capture?target=window")});
    const auto alert = waitForAlert(15s);
    ASSERT_TRUE(alert.has_value()) << "no confirmation alert appeared";
    EXPECT_EQ(program_.state(), QProcess::Running) << "the request waits for the user";

    display_.close(*alert);  // the same as Escape: Cancel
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

    bool alertSeen = false;
    ASSERT_TRUE(waitUntil(
        [&] {
            alertSeen = alertSeen || display_.windowOf(program_.processId(), "Tarvo Video").has_value();
            return program_.state() == QProcess::NotRunning;
        },
        20s))
        << "the process did not end after its post tasks";
    EXPECT_FALSE(alertSeen) << "a signed sender was asked about";
    EXPECT_EQ(program_.exitCode(), 0);
    EXPECT_EQ(menuUris().value(menuUris().size() - 1), QStringLiteral("tarvo-menu://close-onboarding"));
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
    // the round is run again; on an idle machine the first one is.
    constexpr auto kForwardDeadline = std::chrono::milliseconds(700);
    constexpr int kRounds = 3;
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
        if (std::chrono::steady_clock::now() - taken > kForwardDeadline && round + 1 < kRounds) {
            program_.kill();
            program_.waitForFinished(5000);
            ASSERT_TRUE(waitUntil([] { return !videoNameIsTaken(); }, 10s));
            continue;
        }

        const auto alert = waitForAlert(15s);
        ASSERT_TRUE(alert.has_value()) << "the forwarded URL was not confirmed";
        display_.close(*alert);
        ASSERT_TRUE(waitForExit());
        EXPECT_EQ(program_.exitCode(), 0);
        return;
    }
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
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(program_.exitStatus(), QProcess::NormalExit) << "Qt looked for its plugins in the planted folder";
    EXPECT_EQ(program_.exitCode(), 0);
    EXPECT_EQ(menuUris().value(0), QStringLiteral("tarvo-menu://onboarding?target=video"));
}

TEST_F(TarvoVideoProgramTest, APlainLaunchRunsItsDefaultSessionAndEnds) {
    startProgram({});
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(program_.exitCode(), 0);
    EXPECT_EQ(menuUris(), (QStringList{QStringLiteral("tarvo-menu://onboarding?target=video"),
                                       QStringLiteral("tarvo-menu://close-onboarding")}));
}

}  // namespace
