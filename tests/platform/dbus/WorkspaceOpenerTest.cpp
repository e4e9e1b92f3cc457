#include "platform/dbus/WorkspaceOpener.h"

#include "tests/support/PrivateBus.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using tarvo::test::PrivateBus;
using tarvo::test::waitUntil;

using namespace std::chrono_literals;

// A "browser" for $BROWSER that records each command line it is given: the
// argument count, then one argument per line.
class RecordingBrowser {
public:
    // Each run writes its command line to a file of its own and renames it into
    // place when complete: runs started together must not interleave their lines.
    RecordingBrowser() {
        QFile script(path());
        script.open(QIODevice::WriteOnly);
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "record=$(mktemp '%1/run.XXXXXX') || exit 1\n"
                                    "{ echo \"$#\"; for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done; }"
                                    " > \"$record\" && mv \"$record\" \"$record.done\"\n")
                         .arg(dir_.path())
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString path() const { return dir_.filePath(QStringLiteral("browser")); }

    // Every complete command line so far, in no particular order.
    QList<QStringList> commandLines() const {
        QList<QStringList> result;
        const QDir dir(dir_.path());
        for (const QString& name : dir.entryList({QStringLiteral("*.done")}, QDir::Files)) {
            QFile record(dir.filePath(name));
            if (!record.open(QIODevice::ReadOnly)) {
                continue;
            }
            QStringList lines = QString::fromUtf8(record.readAll()).split(QLatin1Char('\n'));
            const int count = lines.takeFirst().toInt();
            result.append(lines.mid(0, count));
        }
        return result;
    }

private:
    QTemporaryDir dir_;
};

// Stands in for org.freedesktop.portal.Desktop. It lives on its own thread, since the
// opener blocks the main thread while it waits for the answer.
class FakeOpenUriPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.OpenURI")
public:
    std::atomic<bool> refuses = false;

    QStringList receivedUris() const {
        const std::lock_guard lock(mutex_);
        return receivedUris_;
    }

public slots:
    QDBusObjectPath OpenURI(const QString& parentWindow, const QString& uri, const QVariantMap& options) {
        Q_UNUSED(parentWindow);
        Q_UNUSED(options);
        {
            const std::lock_guard lock(mutex_);
            receivedUris_.append(uri);
        }
        if (refuses) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotAllowed"), QStringLiteral("refused"));
            return {};
        }
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/portal/desktop/request/1_1/t"));
    }

private:
    mutable std::mutex mutex_;
    QStringList receivedUris_;
};

class WorkspaceOpenerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.isRunning()) << "dbus-daemon did not start";
        ASSERT_TRUE(opener_.isConnected());
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
            << "xdg-open (xdg-utils) is not installed";
        // Nothing in the system's XDG dirs and no desktop for xdg-open and xdg-mime to
        // find: $BROWSER is the only way out, unless a test registers a handler.
        environment_.set("XDG_DATA_DIRS", QFile::encodeName(emptyDirs_.path()));
        environment_.set("XDG_CONFIG_DIRS", QFile::encodeName(emptyDirs_.path()));
        for (const char* desktopHint : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                        "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG"}) {
            environment_.set(desktopHint, std::nullopt);
        }
        // xdg-open asks the session bus which desktop runs: let it ask ours.
        environment_.set("DBUS_SESSION_BUS_ADDRESS", bus_.address().toUtf8());
        environment_.set("BROWSER", QFile::encodeName(browser_.path()));
    }

    void startPortal(bool withOpenUri = true) {
        portalConnection_ = bus_.connect(QStringLiteral("portal"));
        if (withOpenUri) {
            portal_ = new FakeOpenUriPortal;
            QObject::connect(&portalThread_, &QThread::finished, portal_, &QObject::deleteLater);
            portal_->moveToThread(&portalThread_);
            portalThread_.start();
            ASSERT_TRUE(portalConnection_->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), portal_,
                                                          QDBusConnection::ExportAllSlots));
        }
        ASSERT_TRUE(portalConnection_->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }

    void stopPortal() {
        portalConnection_->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        portalConnection_->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    }

    void TearDown() override {
        if (portalConnection_) {
            stopPortal();
        }
        portalThread_.quit();
        portalThread_.wait();
    }

    bool canOpen(const QString& link) { return plat::WorkspaceOpener::canOpen(QUrl(link), opener_); }
    bool open(const QString& link) { return plat::WorkspaceOpener::open(QUrl(link), opener_); }

    // Waits for the browser to have been started count times.
    QList<QStringList> browserCommandLines(qsizetype count) {
        waitUntil([&] { return browser_.commandLines().size() >= count; });
        return browser_.commandLines();
    }

    PrivateBus bus_;
    QDBusConnection opener_ = bus_.connect(QStringLiteral("opener"));
    tarvo::test::TempXdg xdg_;
    QTemporaryDir emptyDirs_;
    tarvo::test::ScopedEnv environment_;
    RecordingBrowser browser_;
    std::optional<QDBusConnection> portalConnection_;
    QThread portalThread_;
    FakeOpenUriPortal* portal_ = nullptr;  // deleted on its own thread when that thread finishes
};

const char* const kRefusedLinks[] = {
    "",
    "file:///etc/passwd",
    "javascript:alert(1)",
    "tarvo-menu://upload-canceled?path=/tmp/a.mp4",
    "TARVO-MENU://upload-canceled",
    "smb://server/share",
    "x-tarvo-custom://anything",
    "mailto:someone@example.com",
    "https:///no-host",
    "http:no-host",
    "https://user:secret@example.com/",
    "https://example.com@elsewhere.example/",
    "https://example.com/a%0Ab",
    "https://example.com/\x7f",
};

