/*
 * Checks how installed copies of an app are found, ranked and asked for their version on Linux.
 * The fixture tests build desktop entries and signed installs under a temporary root, point the
 * XDG variables at them, then compare what all(), preferred(), forExecutable() and readVersion()
 * answer. The variables have to be set before a lookup, since the data directories searched come
 * from the environment. The TarvoInstall tests instead run the real CMake install step on the
 * build directory, once to follow its result through the same lookup and signature check, and then
 * with prefixes that it must refuse.
 */
#include "platform/apps/InstalledApps.h"

#include "tests/support/ScopedEnv.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/TempXdg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using plat::AppLocation;
using namespace plat::InstalledApps;
using namespace tarvo::test;

namespace {

const QString kVideoIdentifier = QStringLiteral("com.tarvo.gif.dev");

// The assertion is fatal only to this helper: on failure it returns early and the calling test
// goes on, already marked as failed. Empty permissions leave the file with the mode it was created
// with.
void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {}) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    file.close();
    if (permissions) {
        QFile::setPermissions(path, permissions);
    }
}

// The execute bit matters here: the "plain" file in the skipping test gets the same owner bits
// without it, and must not count as a program.
constexpr QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// GoogleTest builds a new fixture object for each test, so no test sees the entries or the key
// pair of another.
class InstalledAppsTest : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test signs with an unusable
    // key.
    void SetUp() override { ASSERT_TRUE(key_.isValid()); }

    // Only composes a path and creates nothing. A directory comes into being when something is
    // installed or written there.
    QString dataDir(const QString& name) const { return xdg_.root() + u'/' + name; }
    // Identifier, program and key are the same for each install, so two copies differ only in
    // directory and options.
    SignedInstall installIn(const QString& dir, const SignedInstallOptions& options = {}) {
        return makeSignedInstall(dir, kVideoIdentifier, QStringLiteral("/bin/true"), key_, options);
    }

    TempXdg xdg_;
    TestKeyPair key_;
};

TEST_F(InstalledAppsTest, DataDirsFollowTheBaseDirectoryRules) {
    {
        // "/opt/a/" loses its trailing slash, the relative and the empty element are dropped, and
        // the last "/opt/a" repeats the first once that slash is gone. Two of the five elements
        // are left, behind the data home.
        const ScopedEnv dirs("XDG_DATA_DIRS", "/opt/a/:relative/dir::/opt/b:/opt/a");
        EXPECT_EQ(dataDirs(), (QStringList{xdg_.dataHome(), "/opt/a", "/opt/b"}));
    }
    {
        const ScopedEnv dirs("XDG_DATA_DIRS", QByteArray());
        // A relative XDG_DATA_HOME is ignored too, which brings back .local/share under the home
        // directory, followed by the two standard system directories.
        const ScopedEnv home("XDG_DATA_HOME", "relative/data");
        EXPECT_EQ(dataDirs(), (QStringList{xdg_.home() + "/.local/share", "/usr/local/share", "/usr/share"}));
    }
}

TEST_F(InstalledAppsTest, ListsCopiesInPrecedenceOrderAndPrefersTheFirst) {
    const ScopedEnv dirs("XDG_DATA_DIRS", QFile::encodeName(dataDir("system1") + u':' + dataDir("system2")));
    // Installed in an order other than the expected one, so a result sorted by creation would
    // fail: the data home must come first, then the directories as XDG_DATA_DIRS lists them.
    const SignedInstall system2 = installIn(dataDir("system2"));
    const SignedInstall home = installIn(xdg_.dataHome());
    const SignedInstall system1 = installIn(dataDir("system1"));

    const std::vector<AppLocation> copies = all(kVideoIdentifier);
    // Fatal, because the lines below index three elements.
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[0], home.location(kVideoIdentifier));
    EXPECT_EQ(copies[1], system1.location(kVideoIdentifier));
    EXPECT_EQ(copies[2], system2.location(kVideoIdentifier));
    EXPECT_EQ(copies[0].desktopEntry, xdg_.dataHome() + "/applications/" + kVideoIdentifier + ".desktop");
    // Locations carry resolved paths, so the expected side is made canonical as well; the two
    // could otherwise differ if the temporary directory lay behind a symbolic link.
    EXPECT_EQ(copies[0].installDir, QFileInfo(home.installDir).canonicalFilePath());
    EXPECT_EQ(preferred(kVideoIdentifier), copies[0]);
    EXPECT_TRUE(all(QStringLiteral("com.tarvo.menu.dev")).empty());
    EXPECT_EQ(preferred(QStringLiteral("com.tarvo.menu.dev")), std::nullopt);
}

