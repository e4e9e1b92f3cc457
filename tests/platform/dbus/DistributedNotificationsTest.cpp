#include "platform/dbus/DistributedNotifications.h"

#include "tests/support/FakeApp.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using plat::DistributedNotificationCenter;
using plat::NotificationUserInfo;
using tarvo::test::expectNothingWithin;
using tarvo::test::FakeApp;
using tarvo::test::waitUntil;

// These tests post from this process, which no one signed: they are about
// delivery, so their centre hears any owner of an expected name.
bool anyOwner(const QString&, const QDBusConnection&) { return true; }

// Returns once the bus daemon has routed everything this connection sent before: the
// daemon handles one connection's messages in order, so its reply comes after them.
void flush(const QDBusConnection& connection) {
    const QDBusMessage ping =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    ASSERT_EQ(connection.call(ping, QDBus::Block, 5000).type(), QDBusMessage::ReplyMessage);
}

// A signal exactly as the centre would post it, sent on any connection with any values.
void sendRawNotification(const QDBusConnection& connection, const QString& name, const QVariantMap& values) {
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(DistributedNotificationCenter::kObjectPath),
                                                     QLatin1String(DistributedNotificationCenter::kInterface), name);
    signal << values;
    ASSERT_TRUE(connection.send(signal));
}

// Tests run in parallel processes on one bus: every bus name and notification name
// carries this process's id.
class DistributedNotificationsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.isConnected()) << "no session bus";
        ASSERT_TRUE(bus_.registerService(ownName_)) << bus_.lastError().message().toStdString();
        waitUntilTheBusDelivers();
    }

    // QtDBus holds back what a new connection receives until the main loop first runs, and
    // hands it over out of order if more arrives meanwhile. A program's loop runs long
    // before it observes anything; a test has to run it first.
    void waitUntilTheBusDelivers() {
        bool delivered = false;
        const auto probe = center_.observe(unique(QStringLiteral("tarvoTestProbe_p")), {ownName_},
                                           [&](const NotificationUserInfo&) { delivered = true; });
        center_.post(unique(QStringLiteral("tarvoTestProbe_p")), {});
        ASSERT_TRUE(waitUntil([&] { return delivered; }));
    }
    void TearDown() override {
        bus_.unregisterService(ownName_);
        QDBusConnection::disconnectFromBus(kForgerConnection);
    }

    QDBusConnection forger() { return QDBusConnection::connectToBus(QDBusConnection::SessionBus, kForgerConnection); }

    static QString unique(const QString& stem) { return stem + QString::number(QCoreApplication::applicationPid()); }

    static inline const QString kForgerConnection = QStringLiteral("forger");
    QDBusConnection bus_ = QDBusConnection::sessionBus();
    DistributedNotificationCenter center_{QDBusConnection::sessionBus(), anyOwner};
    const QString ownName_ = unique(QStringLiteral("com.tarvo.test.poster.p"));
    const QString alternateName_ = unique(QStringLiteral("com.tarvo.test.alternate.p"));
    const QString notification_ = unique(QStringLiteral("tarvoTestNotification_p"));
};

