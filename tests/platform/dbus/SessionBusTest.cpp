#include "platform/dbus/SessionBus.h"

#include "platform/dbus/AppMessenger.h"
#include "platform/dbus/ProcessIdentity.h"
#include "tests/support/FakeApp.h"
#include "tests/support/QStringPrinting.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/TempXdg.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QSet>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tarvo::test::FakeApp;

// The connection a thread gets, and whether the daemon knows it, seen from inside the thread.
struct ThreadsConnection {
    QString name;
    QString uniqueName;
    bool isShared = false;
};

ThreadsConnection connectionOfANewThread() {
    ThreadsConnection seen;
    std::thread([&seen] {
        const QDBusConnection own = plat::SessionBus::forCallingThread();
        seen = {own.name(), own.baseService(), plat::SessionBus::isShared(own)};
    }).join();
    return seen;
}

bool daemonKnows(const QString& uniqueName) {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(uniqueName).value();
}

TEST(SessionBusTest, TheMainThreadKeepsTheSharedConnectionAndEveryOtherThreadGetsItsOwnUntilItEnds) {
    const QDBusConnection onMain = plat::SessionBus::forCallingThread();
    EXPECT_TRUE(plat::SessionBus::isShared(onMain));
    EXPECT_EQ(onMain.baseService(), QDBusConnection::sessionBus().baseService());

    const ThreadsConnection first = connectionOfANewThread();
    const ThreadsConnection second = connectionOfANewThread();
    for (const ThreadsConnection& seen : {first, second}) {
        EXPECT_FALSE(seen.isShared);
        EXPECT_TRUE(seen.uniqueName.startsWith(QLatin1Char(':')));
        EXPECT_NE(seen.uniqueName, onMain.baseService());
        // Closed when its thread ended: no connection is left behind per thread.
        EXPECT_TRUE(tarvo::test::waitUntil([&] { return !daemonKnows(seen.uniqueName); }));
    }
    EXPECT_NE(first.name, second.name);
}

TEST(SessionBusTest, ACallHandedTheSharedConnectionOffTheMainThreadLeavesOnTheThreadsOwn) {
    const QString name = FakeApp::uniqueBusName(QStringLiteral("com.tarvo.test.sessionbus.taken"));
    QString threadsOwn;
    std::optional<QString> owner;
    std::thread([&] {
        threadsOwn = plat::SessionBus::forCallingThread().baseService();
        // Whichever connection makes this call owns the name afterwards.
        QDBusMessage request = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
        request << name << 4u;  // DBUS_NAME_FLAG_DO_NOT_QUEUE
        plat::SessionBus::call(QDBusConnection::sessionBus(), request, 5000);
        owner = plat::ProcessIdentity::nameOwner(name, QDBusConnection::sessionBus());
    }).join();
    EXPECT_FALSE(threadsOwn.isEmpty());
    EXPECT_EQ(owner, threadsOwn);
    EXPECT_NE(owner, QDBusConnection::sessionBus().baseService());
}

// Two threads waiting for replies on one QtDBus connection damage its heap; under plain glibc
// malloc with MALLOC_PERTURB_ that ends in an abort within seconds. Here the main thread and three
// others look up names nobody owns and hand URLs to a fake program for five seconds, as Tarvo
// Menu's refresh and its outbound queues do: nothing aborts and every URL arrives once.
TEST(SessionBusStressTest, ThreadsCallingTheBusAtOnceEachUseTheirOwnConnection) {
    tarvo::test::TempXdg xdg;
    tarvo::test::TestKeyPair key;
    ASSERT_TRUE(key.isValid());
    const QString bundleId = FakeApp::uniqueBusName(QStringLiteral("com.tarvo.test.sessionbus"));
    const tarvo::test::SignedInstall install =
        tarvo::test::makeSignedInstall(xdg.dataHome(), bundleId, FakeApp::builtExecutable(), key);
    const plat::AppLocation app = install.location(bundleId);
    FakeApp receiver(bundleId, install.executable);
    ASSERT_TRUE(receiver.start());

    // Long enough for thousands of overlapping calls: the damage showed within eight seconds
    // in every run of a two-thread program, and usually within one.
    constexpr auto kStressTime = 5s;
    // Beside the main thread, as many as Tarvo Menu has on the bus at once and one more.
    constexpr int kOtherThreads = 3;
    const QString unowned = FakeApp::uniqueBusName(QStringLiteral("com.tarvo.test.nobody"));
    const QDeadlineTimer deadline(kStressTime);
    std::atomic<int> sent{0};
    std::atomic<int> failed{0};
    auto sendAndLookUp = [&](int thread) {
        for (int i = 0; !deadline.hasExpired(); ++i) {
            if (plat::ProcessIdentity::nameOwner(unowned).has_value()) {
                ++failed;
            }
            // One URL in eight: the fake writes each to its record, and the lookups are what
            // must overlap most.
            if (i % 8 == 0) {
                const QUrl url(QStringLiteral("tarvo-test://stress?thread=%1&n=%2").arg(thread).arg(i));
                plat::openWithApp(url, app, false) ? ++sent : ++failed;
            }
        }
    };
    std::vector<std::thread> others;
    for (int thread = 1; thread <= kOtherThreads; ++thread) {
        others.emplace_back(sendAndLookUp, thread);
    }
    sendAndLookUp(0);
    for (std::thread& other : others) {
        other.join();
    }

    EXPECT_EQ(failed.load(), 0);
    ASSERT_GT(sent.load(), 0);
    ASSERT_TRUE(receiver.waitForCalls(static_cast<std::size_t>(sent.load())));
    QSet<QStringList> arrived;
    for (const auto& call : receiver.calls()) {
        EXPECT_FALSE(arrived.contains(call.uris)) << call.uris.join(QLatin1Char(' ')).toStdString();
        arrived.insert(call.uris);
    }
    EXPECT_EQ(arrived.size(), sent.load());
}

}  // namespace