TEST_F(InstalledAppsTest, SkipsEntriesThatDoNotNameAnExecutableByAbsolutePath) {
    const QString program = xdg_.root() + "/programs/app";
    writeFile(program, "#!/bin/sh\n", kExecutable);
    const QString plainFile = xdg_.root() + "/programs/plain";
    writeFile(plainFile, "data", QFile::ReadOwner | QFile::WriteOwner);

    // Each entry has one reason to be skipped. The link, hidden and typeless ones name the working
    // program, so only those keys can rule them out, and the folder shows that an existing
    // absolute path is not enough. The first member also becomes a directory name in a
    // colon-separated list, so it must hold no colon.
    const std::vector<std::pair<const char*, QString>> entries = {
        {"relative Exec", "[Desktop Entry]\nType=Application\nExec=app %U\n"},
        {"missing program", "[Desktop Entry]\nType=Application\nExec=" + program + "-gone\n"},
        {"not executable", "[Desktop Entry]\nType=Application\nExec=" + plainFile + "\n"},
        {"a folder", "[Desktop Entry]\nType=Application\nExec=" + xdg_.root() + "\n"},
        {"no Exec", "[Desktop Entry]\nType=Application\n"},
        {"broken Exec", "[Desktop Entry]\nType=Application\nExec=\"" + program + "\n"},
        {"a link", "[Desktop Entry]\nType=Link\nExec=" + program + "\nURL=https://example.com\n"},
        {"no Type", "[Desktop Entry]\nExec=" + program + "\n"},
        {"hidden", "[Desktop Entry]\nType=Application\nHidden=true\nExec=" + program + "\n"},
        {"malformed file", "Exec=" + program + "\n[Desktop Entry]\nType=Application\n"},
    };
    // A lookup goes by the file name <identifier>.desktop, so ten entries for one identifier need
    // ten data directories. A single all() call then covers them together.
    QStringList dirs;
    for (const auto& [name, text] : entries) {
        const QString dir = dataDir(QString::fromLatin1(name));
        writeFile(dir + "/applications/" + kVideoIdentifier + ".desktop", text.toUtf8());
        dirs << dir;
    }
    const ScopedEnv dirsVariable("XDG_DATA_DIRS", QFile::encodeName(dirs.join(u':')));
    EXPECT_TRUE(all(kVideoIdentifier).empty());

    // The same program named properly does count.
    writeFile(xdg_.dataHome() + "/applications/" + kVideoIdentifier + ".desktop",
              ("[Desktop Entry]\nType=Application\nExec=" + program + " %U\n").toUtf8());
    // The ten bad directories are still listed in XDG_DATA_DIRS, so a size of one counts the good
    // entry and again none of the others. It also shows that the empty result above was not due to
    // the program or the identifier.
    ASSERT_EQ(all(kVideoIdentifier).size(), 1u);
    EXPECT_EQ(all(kVideoIdentifier)[0].executable, QFileInfo(program).canonicalFilePath());
}

TEST_F(InstalledAppsTest, RefusesIdentifiersThatAreNotPlainNames) {
    writeFile(xdg_.root() + "/escape.desktop", "[Desktop Entry]\nType=Application\nExec=/bin/true\n");
    // "../../escape" climbs out of a data directory's applications folder, and the file written
    // above is a well-formed entry for a real program, so its content gives no ground for refusal.
    // "a/b" would reach into a subfolder, and an empty name would look for a file called just
    // ".desktop".
    for (const QString& identifier : {QStringLiteral("../../escape"), QStringLiteral(""), QStringLiteral("a/b")}) {
        EXPECT_TRUE(all(identifier).empty()) << identifier.toStdString();
    }
}

TEST_F(InstalledAppsTest, ResolvesTheExecutableThroughSymbolicLinks) {
    // Without an entry of its own, this install can be found only through the one written below,
    // whose Exec names the link.
    const SignedInstall real = installIn(dataDir("real"), {.writeDesktopEntry = false});
    const QString link = xdg_.root() + "/bin-link";
    ASSERT_TRUE(QFile::link(real.executable, link));
    writeFile(xdg_.dataHome() + "/applications/" + kVideoIdentifier + ".desktop",
              ("[Desktop Entry]\nType=Application\nExec=" + link + "\n").toUtf8());

    const std::optional<AppLocation> copy = preferred(kVideoIdentifier);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->executable, QFileInfo(real.executable).canonicalFilePath());
    // The install directory follows from the resolved program, not from the folder that holds the
    // link.
    EXPECT_EQ(copy->installDir, QFileInfo(real.installDir).canonicalFilePath());
}