TEST_F(DistributedNotificationsTest, PostsFromSeveralThreadsArriveOnTheMainThreadInPostingOrder) {
    constexpr int kThreads = 3;
    constexpr int kPostsPerThread = 50;
    struct Arrival {
        double order;
        double thread;
        double sequence;
        bool onMainThread;
    };
    std::vector<Arrival> arrivals;
    const auto token = center_.observe(notification_, {ownName_}, [&](const NotificationUserInfo& info) {
        arrivals.push_back({info.numberValue(QStringLiteral("order")).value_or(-1),
                            info.numberValue(QStringLiteral("thread")).value_or(-1),
                            info.numberValue(QStringLiteral("sequence")).value_or(-1),
                            QThread::currentThread() == QCoreApplication::instance()->thread()});
    });
    ASSERT_TRUE(token.isActive());

    // The lock makes the global order of post() calls known; the threads still interleave.
    std::mutex postOrder;
    int nextOrder = 0;
    std::vector<std::jthread> posters;
    for (int thread = 0; thread < kThreads; ++thread) {
        posters.emplace_back([&, thread] {
            for (int sequence = 0; sequence < kPostsPerThread; ++sequence) {
                NotificationUserInfo info;
                info.setNumber(QStringLiteral("thread"), thread);
                info.setNumber(QStringLiteral("sequence"), sequence);
                const std::lock_guard lock(postOrder);
                info.setNumber(QStringLiteral("order"), nextOrder++);
                center_.post(notification_, info);
            }
        });
    }
    posters.clear();  // joins: the main thread is busy while every post is made

    ASSERT_TRUE(waitUntil([&] { return arrivals.size() >= kThreads * kPostsPerThread; }))
        << arrivals.size() << " arrived";
    // A duplicate would already be on its way behind the last post.
    EXPECT_TRUE(expectNothingWithin([&] { return arrivals.size() > kThreads * kPostsPerThread; }));
    ASSERT_EQ(arrivals.size(), std::size_t{kThreads * kPostsPerThread});
    std::vector<double> nextSequenceOfThread(kThreads, 0);
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const Arrival& arrival = arrivals[i];
        EXPECT_TRUE(arrival.onMainThread);
        EXPECT_EQ(arrival.order, static_cast<double>(i));
        ASSERT_GE(arrival.thread, 0);
        ASSERT_LT(arrival.thread, kThreads);
        EXPECT_EQ(arrival.sequence, nextSequenceOfThread[static_cast<std::size_t>(arrival.thread)]++);
    }
}

TEST_F(DistributedNotificationsTest, OnlyTheCurrentOwnerOfAnExpectedNameIsHeard) {
    std::vector<QString> heard;
    const auto token =
        center_.observe(notification_, {ownName_, alternateName_}, [&](const NotificationUserInfo& info) {
            heard.push_back(info.textValue(QStringLiteral("path")).value_or(QStringLiteral("<none>")));
        });
    const auto post = [&](const QString& path) {
        NotificationUserInfo info;
        info.setText(QStringLiteral("path"), path);
        center_.post(notification_, info);
    };
    QDBusConnection other = forger();
    ASSERT_TRUE(other.isConnected());

    // A connection that owns none of the names, then the owner.
    sendRawNotification(other, notification_, {{QStringLiteral("path"), QStringLiteral("forged")}});
    flush(other);
    post(QStringLiteral("owner"));
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 1; }));

    // The second connection takes the other expected name: it is heard from now on.
    ASSERT_TRUE(other.registerService(alternateName_));
    sendRawNotification(other, notification_, {{QStringLiteral("path"), QStringLiteral("alternate owner")}});
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 2; }));

    // Having owned a name once is not enough.
    ASSERT_TRUE(bus_.unregisterService(ownName_));
    post(QStringLiteral("former owner"));
    flush(bus_);
    sendRawNotification(other, notification_, {{QStringLiteral("path"), QStringLiteral("last")}});
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 3; }));

    EXPECT_EQ(heard, (std::vector<QString>{QStringLiteral("owner"), QStringLiteral("alternate owner"),
                                           QStringLiteral("last")}));
}

