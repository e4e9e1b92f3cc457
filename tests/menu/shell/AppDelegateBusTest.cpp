// Requests reaching Tarvo Menu over the session bus, through its application service: URLs and
// files with the identity of the process that sent them (a signed sender and an impostor), and
// the desktop entry's action and activation opening the menu.
#include "menu/shell/AppDelegate.h"

#include "DelegateFakes.h"
#include "platform/dbus/ApplicationService.h"
#include "tests/support/FakeApp.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using plat::ApplicationService;
using tarvo::menu::AppDelegate;
using tarvo::test::FakeApp;
using tarvo::test::waitUntil;

class AppDelegateBusTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(key.isValid());
        delegate.attach(service);
        ASSERT_TRUE(service.start(plat::LaunchArguments::parse({QStringLiteral("tarvo-menu")})));
        // Launching finishes from the event loop, as in the program.
        ASSERT_TRUE(waitUntil([&] { return delegate.statusMenuController() != nullptr; }));
    }

    // Calls from a connection of the test's own, as from another program; not waited for, since
    // the service answers from this thread's event loop.
    void send(const QString& method, const QVariantList& arguments) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(busName, ApplicationService::objectPath(busName),
                                           QString::fromLatin1(ApplicationService::kInterface), method);
        message.setArguments(arguments);
        message.setAutoStartService(false);
        ASSERT_TRUE(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tarvo-menu-test-client"))
                        .send(message));
    }

    bool menuIsShown() const {
        const auto* controller = delegate.statusMenuController();
        return controller->popover() != nullptr && controller->popover()->isVisible() &&
               controller->popoverKind() == tarvo::menu::RootView::Kind::mainMenu;
    }

    tarvo::test::TempXdg xdg;
    tarvo::test::TestKeyPair key;
    const QString busName = FakeApp::uniqueBusName(QStringLiteral("com.tarvo.test.menu"));
    ApplicationService service{busName, plat::CodeVerifier(key.publicKey())};
    std::shared_ptr<tarvo::test::DelegateLog> log = std::make_shared<tarvo::test::DelegateLog>();
    tarvo::menu::UploadListModel uploads{tarvo::test::quietUploadDependencies()};
    AppDelegate delegate{tarvo::test::notingDependencies(log, uploads)};
};

TEST_F(AppDelegateBusTest, AnOpenReachesTheHandlersWithTheIdentityOfItsSender) {
    const QString senderId = FakeApp::uniqueBusName(QStringLiteral("com.tarvo.test.sender"));
    const auto signedSender = tarvo::test::makeSignedInstall(xdg.dataHome(), senderId, FakeApp::builtExecutable(), key);
    const QString report = QStringLiteral("tarvo-menu://uploaded?url=https%3A%2F%2Ftarvo.app%2Fi%2F1&path=/tmp/a.png");
    const QString file = QStringLiteral("file:///tmp/picture.png");
    for (const bool isSigned : {true, false}) {
        SCOPED_TRACE(isSigned ? "a sender signed by the maker" : "an impostor");
        FakeApp sender(senderId, isSigned ? signedSender.executable : FakeApp::builtExecutable());
        ASSERT_TRUE(sender.start());
        log->menuUrls.clear();
        log->files.clear();

        ASSERT_TRUE(sender.open(busName, report, {}));
        ASSERT_TRUE(sender.open(busName, file, {}));
        ASSERT_TRUE(waitUntil([&] { return !log->menuUrls.empty() && !log->files.empty(); }, 10s));
        EXPECT_EQ(log->menuUrls[0].first, QStringList{report});
        EXPECT_EQ(log->files[0].first, QStringList{file});
        for (const plat::PeerIdentity& identity : {log->menuUrls[0].second, log->files[0].second}) {
            EXPECT_EQ(identity.trusted, isSigned);
            EXPECT_EQ(identity.executable, QFileInfo(sender.executable()).canonicalFilePath());
            EXPECT_EQ(identity.uniqueName, sender.uniqueName());
        }
        sender.stop();
    }
}

TEST_F(AppDelegateBusTest, TheDesktopEntrysActionAndActivationOpenTheMenu) {
    ASSERT_FALSE(menuIsShown());
    send(QStringLiteral("ActivateAction"), {QStringLiteral("open-menu"), QVariantList{}, QVariantMap{}});
    ASSERT_TRUE(waitUntil([&] { return menuIsShown(); }));

    delegate.statusMenuController()->closePopover();
    send(QStringLiteral("ActivateAction"), {QStringLiteral("no-such-action"), QVariantList{}, QVariantMap{}});
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return menuIsShown(); })) << "an unknown action opened it";
    send(QStringLiteral("Activate"), {QVariantMap{}});
    ASSERT_TRUE(waitUntil([&] { return menuIsShown(); }));
}

}  // namespace