TEST_F(InstalledAppsTest, FindsTheEntryOfARunningExecutable) {
    const ScopedEnv dirs("XDG_DATA_DIRS", QFile::encodeName(dataDir("system")));
    installIn(xdg_.dataHome());
    const SignedInstall system = installIn(dataDir("system"));
    const QString link = xdg_.root() + "/running-exe";
    ASSERT_TRUE(QFile::link(system.executable, link));

    // The copy in the data home ranks first, so preferred() would answer that one. Here the
    // program's resolved path decides, and the link leads to the system copy.
    EXPECT_EQ(forExecutable(kVideoIdentifier, link), system.location(kVideoIdentifier));

    const SignedInstall unlisted = installIn(dataDir("unlisted"), {.writeDesktopEntry = false});
    // With no entry naming the program, a location still comes back, filled in from the path and
    // the identifier alone; the empty desktopEntry marks the difference.
    const AppLocation unknown = forExecutable(kVideoIdentifier, unlisted.executable);
    EXPECT_TRUE(unknown.desktopEntry.isEmpty());
    EXPECT_EQ(unknown.executable, QFileInfo(unlisted.executable).canonicalFilePath());
    EXPECT_EQ(unknown.installDir, QFileInfo(unlisted.installDir).canonicalFilePath());
    EXPECT_EQ(unknown.bundleIdentifier, kVideoIdentifier);
}

TEST_F(InstalledAppsTest, ReadsTheSignedVersionElseTheDesktopEntrys) {
    const plat::CodeVerifier verifier(key_.publicKey());
    // The signed and the claimed version differ on purpose, so the answer tells which source was
    // used: 2.0.0 from the signature, 1.5 from the entry.
    const SignedInstall signedCopy =
        installIn(dataDir("signed"), {.version = QStringLiteral("2.0.0"), .desktopVersion = QStringLiteral("1.5")});
    EXPECT_EQ(readVersion(signedCopy.location(kVideoIdentifier), verifier), QStringLiteral("2.0.0"));
    // The compiled-in key did not sign it, so only the entry's claim is left.
    EXPECT_EQ(readVersion(signedCopy.location(kVideoIdentifier)), QStringLiteral("1.5"));

    // Signed with the right key, but for com.tarvo.menu while the location says com.tarvo.gif.dev.
    // The signed 2.0.0 therefore does not count and the entry's 1.6 is used.
    const SignedInstall otherIdentifier =
        installIn(dataDir("other"), {.signedIdentifier = QStringLiteral("com.tarvo.menu"),
                                     .version = QStringLiteral("2.0.0"),
                                     .desktopVersion = QStringLiteral("1.6")});
    EXPECT_EQ(readVersion(otherIdentifier.location(kVideoIdentifier), verifier), QStringLiteral("1.6"));

    const SignedInstall bare = installIn(dataDir("bare"), {.desktopVersion = std::nullopt, .sign = false});
    EXPECT_EQ(readVersion(bare.location(kVideoIdentifier), verifier), std::nullopt);
    AppLocation noEntry = bare.location(kVideoIdentifier);
    // A location without an entry is what forExecutable() gives for an unlisted program, so
    // reading its version has to cope with an empty path.
    noEntry.desktopEntry.clear();
    EXPECT_EQ(readVersion(noEntry, verifier), std::nullopt);
}

}  // namespace

