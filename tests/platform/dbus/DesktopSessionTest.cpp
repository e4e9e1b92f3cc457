#include "platform/dbus/DesktopSession.h"

#include "tests/support/LogCapture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StopProcess.h"

#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using plat::DesktopSession;
using plat::DesktopSessionLookup;
using plat::findDesktopSession;

// How long a bus or a user manager may take to start, in ms: generous for a loaded machine.
constexpr int kStartTimeoutMs = 10000;

// Starts a program and waits until it prints its first line; stops it when it goes.
class Helper {
public:
    Helper(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
        process_.setProcessEnvironment(environment);
        process_.setStandardInputFile(QProcess::nullDevice());
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, arguments);
        while (!process_.canReadLine() && process_.waitForReadyRead(kStartTimeoutMs)) {
        }
        firstLine_ = QString::fromUtf8(process_.readLine()).trimmed();
    }
    ~Helper() { tarvo::test::stopProcess(process_); }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    const QString& firstLine() const { return firstLine_; }

private:
    QProcess process_;
    QString firstLine_;
};

// A session bus of the test's own (the system's session configuration) whose socket lies at a
// given path, as a desktop's lies at /run/user/<uid>/bus.
std::unique_ptr<Helper> startBusAt(const QString& socket) {
    // The address escapes the space of the test's folder name, as bus addresses must.
    const QString address = QStringLiteral("unix:path=") + QString(socket).replace(QLatin1Char(' '), "%20");
    return std::make_unique<Helper>(QStringLiteral("dbus-daemon"),
                                    QStringList{QStringLiteral("--session"), QStringLiteral("--address=") + address,
                                                QStringLiteral("--nofork"), QStringLiteral("--print-address=1")},
                                    QProcessEnvironment::systemEnvironment());
}

// The user manager of that bus, exporting these variables.
std::unique_ptr<Helper> startUserManager(const QString& busAddress, const QStringList& exported) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    return std::make_unique<Helper>(QStringLiteral(TARVO_FAKE_USER_MANAGER), exported, environment);
}

void makeFolder(const QString& path, mode_t mode) {
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

QProcessEnvironment environmentWith(const std::map<QString, QString>& variables) {
    QProcessEnvironment environment;
    for (const auto& [name, value] : variables) {
        environment.insert(name, value);
    }
    return environment;
}

// A runtime root as systemd keeps it, in a folder whose name needs escaping in a bus address:
// <root>/<uid> (0700) with the session bus's socket in it.
class DesktopSessionTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        root = scratch.filePath(QStringLiteral("run user"));
        runtime = root + QLatin1Char('/') + QString::number(::geteuid());
        makeFolder(runtime, 0700);
    }

    // Starts the bus in the runtime folder and the user manager on it.
    void startSession(const QStringList& exported = {QStringLiteral("DISPLAY=:42"),
                                                     QStringLiteral("XAUTHORITY=/home/someone/.Xauthority"),
                                                     QStringLiteral("LANG=C.UTF-8")}) {
        bus = startBusAt(runtime + QStringLiteral("/bus"));
        ASSERT_TRUE(bus->firstLine().startsWith(QStringLiteral("unix:"))) << "dbus-daemon did not start";
        if (!exported.isEmpty()) {
            manager = startUserManager(bus->firstLine(), exported);
            ASSERT_EQ(manager->firstLine(), QStringLiteral("ready"));
        }
    }

    DesktopSession find(const QProcessEnvironment& environment = {}) {
        DesktopSessionLookup lookup;
        lookup.runtimeRoot = root;
        return findDesktopSession(environment, lookup);
    }

    QTemporaryDir scratch;
    QString root;
    QString runtime;
    std::unique_ptr<Helper> bus;
    std::unique_ptr<Helper> manager;
};

TEST_F(DesktopSessionTest, ABareEnvironmentFindsTheSessionThroughTheRuntimeFolder) {
    startSession();
    const DesktopSession session = find();
    EXPECT_EQ(session.runtimeDirectory, runtime);
    EXPECT_EQ(session.busAddress, QStringLiteral("unix:path=") + scratch.path() + QStringLiteral("/run%20user/") +
                                      QString::number(::geteuid()) + QStringLiteral("/bus"));
    EXPECT_EQ(session.display, QStringLiteral(":42"));
    EXPECT_EQ(session.xauthority, QStringLiteral("/home/someone/.Xauthority"));
    EXPECT_TRUE(session.whyNoRuntimeDirectory.isEmpty() && session.whyNoBus.isEmpty() &&
                session.whyNoDisplay.isEmpty());
    EXPECT_EQ(session.found.size(), 4);

    // The address found is one a client can connect with.
    {
        const QDBusConnection connection = QDBusConnection::connectToBus(session.busAddress, QStringLiteral("found"));
        EXPECT_TRUE(connection.isConnected());
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("found"));
}