TEST_F(WorkspaceOpenerTest, OnlyWebLinksAreHandedToThePortal) {
    startPortal();
    for (const char* link : kRefusedLinks) {
        SCOPED_TRACE(link);
        EXPECT_FALSE(canOpen(QString::fromLatin1(link)));
        EXPECT_FALSE(open(QString::fromLatin1(link)));
    }
    EXPECT_TRUE(open(QStringLiteral("https://example.com/")));
    EXPECT_EQ(portal_->receivedUris(), QStringList{QStringLiteral("https://example.com/")});
}

TEST_F(WorkspaceOpenerTest, OnlyWebLinksAreHandedToXdgOpen) {
    for (const char* link : kRefusedLinks) {
        SCOPED_TRACE(link);
        EXPECT_FALSE(canOpen(QString::fromLatin1(link)));
        EXPECT_FALSE(open(QString::fromLatin1(link)));
    }
    // Anything started above would be in the log before this.
    ASSERT_TRUE(open(QStringLiteral("https://example.com/")));
    EXPECT_EQ(browserCommandLines(1), QList<QStringList>{{QStringLiteral("https://example.com/")}});
}

TEST_F(WorkspaceOpenerTest, WithoutPortalXdgOpenGetsTheEncodedLinkAsOneArgument) {
    const std::map<QString, QString> encodedOfLink{
        {QStringLiteral("https://example.com/a b?x=1&y=2"), QStringLiteral("https://example.com/a%20b?x=1&y=2")},
        {QStringLiteral("HTTP://Example.COM/Path"), QStringLiteral("http://example.com/Path")},
        {QStringLiteral("https://example.com/$(touch x);`id`|\"q\"'s'"),
         QStringLiteral("https://example.com/$(touch%20x);%60id%60%7C%22q%22's'")},
    };
    EXPECT_TRUE(canOpen(QStringLiteral("https://example.com/")));
    QList<QStringList> expected;
    for (const auto& [link, encoded] : encodedOfLink) {
        ASSERT_TRUE(open(link));
        expected.append(QStringList{encoded});
    }
    // Separate processes: they may finish in any order.
    QList<QStringList> commandLines = browserCommandLines(expected.size());
    std::sort(commandLines.begin(), commandLines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(commandLines, expected);
}

TEST_F(WorkspaceOpenerTest, WithoutPortalAHandlerMustBeRegisteredOrNamedInBrowser) {
    if (!QStandardPaths::findExecutable(QStringLiteral("x-www-browser")).isEmpty() ||
        !QStandardPaths::findExecutable(QStringLiteral("www-browser")).isEmpty()) {
        GTEST_SKIP() << "this machine has a browser that xdg-open falls back to";
    }
    environment_.set("BROWSER", std::nullopt);
    EXPECT_FALSE(canOpen(QStringLiteral("https://example.com/")));

    // A handler for https only, as a desktop would register it.
    QDir(xdg_.dataHome()).mkpath(QStringLiteral("applications"));
    QFile entry(xdg_.dataHome() + QStringLiteral("/applications/test-browser.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(
        "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=/bin/true %u\n"
        "MimeType=x-scheme-handler/https;\n");
    entry.close();
    QFile defaults(xdg_.configHome() + QStringLiteral("/mimeapps.list"));
    ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
    defaults.write("[Default Applications]\nx-scheme-handler/https=test-browser.desktop\n");
    defaults.close();
    EXPECT_TRUE(canOpen(QStringLiteral("https://example.com/")));
    EXPECT_FALSE(canOpen(QStringLiteral("http://example.com/")));
}

TEST_F(WorkspaceOpenerTest, ThePortalTakesLinksAndXdgOpenIsNotStarted) {
    startPortal();
    environment_.set("BROWSER", std::nullopt);
    EXPECT_TRUE(canOpen(QStringLiteral("https://example.com/")));
    environment_.set("BROWSER", QFile::encodeName(browser_.path()));

    EXPECT_TRUE(open(QStringLiteral("https://example.com/a b")));
    // A refusal is the portal's answer: the link must not then open a second way.
    portal_->refuses = true;
    EXPECT_FALSE(open(QStringLiteral("https://example.com/refused")));
    EXPECT_EQ(portal_->receivedUris(), (QStringList{QStringLiteral("https://example.com/a%20b"),
                                                    QStringLiteral("https://example.com/refused")}));

    // Anything started above would be in the log before this.
    stopPortal();
    ASSERT_TRUE(open(QStringLiteral("https://example.com/after")));
    EXPECT_EQ(browserCommandLines(1), QList<QStringList>{{QStringLiteral("https://example.com/after")}});
}

TEST_F(WorkspaceOpenerTest, APortalThatCannotOpenLinksFallsBackToXdgOpen) {
    startPortal(false);
    ASSERT_TRUE(open(QStringLiteral("https://example.com/")));
    EXPECT_EQ(browserCommandLines(1), QList<QStringList>{{QStringLiteral("https://example.com/")}});
}

// A folder goes to xdg-open as its file URL, one argument (no file manager is registered here, so
// xdg-open ends at $BROWSER); a file, a relative path or no path at all starts nothing.
TEST_F(WorkspaceOpenerTest, AFolderGoesToXdgOpenAsItsFileUrl) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("-My Videos"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(dir.filePath(QStringLiteral("a.mp4")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (const QString& refused : {file.fileName(), QString(), QStringLiteral("Videos")}) {
        EXPECT_FALSE(plat::WorkspaceOpener::openFolder(refused)) << refused.toStdString();
    }
    // Anything started above would be in the log before this.
    ASSERT_TRUE(plat::WorkspaceOpener::openFolder(folder));
    EXPECT_EQ(browserCommandLines(1), QList<QStringList>{{QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded)}});
}

}  // namespace

#include "WorkspaceOpenerTest.moc"
