/*
 * Checks how file and folder locations are derived from the XDG environment variables, and how
 * private folders are created and vetted. Each path test works in a temporary XDG tree, changes
 * one variable, mode or link, and compares the resulting path. Folders meant to be private must
 * end up with mode 0700, and a symbolic link in their place is refused.
 */
#include "platform/core/Paths.h"

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempXdg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>

namespace {

namespace Paths = plat::Paths;

// Looks at the path itself without following a link, and keeps the permission bits together with
// setuid, setgid and sticky, so a stray special bit also fails a comparison with 0700. If lstat
// fails, the zeroed struct yields 0, which does not match either.
mode_t modeOf(const QString& path) {
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

TEST(PathsTest, PlacesFollowTheXdgVariables) {
    tarvo::test::TempXdg xdg;
    EXPECT_EQ(Paths::suiteDefaultsFile(QStringLiteral("K3P8R2V6N4.tarvo")),
              xdg.configHome() + QStringLiteral("/tarvo/K3P8R2V6N4.tarvo.json"));
    EXPECT_EQ(Paths::standardDefaultsFile(QStringLiteral("com.tarvo.menu")),
              xdg.configHome() + QStringLiteral("/tarvo/com.tarvo.menu.json"));
    EXPECT_EQ(Paths::deviceIdentifierFile(), xdg.dataHome() + QStringLiteral("/Tarvo/id"));
    EXPECT_EQ(Paths::cacheHome(), xdg.cacheHome());
    EXPECT_EQ(Paths::autostartDirectory(), xdg.configHome() + QStringLiteral("/autostart"));
}

TEST(PathsTest, UnsetOrRelativeXdgVariablesFallBackUnderHome) {
    tarvo::test::TempXdg xdg;
    // The three variables cover one case each: unset, relative and empty. All of them count as not
    // given and lead to the default below the home folder.
    qunsetenv("XDG_CONFIG_HOME");
    qputenv("XDG_DATA_HOME", "relative/data");
    qputenv("XDG_CACHE_HOME", "");
    EXPECT_EQ(Paths::configHome(), xdg.home() + QStringLiteral("/.config"));
    EXPECT_EQ(Paths::dataHome(), xdg.home() + QStringLiteral("/.local/share"));
    EXPECT_EQ(Paths::cacheHome(), xdg.home() + QStringLiteral("/.cache"));
}

TEST(PathsTest, SystemDataDirsAreAbsoluteCleanedAndKeptOnce) {
    tarvo::test::ScopedEnv environment;
    const QStringList defaults{QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    // Unset and empty both give the defaults. In the long list the second /opt/a is a repeat,
    // relative/b and the empty entry are dropped, /opt//c/./d/ becomes /opt/c/d and /opt/e/../f
    // becomes /opt/f. A list with only relative entries gives an empty result, not the defaults.
    const struct {
        std::optional<const char*> variable;
        QStringList expected;
    } cases[] = {
        {std::nullopt, defaults},
        {"", defaults},
        {"/opt/a/:relative/b:/opt/a:/opt//c/./d/::/opt/e/../f",
         {QStringLiteral("/opt/a"), QStringLiteral("/opt/c/d"), QStringLiteral("/opt/f")}},
        {"relative-only", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable.value_or("<unset>"));
        // An empty optional stands for an unset variable, which is a different input from one set
        // to an empty string.
        environment.set("XDG_DATA_DIRS", c.variable ? std::optional<QByteArray>(*c.variable) : std::nullopt);
        EXPECT_EQ(Paths::systemDataDirs(), c.expected);
    }
}

TEST(PathsTest, TemporaryDirectoryIsPrivateAndUnderTheRuntimeDirectory) {
    tarvo::test::TempXdg xdg;
    const auto folder = Paths::temporaryDirectory(QStringLiteral("com.tarvo.gif"));
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, xdg.runtimeDir() + QStringLiteral("/com.tarvo.gif"));
    EXPECT_EQ(modeOf(*folder), 0700u);
}

TEST(PathsTest, TemporaryDirectoryAvoidsARuntimeDirectoryOthersCanEnter) {
    tarvo::test::TempXdg xdg;
    ::chmod(QFile::encodeName(xdg.runtimeDir()).constData(), 0777);
    const auto folder = Paths::temporaryDirectory(QStringLiteral("com.tarvo.gif"));
    ASSERT_TRUE(folder);
    // Mode 0777 lets other users in, so the runtime directory is passed over and the folder goes
    // below the cache, with a further /tmp level.
    EXPECT_EQ(*folder, xdg.cacheHome() + QStringLiteral("/com.tarvo.gif/tmp"));
    EXPECT_EQ(modeOf(*folder), 0700u);
}

// Large temporary files stay off the runtime directory's memory-backed storage, whatever it is.
TEST(PathsTest, DiskTemporaryDirectoryIsPrivateAndUnderTheCacheAndRefusesALink) {
    tarvo::test::TempXdg xdg;
    const QString expected = xdg.cacheHome() + QStringLiteral("/com.tarvo.gif/tmp");
    // Asked for before the folder is made: the candidate call only computes the path, and the
    // existence check would mean nothing after diskTemporaryDirectory() has created it.
    EXPECT_EQ(Paths::diskTemporaryDirectoryCandidate(QStringLiteral("com.tarvo.gif")), expected);
    EXPECT_FALSE(QFileInfo::exists(expected)) << "the candidate is not created";
    const auto folder = Paths::diskTemporaryDirectory(QStringLiteral("com.tarvo.gif"));
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, expected);
    EXPECT_EQ(modeOf(*folder), 0700u);

    const QString elsewhere = xdg.root() + QStringLiteral("/elsewhere");
    // The link gets an existing folder as its target, so the refusal comes from the link itself
    // and not from a dangling path.
    QDir().mkpath(elsewhere);
    QDir().mkpath(xdg.cacheHome() + QStringLiteral("/com.tarvo.other"));
    QFile::link(elsewhere, xdg.cacheHome() + QStringLiteral("/com.tarvo.other/tmp"));
    EXPECT_FALSE(Paths::diskTemporaryDirectory(QStringLiteral("com.tarvo.other")));
}

TEST(PathsTest, PrivateDirectoryRefusesALinkAndTightensAnOpenFolder) {
    tarvo::test::TempXdg xdg;
    const QString open = xdg.root() + QStringLiteral("/open");
    QDir().mkpath(open);
    ::chmod(QFile::encodeName(open).constData(), 0755);
    EXPECT_TRUE(Paths::ensurePrivateDirectory(open));
    // The folder existed with mode 0755 and was accepted, but only after group and others lost
    // their access.
    EXPECT_EQ(modeOf(open), 0700u);

    const QString link = xdg.root() + QStringLiteral("/link");
    QFile::link(open, link);
    // The target has just been made private, so the link is the only reason left to refuse.
    EXPECT_FALSE(Paths::ensurePrivateDirectory(link));
}

}  // namespace
