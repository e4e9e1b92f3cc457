// Files opened with tarvo-menu as it runs, installed and signed like a release: a second start
// with files on its command line hands them to the running copy, which hands each local file to
// the still-capture application (a signed install of the fake program, started by Tarvo Menu) as
// its "upload" URL; a web link and a folder among them are left out.
#include "menu/shell/SharedSettingStore.h"
#include "shared/BuildText.h"
#include "shared/TarvoAppDestination.h"
#include "shared/UrlQuery.h"
#include "tarvo/BuildInfo.h"
#include "tests/support/FakeApp.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/StopProcess.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tarvo::test::FakeApp;
using tarvo::test::TestKeyPair;
using tarvo::test::waitUntil;

const QString kMenuBusName = tarvo::build::text(tarvo::build::kMenuBundleId);

QString itemValue(const QUrl& url, const QString& name) {
    for (const tarvo::QueryItem& item : tarvo::queryItems(url)) {
        if (item.name == name) return item.value.value_or(QString());
    }
    return {};
}

TEST(OpenedFilesProgramTest, FilesOpenedWithASecondStartReachTheStillCaptureApplicationAsUploads) {
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(kMenuBusName))
        << "another copy of the program is running";
    tarvo::test::TempXdg xdg;
    tarvo::test::ScopedEnv environment("XDG_DATA_DIRS", QFile::encodeName(xdg.root() + QStringLiteral("/none")));
    tarvo::menu::setSharedSettingValue(tarvo::menu::SharedSettingKey::isFirstLaunch, plat::Json(false));

    // The still-capture application's personal edition, under the name Tarvo Menu looks for first;
    // Tarvo Menu starts it when it has something to upload.
    const QString stillName = tarvo::AppDestination::candidateBundleIdentifiers(tarvo::TarvoAppDestination::tarvo,
                                                                                tarvo::AppDestination::isDevBuild())
                                  .front();
    QTemporaryDir scratch;
    const QString record = scratch.filePath(QStringLiteral("still.jsonl"));
    const auto still =
        tarvo::test::makeSignedInstall(xdg.dataHome(), stillName, FakeApp::builtExecutable(), TestKeyPair::buildKey());
    ASSERT_TRUE(FakeApp::writeConfigBeside(still.executable, {stillName, record, {}, {}, 60000}));

    // The files: a picture whose name needs encoding, and a folder.
    const QString picture = scratch.filePath(QStringLiteral("shot & more #1.png"));
    QFile file(picture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("picture");
    file.close();
    ASSERT_TRUE(QDir(scratch.path()).mkdir(QStringLiteral("folder")));

    const auto menu = tarvo::test::makeSignedInstall(xdg.dataHome(), kMenuBusName, QStringLiteral(TARVO_MENU_PROGRAM),
                                                     TestKeyPair::buildKey());
    QProcessEnvironment processEnvironment = QProcessEnvironment::systemEnvironment();
    processEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    QProcess running;
    running.setProcessEnvironment(processEnvironment);
    running.setProcessChannelMode(QProcess::ForwardedChannels);
    running.start(menu.executable, {});
    ASSERT_TRUE(running.waitForStarted(10'000));
    ASSERT_TRUE(
        waitUntil([] { return QDBusConnection::sessionBus().interface()->isServiceRegistered(kMenuBusName); }, 20s));

    // A second start, as a file manager's "Open With" or a terminal makes it: it hands the files
    // over and ends.
    QProcess second;
    second.setProcessEnvironment(processEnvironment);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.setWorkingDirectory(scratch.path());
    second.start(menu.executable, {QStringLiteral("https://example.com/picture.png"), QStringLiteral("folder"),
                                   QStringLiteral("shot & more #1.png")});
    ASSERT_TRUE(second.waitForFinished(20'000));
    EXPECT_EQ(second.exitCode(), 0);

    ASSERT_TRUE(FakeApp::waitForCalls(record, 1, 20s)) << "the still-capture application got no upload";
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return FakeApp::readCalls(record).size() > 1; }))
        << "something else than the file was handed over";
    const auto calls = FakeApp::readCalls(record);
    ASSERT_EQ(calls.at(0).method, QStringLiteral("Open"));
    ASSERT_EQ(calls.at(0).uris.size(), 1);
    const QUrl url(calls.at(0).uris.at(0));
    EXPECT_EQ(url.scheme(), QStringLiteral("tarvo"));
    EXPECT_EQ(tarvo::exactHost(calls.at(0).uris.at(0)), QStringLiteral("upload"));
    EXPECT_EQ(itemValue(url, QStringLiteral("path")), QFileInfo(picture).absoluteFilePath());
    EXPECT_EQ(itemValue(url, QStringLiteral("fileName")), QStringLiteral("shot & more #1.png"));

    tarvo::test::stopProcess(running);
    FakeApp::terminateOwner(stillName);
}

}  // namespace
