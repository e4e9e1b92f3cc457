/*
 * Checks which copies of a program plat::appURLs finds for a bundle id, and in what order. The
 * fixture points the data directories at a temporary tree, into which tests install signed copies
 * of the fake program, and a FakeApp can hold the bundle id as its bus name to act as the running
 * copy. Expected results rest on both the installed files and the process that owns the name.
 */
#include "platform/dbus/AppRegistry.h"

#include "tests/support/FakeApp.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/TempXdg.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using tarvo::test::FakeApp;

class AppRegistryTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(key.isValid()); }

    QString systemDataDir() const { return xdg.root() + QStringLiteral("/system-data"); }
    tarvo::test::SignedInstall install(const QString& dataDir) {
        return tarvo::test::makeSignedInstall(dataDir, bundleId, FakeApp::builtExecutable(), key);
    }
    static QStringList executables(const std::vector<plat::AppLocation>& copies) {
        QStringList paths;
        for (const auto& copy : copies) {
            paths.append(copy.executable);
        }
        return paths;
    }
    // The registry reports paths with symbolic links resolved, so expected paths must be resolved
    // the same way. The file has to exist, as Qt gives an empty string otherwise.
    static QString canonical(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

    // Must stay declared before dataDirs, whose initializer calls systemDataDir() and so reads
    // xdg.root().
    tarvo::test::TempXdg xdg;
    // Installed copies come from the user's data dir, then this one.
    const tarvo::test::ScopedEnv dataDirs{"XDG_DATA_DIRS", QFile::encodeName(systemDataDir())};
    tarvo::test::TestKeyPair key;
    const QString bundleId = FakeApp::uniqueBusName(QStringLiteral("com.tarvo.test.registry"));
};

TEST_F(AppRegistryTest, NothingRunningOrInstalledGivesNoCopies) { EXPECT_TRUE(plat::appURLs(bundleId).empty()); }

TEST_F(AppRegistryTest, RunningCopyComesFirstThenPreferredThenEveryInstalledCopy) {
    const auto userCopy = install(xdg.dataHome());
    const auto systemCopy = install(systemDataDir());
    // Lies outside both data directories, so it can be found only through its running process.
    const QString looseCopy = FakeApp::copyExecutableTo(xdg.root() + QStringLiteral("/loose"));
    FakeApp running(bundleId, looseCopy);
    ASSERT_TRUE(running.start());

    const auto copies = plat::appURLs(bundleId);

    EXPECT_EQ(executables(copies),
              (QStringList{canonical(looseCopy), canonical(userCopy.executable), canonical(systemCopy.executable)}));
    ASSERT_FALSE(copies.empty());
    // A running copy without a desktop entry is still a copy, known by its folder.
    EXPECT_EQ(copies.front().desktopEntry, QString());
    EXPECT_EQ(copies.front().installDir, QFileInfo(canonical(looseCopy)).absolutePath());
}

TEST_F(AppRegistryTest, RunningCopyThatIsInstalledAppearsOnceAsTheInstalledCopy) {
    const auto userCopy = install(xdg.dataHome());
    const auto systemCopy = install(systemDataDir());
    // The system copy is the one running, because it would otherwise come second: its move to the
    // front shows that running outranks the directory order.
    FakeApp running(bundleId, systemCopy.executable);
    ASSERT_TRUE(running.start());

    const auto copies = plat::appURLs(bundleId);

    // Two, not three: the running process and its installed entry are merged, and the result
    // equals the installed location in full.
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies.at(0), systemCopy.location(bundleId));
    EXPECT_EQ(copies.at(1), userCopy.location(bundleId));
}

}  // namespace