TEST_F(DistributedNotificationsTest, NumbersOfEveryDBusTypeReadAsDoublesAndOnlyStringsAsTexts) {
    std::optional<NotificationUserInfo> received;
    const auto token =
        center_.observe(notification_, {ownName_}, [&](const NotificationUserInfo& info) { received = info; });
    // Another program may send any type; each key below goes over the bus as its own type.
    const QVariantMap sent{
        {QStringLiteral("byte"), QVariant::fromValue(uchar(200))},
        {QStringLiteral("int16"), QVariant::fromValue(short(-300))},
        {QStringLiteral("uint16"), QVariant::fromValue(ushort(60000))},
        {QStringLiteral("int32"), QVariant::fromValue(qint32(-7))},
        {QStringLiteral("uint32"), QVariant::fromValue(quint32(4000000000u))},
        {QStringLiteral("int64"), QVariant::fromValue(qint64(-1) << 40)},
        {QStringLiteral("uint64"), QVariant::fromValue(quint64(1) << 50)},
        {QStringLiteral("double"), -1.0},
        {QStringLiteral("boolean"), true},
        {QStringLiteral("text"), QStringLiteral("0.5")},
        {QStringLiteral("objectPath"), QVariant::fromValue(QDBusObjectPath(QStringLiteral("/a/b")))},
    };
    sendRawNotification(bus_, notification_, sent);
    ASSERT_TRUE(waitUntil([&] { return received.has_value(); }));

    struct Expectation {
        const char* key;
        std::optional<double> number;
        std::optional<QString> text;
    };
    const Expectation expectations[] = {
        {"byte", 200.0, std::nullopt},
        {"int16", -300.0, std::nullopt},
        {"uint16", 60000.0, std::nullopt},
        {"int32", -7.0, std::nullopt},
        {"uint32", 4000000000.0, std::nullopt},
        {"int64", -1099511627776.0, std::nullopt},
        {"uint64", 1125899906842624.0, std::nullopt},
        {"double", -1.0, std::nullopt},
        {"boolean", std::nullopt, std::nullopt},
        {"text", std::nullopt, QStringLiteral("0.5")},
        {"objectPath", std::nullopt, std::nullopt},
        {"missing", std::nullopt, std::nullopt},
    };
    for (const Expectation& expected : expectations) {
        SCOPED_TRACE(expected.key);
        EXPECT_EQ(received->numberValue(QLatin1String(expected.key)), expected.number);
        EXPECT_EQ(received->textValue(QLatin1String(expected.key)), expected.text);
    }
}

TEST_F(DistributedNotificationsTest, AnObserverThatResetsItsTokenIsNotCalledAgain) {
    int callsOfSelfRemoving = 0;
    int callsOfOther = 0;
    plat::DistributedObserverToken selfRemoving;
    selfRemoving = center_.observe(notification_, {ownName_}, [&](const NotificationUserInfo&) {
        ++callsOfSelfRemoving;
        selfRemoving.reset();
    });
    const auto other = center_.observe(notification_, {ownName_}, [&](const NotificationUserInfo&) { ++callsOfOther; });

    for (int i = 0; i < 3; ++i) {
        center_.post(notification_, {});
    }
    ASSERT_TRUE(waitUntil([&] { return callsOfOther == 3; }));
    EXPECT_EQ(callsOfSelfRemoving, 1);
    EXPECT_FALSE(selfRemoving.isActive());
}

// Owners of the expected names played by other processes: signed copies of the
// fake program, and the same program unsigned as the impostor.
class NotificationSenderCheckTest : public DistributedNotificationsTest {
protected:
    void SetUp() override {
        DistributedNotificationsTest::SetUp();
        ASSERT_TRUE(key_.isValid());
        signed_ = tarvo::test::makeSignedInstall(xdg_.dataHome(), QStringLiteral("com.tarvo.test.poster"),
                                                 FakeApp::builtExecutable(), key_, {.writeDesktopEntry = false});
    }

    // Collects the texts heard from the fakes.
    plat::DistributedObserverToken observe(DistributedNotificationCenter& center, const QStringList& names) {
        return center.observe(notification_, names, [this](const NotificationUserInfo& info) {
            heard_.push_back(info.textValue(QStringLiteral("text")).value_or(QStringLiteral("<none>")));
        });
    }

    tarvo::test::TempXdg xdg_;
    tarvo::test::TestKeyPair key_;
    tarvo::test::SignedInstall signed_;
    DistributedNotificationCenter teamCenter_{
        QDBusConnection::sessionBus(),
        DistributedNotificationCenter::signedByTeam(plat::CodeVerifier(key_.publicKey()))};
    const QString firstName_ = FakeApp::uniqueBusName(QStringLiteral("com.tarvo.test.first"));
    const QString secondName_ = FakeApp::uniqueBusName(QStringLiteral("com.tarvo.test.second"));
    std::vector<QString> heard_;
};