TEST_F(DesktopSessionTest, WhatTheEnvironmentHasIsKept) {
    startSession();
    // Complete: nothing is looked for (the runtime root is not even looked at).
    const auto complete = environmentWith({{"DISPLAY", ":7"},
                                           {"XDG_RUNTIME_DIR", "/elsewhere"},
                                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/elsewhere/bus"}});
    const DesktopSession asItIs = find(complete);
    EXPECT_EQ(asItIs.display, QStringLiteral(":7"));
    EXPECT_EQ(asItIs.busAddress, QStringLiteral("unix:path=/elsewhere/bus"));
    EXPECT_TRUE(asItIs.found.isEmpty());

    // Only DISPLAY: the bus is found, the display and its authority stay the environment's.
    const DesktopSession displayKept = find(environmentWith({{"DISPLAY", ":7"}}));
    EXPECT_EQ(displayKept.display, QStringLiteral(":7"));
    EXPECT_TRUE(displayKept.xauthority.isEmpty());
    EXPECT_TRUE(displayKept.hasBus());

    // An XAUTHORITY of the environment wins over the manager's.
    EXPECT_EQ(find(environmentWith({{"XAUTHORITY", "/mine"}})).xauthority, QStringLiteral("/mine"));
}

// A runtime folder or socket that is not ours alone could hand us someone else's bus, and with
// it a display of their choosing.
TEST_F(DesktopSessionTest, ImpostorRuntimeFoldersAndSocketsAreRefused) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void()> prepare;  // makes the impostor in place of a good session
        bool needsRoot;
    };
    const QString elsewhere = scratch.filePath(QStringLiteral("elsewhere"));
    const Case cases[] = {
        {"a runtime folder others can enter", [&] { makeFolder(runtime, 0755); }, false},
        {"a runtime folder of mode 0770", [&] { makeFolder(runtime, 0770); }, false},
        {"a link in the runtime folder's place",
         [&] {
             ASSERT_TRUE(QDir(runtime).rename(runtime, elsewhere));
             ASSERT_TRUE(QFile::link(elsewhere, runtime));
         },
         false},
        {"a runtime folder of another user",
         [&] { ASSERT_EQ(::chown(QFile::encodeName(runtime).constData(), 65534, 65534), 0); }, true},
        {"a regular file for the bus",
         [&] {
             bus.reset();
             QFile::remove(runtime + QStringLiteral("/bus"));
             QFile file(runtime + QStringLiteral("/bus"));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         false},
        {"another user's socket",
         [&] { ASSERT_EQ(::lchown(QFile::encodeName(runtime + "/bus").constData(), 65534, 65534), 0); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) {
            continue;  // only root can give a file to another user
        }
        // A fresh good session each time, then the impostor in its place.
        manager.reset();
        bus.reset();
        QDir(runtime).removeRecursively();
        QFile::remove(runtime);
        QDir(elsewhere).removeRecursively();
        makeFolder(runtime, 0700);
        startSession();
        c.prepare();
        const DesktopSession session = find();
        EXPECT_FALSE(session.hasBus());
        EXPECT_FALSE(session.whyNoBus.isEmpty());
        EXPECT_FALSE(session.hasDisplay());
        EXPECT_FALSE(session.whyNoDisplay.isEmpty());
    }
}

TEST_F(DesktopSessionTest, WithoutTheDesktopsDisplayNoneIsMadeUp) {
    struct Case {
        const char* name;
        QStringList exported;  // empty: no user manager on the bus
        QString display;
        QString xauthority;
    };
    const Case cases[] = {
        {"no user manager", {}, {}, {}},
        {"a manager without DISPLAY", {QStringLiteral("XAUTHORITY=/a/b")}, {}, {}},
        {"an empty DISPLAY", {QStringLiteral("DISPLAY=")}, {}, {}},
        {"a DISPLAY that is no display name", {QStringLiteral("DISPLAY=:0\n:1")}, {}, {}},
        {"a relative XAUTHORITY", {QStringLiteral("DISPLAY=:3"), QStringLiteral("XAUTHORITY=auth")}, ":3", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager.reset();
        bus.reset();
        QFile::remove(runtime + QStringLiteral("/bus"));
        if (c.exported.isEmpty()) {
            startSession({});
        } else {
            startSession(c.exported);
        }
        const DesktopSession session = find();
        EXPECT_TRUE(session.hasBus());
        EXPECT_EQ(session.display, c.display);
        EXPECT_EQ(session.xauthority, c.xauthority);
        EXPECT_EQ(session.whyNoDisplay.isEmpty(), !c.display.isEmpty()) << session.whyNoDisplay.toStdString();
    }
}

TEST_F(DesktopSessionTest, NoRuntimeFolderSaysSo) {
    QDir(root).removeRecursively();
    const DesktopSession session = find();
    EXPECT_TRUE(session.runtimeDirectory.isEmpty());
    for (const QString& why : {session.whyNoRuntimeDirectory, session.whyNoBus}) {
        EXPECT_TRUE(why.contains(runtime)) << why.toStdString();
    }
    EXPECT_FALSE(session.whyNoDisplay.isEmpty());
}

TEST_F(DesktopSessionTest, AdoptingFillsOnlyWhatThisProcessLacks) {
    startSession();
    tarvo::test::ScopedEnv environment;
    for (const char* name : {"DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
        environment.set(name, std::nullopt);
    }
    environment.set("XAUTHORITY", "/mine");
    DesktopSessionLookup lookup;
    lookup.runtimeRoot = root;
    const tarvo::test::LogCapture log;
    const DesktopSession session = plat::adoptDesktopSession(lookup);
    EXPECT_TRUE(log.all().contains(QStringLiteral("Desktop session: found DISPLAY=:42 from the systemd user manager")))
        << log.all().join('\n').toStdString();
    EXPECT_EQ(qEnvironmentVariable("DISPLAY"), QStringLiteral(":42"));
    EXPECT_EQ(qEnvironmentVariable("XDG_RUNTIME_DIR"), runtime);
    EXPECT_EQ(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), session.busAddress);
    EXPECT_EQ(qEnvironmentVariable("XAUTHORITY"), QStringLiteral("/mine"));
}

}  // namespace
