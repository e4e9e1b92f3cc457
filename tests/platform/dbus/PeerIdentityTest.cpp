#include "platform/dbus/PeerIdentity.h"

#include "platform/dbus/ProcessIdentity.h"
#include "tests/support/FakeApp.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/TempXdg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using tarvo::test::FakeApp;
using tarvo::test::ScopedEnv;

constexpr QFile::Permissions kDirPermissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

class PeerIdentityTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(key.isValid()); }

    tarvo::test::SignedInstall installSigned(const QString& dataDir, tarvo::test::SignedInstallOptions options = {}) {
        return tarvo::test::makeSignedInstall(dataDir, bundleId, FakeApp::builtExecutable(), key, options);
    }

    tarvo::test::TempXdg xdg;
    tarvo::test::TestKeyPair key;
    const plat::CodeVerifier verifier{key.publicKey()};
    const QString bundleId = FakeApp::uniqueBusName(QStringLiteral("com.tarvo.test.peer"));
};

TEST_F(PeerIdentityTest, OnlyALiveSenderSignedByTheTeamIsTrusted) {
    tarvo::test::TestKeyPair otherKey;
    ASSERT_TRUE(otherKey.isValid());
    struct Case {
        const char* name;
        tarvo::test::SignedInstall install;
        bool trusted;
    };
    const std::vector<Case> cases{
        {"signed by the team", installSigned(xdg.dataHome(), {.folderName = "signed"}), true},
        {"the same program unsigned", installSigned(xdg.dataHome(), {.folderName = "unsigned", .sign = false}), false},
        {"signed with another key",
         tarvo::test::makeSignedInstall(xdg.dataHome(), bundleId, FakeApp::builtExecutable(), otherKey,
                                        {.folderName = "other-key"}),
         false},
    };
    for (const Case& senderCase : cases) {
        SCOPED_TRACE(senderCase.name);
        FakeApp sender(bundleId, senderCase.install.executable);
        ASSERT_TRUE(sender.start());

        const auto identity = plat::PeerIdentity::ofSender(sender.uniqueName(), verifier);

        EXPECT_EQ(identity.trusted, senderCase.trusted);
        EXPECT_EQ(identity.executable, QFileInfo(senderCase.install.executable).canonicalFilePath());
        EXPECT_EQ(identity.pid, static_cast<uint>(sender.pid()));
        // Signed or not, it is named after its file: the entry in the user's
        // own data dir does not count.
        EXPECT_EQ(identity.displayName, QFileInfo(senderCase.install.executable).fileName());
        sender.stop();
    }
}

TEST_F(PeerIdentityTest, SenderThatIsGoneIsUntrustedAndUnnamed) {
    const auto install = installSigned(xdg.dataHome());
    FakeApp sender(bundleId, install.executable);
    ASSERT_TRUE(sender.start());
    const QString uniqueName = sender.uniqueName();
    sender.stop();

    const auto identity = plat::PeerIdentity::ofSender(uniqueName, verifier);

    EXPECT_FALSE(identity.trusted);
    EXPECT_FALSE(identity.displayName.has_value());
}

// A running program whose file was swapped for another one since it started:
// what lies at the path now was never what runs.
TEST_F(PeerIdentityTest, SenderWhoseExecutableWasReplacedIsUntrusted) {
    const auto install = installSigned(xdg.dataHome());
    FakeApp sender(bundleId, install.executable);
    ASSERT_TRUE(sender.start());
    const QString replacement = install.executable + QStringLiteral(".new");
    ASSERT_TRUE(QFile::copy(install.executable, replacement));
    ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(install.executable).constData()),
              0);

    EXPECT_FALSE(plat::ProcessIdentity::executable(static_cast<uint>(sender.pid())).has_value());
    EXPECT_FALSE(plat::PeerIdentity::ofSender(sender.uniqueName(), verifier).trusted);
}

// The display name comes from a desktop entry only where root put it.
TEST_F(PeerIdentityTest, DisplayNameComesFromRootOwnedSystemEntriesOnly) {
    const auto install = installSigned(xdg.dataHome());
    const QString executable = QFileInfo(install.executable).canonicalFilePath();
    const QString fileName = QFileInfo(executable).fileName();
    const QString entryName = QStringLiteral("Fancy Recorder");
    QTemporaryDir systemDirs;
    const QString protectedDir = systemDirs.filePath(QStringLiteral("protected"));
    const QString openDir = systemDirs.filePath(QStringLiteral("group-writable"));
    for (const QString& dir : {protectedDir, openDir}) {
        ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/applications")));
        QFile entry(dir + QStringLiteral("/applications/fancy.desktop"));
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2 %U\n")
                        .arg(entryName, executable)
                        .toUtf8());
        QFile::setPermissions(dir + QStringLiteral("/applications"), kDirPermissions);
    }
    QFile::setPermissions(openDir + QStringLiteral("/applications"), QFile::ReadOwner | QFile::WriteOwner |
                                                                         QFile::ExeOwner | QFile::ReadGroup |
                                                                         QFile::WriteGroup | QFile::ExeGroup);

    {
        const ScopedEnv dataDirs("XDG_DATA_DIRS", QFile::encodeName(openDir));
        EXPECT_EQ(plat::PeerIdentity::displayNameFor(executable), fileName);
    }
    {
        const ScopedEnv dataDirs("XDG_DATA_DIRS", QFile::encodeName(xdg.root() + QStringLiteral("/nothing-here")));
        EXPECT_EQ(plat::PeerIdentity::displayNameFor(executable), fileName);
    }
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a root-owned data dir can only be made as root";
    }
    const ScopedEnv dataDirs("XDG_DATA_DIRS", QFile::encodeName(openDir + u':' + protectedDir));
    EXPECT_EQ(plat::PeerIdentity::displayNameFor(executable), entryName);
}

}  // namespace