namespace {

TEST(TarvoInstall, InstallsACopyThatIsFoundAndPassesTheCompiledInKey) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // A prefix with characters that need quoting in Exec.
    const QString prefix = root.path() + QStringLiteral("/pre fix $x'y");
    QProcess install;
    // Error output joins standard output, so that readAll() in the failure message below shows
    // both.
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(TARVO_CMAKE_COMMAND),
                  {QStringLiteral("--install"), QStringLiteral(TARVO_BUILD_DIR), QStringLiteral("--component"),
                   QStringLiteral("tarvo-install-probe"), QStringLiteral("--prefix"), prefix});
    // False both when the process could not be started and when two minutes ran out; the exit code
    // is looked at only after this.
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    const QString identifier = QStringLiteral(TARVO_INSTALL_PROBE_ID);
    const QString installDir = prefix + QStringLiteral("/" TARVO_INSTALL_LIBEXECDIR "/tarvo/") + identifier;
    const QString entry = prefix + QStringLiteral("/share/applications/") + identifier + QStringLiteral(".desktop");

    TempXdg xdg;
    // The lookup now covers the temporary data home and the prefix's share directory, so the probe
    // is found by the same route as any installed app.
    const ScopedEnv dirs("XDG_DATA_DIRS", QFile::encodeName(prefix + QStringLiteral("/share")));
    const std::optional<AppLocation> copy = preferred(identifier);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->desktopEntry, entry);
    EXPECT_EQ(copy->executable, QFileInfo(installDir + QStringLiteral("/tarvo-install-probe")).canonicalFilePath());
    EXPECT_EQ(copy->installDir, QFileInfo(installDir).canonicalFilePath());
    EXPECT_EQ(plat::CodeVerifier().check(*copy, identifier), plat::CodeVerifier::Status::valid);
    EXPECT_EQ(readVersion(*copy), QStringLiteral(TARVO_PROJECT_VERSION));

    // The signed binary holds no debugging information: it went to a file of its own, by build id,
    // under <prefix>/lib/debug, where a debugger finds it.
    const auto sections = [](const QString& file) {
        // A readelf that fails to finish gives an empty string, which would satisfy the check that
        // .debug_info is absent. The .gnu_debuglink check on the same binary fails in that case.
        QProcess readelf;
        readelf.start(QStringLiteral("readelf"), {QStringLiteral("--wide"), QStringLiteral("--sections"), file});
        return readelf.waitForFinished(30000) ? QString::fromUtf8(readelf.readAllStandardOutput()) : QString();
    };
    EXPECT_FALSE(sections(copy->executable).contains(QStringLiteral(".debug_info")));
    EXPECT_TRUE(sections(copy->executable).contains(QStringLiteral(".gnu_debuglink")));
    const QStringList debugFiles = QDir(prefix + QStringLiteral("/lib/debug/.build-id"))
                                       .entryList({QStringLiteral("*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    // Debug files lie at .build-id/<first two hex digits>/<remaining digits>.debug. One installed
    // program means one such folder with one file in it.
    ASSERT_EQ(debugFiles.size(), 1);
    const QDir idFolder(prefix + QStringLiteral("/lib/debug/.build-id/") + debugFiles.constFirst());
    const QStringList debugFile = idFolder.entryList({QStringLiteral("*.debug")}, QDir::Files);
    ASSERT_EQ(debugFile.size(), 1);
    EXPECT_TRUE(sections(idFolder.filePath(debugFile.constFirst())).contains(QStringLiteral(".debug_info")));

    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral(TARVO_DESKTOP_FILE_VALIDATE), {entry});
    ASSERT_TRUE(validate.waitForFinished(30000));
    const QString report = QString::fromUtf8(validate.readAll());
    EXPECT_EQ(validate.exitCode(), 0) << report.toStdString();
    // The validator can exit with 0 and still print warnings, so its text is searched as well.
    EXPECT_FALSE(report.contains(QStringLiteral("error")) || report.contains(QStringLiteral("warning")))
        << report.toStdString();
    // The entry is Tarvo Menu's: it handles no file type, so opening a picture never starts it.
    QFile installed(entry);
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    EXPECT_FALSE(installed.readAll().contains("MimeType")) << "the installed entry declares file types";
}

// A prefix the desktop entries could not carry whole is refused before anything is installed: a ";"
// (CMake would split the prefix there), a "%" (Exec would need it doubled, which GLib's reader
// does not take back) or a line break; for one program, and for the whole build, whose first files
// (Tarvo Video's clipboard holder) are not a program's own.
TEST(TarvoInstall, RefusesAPrefixTheDesktopEntriesCannotCarry) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // The other choice in the loop is an empty list, which adds no --component argument and so
    // makes CMake install the whole build.
    const QStringList oneProgram{QStringLiteral("--component"), QStringLiteral("tarvo-install-probe")};
    for (const QString& name :
         {QStringLiteral("pre semi;colon"), QStringLiteral("per%cent"), QStringLiteral("line\nbreak")}) {
        for (const QStringList& component : {oneProgram, QStringList()}) {
            SCOPED_TRACE(name.toStdString() + (component.isEmpty() ? " (whole build)" : " (one program)"));
            // The prefix sits directly under the root, so a piece of it would show up in the
            // listing below: cut at the ";", the first name would leave "pre semi" there. The root
            // also has to stay empty from one of the six runs to the next.
            const QString prefix = root.path() + QLatin1Char('/') + name;
            QProcess install;
            install.setProcessChannelMode(QProcess::MergedChannels);
            install.start(QStringLiteral(TARVO_CMAKE_COMMAND),
                          QStringList{QStringLiteral("--install"), QStringLiteral(TARVO_BUILD_DIR)} + component +
                              QStringList{QStringLiteral("--prefix"), prefix});
            ASSERT_TRUE(install.waitForFinished(120000));
            const QString output = QString::fromUtf8(install.readAll());
            EXPECT_NE(install.exitCode(), 0) << output.toStdString();
            // CMake wraps its messages: the words are looked for with the white space folded.
            EXPECT_TRUE(output.simplified().contains(QStringLiteral("an install prefix may not hold")))
                << output.toStdString();
            // Nothing was written, at the prefix or at a piece of it.
            EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        }
    }
}

}  // namespace