// An impostor that owns an expected name is not heard, whether it owned the name
// before the observer started or took it afterwards. Each forged post goes out
// before the genuine one that is waited for, over the same bus daemon to the same
// connection, so it has been handled (and dropped) by then.
TEST_F(NotificationSenderCheckTest, OnlyAnOwnerSignedByTheTeamIsHeard) {
    {
        FakeApp impostor(firstName_);
        FakeApp genuine(secondName_, signed_.executable);
        ASSERT_TRUE(impostor.start());
        ASSERT_TRUE(genuine.start());
        const auto token = observe(teamCenter_, {firstName_, secondName_});
        ASSERT_TRUE(token.isActive());

        ASSERT_TRUE(impostor.post(notification_, QStringLiteral("forged before")));
        ASSERT_TRUE(genuine.post(notification_, QStringLiteral("genuine before")));
        ASSERT_TRUE(waitUntil([&] { return !heard_.empty(); }));
        EXPECT_EQ(heard_, std::vector<QString>{QStringLiteral("genuine before")});
    }
    // Both names are free again; now each is taken while the observer watches.
    const auto token = observe(teamCenter_, {firstName_, secondName_});
    heard_.clear();
    FakeApp impostor(secondName_);
    FakeApp genuine(firstName_, signed_.executable);
    ASSERT_TRUE(impostor.start());
    ASSERT_TRUE(genuine.start());

    ASSERT_TRUE(impostor.post(notification_, QStringLiteral("forged after")));
    ASSERT_TRUE(genuine.post(notification_, QStringLiteral("genuine after")));
    ASSERT_TRUE(waitUntil([&] { return !heard_.empty(); }));
    EXPECT_EQ(heard_, std::vector<QString>{QStringLiteral("genuine after")});
}

// The check reads the owner's folder and asks the bus daemon, so it is made once
// per owner for every observer of the centre, and again only for a new owner.
TEST_F(NotificationSenderCheckTest, EachOwnerIsCheckedOnce) {
    QStringList checked;
    DistributedNotificationCenter center(QDBusConnection::sessionBus(),
                                         [&](const QString& uniqueName, const QDBusConnection&) {
                                             checked.append(uniqueName);
                                             return true;
                                         });
    FakeApp first(firstName_, signed_.executable);
    ASSERT_TRUE(first.start());
    const auto one = observe(center, {firstName_});
    const auto two = center.observe(unique(QStringLiteral("tarvoTestOther_p")), {firstName_, secondName_},
                                    [](const NotificationUserInfo&) {});
    ASSERT_TRUE(first.post(notification_, QStringLiteral("first")));
    ASSERT_TRUE(waitUntil([&] { return heard_.size() == 1; }));
    EXPECT_EQ(checked, QStringList{first.uniqueName()});

    first.stop();
    FakeApp second(firstName_, signed_.executable);
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(second.post(notification_, QStringLiteral("second")));
    ASSERT_TRUE(waitUntil([&] { return heard_.size() == 2; }));
    EXPECT_EQ(checked, (QStringList{first.uniqueName(), second.uniqueName()}));
}

// An observer made on another thread (as the MCP server's tool threads may) learns the current
// owners and checks them on the main thread, the only one that reads its table of owners: the
// impostor is still not heard and the genuine owner is.
TEST_F(NotificationSenderCheckTest, AnObserverMadeOnAnotherThreadChecksItsOwnersOnTheMainThread) {
    FakeApp impostor(firstName_);
    FakeApp genuine(secondName_, signed_.executable);
    ASSERT_TRUE(impostor.start());
    ASSERT_TRUE(genuine.start());
    const auto signedCheck = DistributedNotificationCenter::signedByTeam(plat::CodeVerifier(key_.publicKey()));
    std::vector<bool> checkedOnMain;
    DistributedNotificationCenter center(
        QDBusConnection::sessionBus(), [&](const QString& uniqueName, const QDBusConnection& connection) {
            checkedOnMain.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
            return signedCheck(uniqueName, connection);
        });
    plat::DistributedObserverToken token;
    std::thread([&] { token = observe(center, {firstName_, secondName_}); }).join();
    ASSERT_TRUE(token.isActive());
    ASSERT_TRUE(waitUntil([&] { return checkedOnMain.size() == 2; }));
    EXPECT_EQ(checkedOnMain, (std::vector<bool>{true, true}));

    ASSERT_TRUE(impostor.post(notification_, QStringLiteral("forged")));
    ASSERT_TRUE(genuine.post(notification_, QStringLiteral("genuine")));
    ASSERT_TRUE(waitUntil([&] { return !heard_.empty(); }));
    EXPECT_EQ(heard_, std::vector<QString>{QStringLiteral("genuine")});
}

}  // namespace
