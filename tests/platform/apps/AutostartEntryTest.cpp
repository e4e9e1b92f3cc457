/*
 * Runs AutostartEntry against real files in a temporary XDG tree and judges the outcome by what is
 * left on disk. Most tests arrange something at or around the entry's path, call enable() or
 * disable(), then look at the return value, isEnabled() and what now stands there. One
 * parameterised test also reads the written entry back through DesktopEntry and
 * desktop-file-validate, so that a program path has to survive the round trip. The helpers keep no
 * state and work on the path they are given.
 */
#include "platform/apps/AutostartEntry.h"

#include "platform/apps/DesktopEntry.h"
#include "platform/core/Paths.h"
#include "tests/support/QStringPrinting.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempXdg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <ostream>

using plat::AutostartEntry;
using plat::DesktopEntry;

namespace {

const QString kHelperIdentifier = QStringLiteral("com.tarvo.test.helper");
const QString kName = QStringLiteral("Test Helper");

// Asked anew on each call, because one test changes XDG_CONFIG_HOME after the fixture has been
// built.
QString autostartFolder() { return plat::Paths::autostartDirectory(); }

// The permission bits of the file or folder itself; -1 when there is none.
int modeOf(const QString& path) {
    struct stat status {};
    // lstat does not follow a link, so a link reports its own mode. The mask drops the file type
    // and keeps setuid, setgid and sticky beside the rwx bits: a plain file's 0100600 becomes
    // 0600, while a stray setuid bit would break the comparison.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

bool writeEntryFile(const QString& path, const QByteArray& bytes) {
    // Tests write here before enable() has made the folder. A failure to make it shows up as a
    // failed open below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    // A missing file and an empty one both give empty bytes, so the tests compare the result with
    // text that is not empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// desktop-file-validate's verdict: empty when the file passes without errors or warnings.
QString validationReport(const QString& path) {
    QProcess validate;
    // Both output channels go into one, so the search below sees a complaint wherever the tool
    // prints it.
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral(TARVO_DESKTOP_FILE_VALIDATE), {path});
    // This is false after 30 seconds and also when the tool could not be started, so both end in
    // the same report.
    if (!validate.waitForFinished(30000)) {
        return QStringLiteral("desktop-file-validate did not finish");
    }
    const QString report = QString::fromUtf8(validate.readAll());
    // The exit code alone does not decide: the text is searched as well, so a warning fails the
    // file even when the tool exits with 0. Other remarks, such as hints, let it pass.
    const bool passed = validate.exitStatus() == QProcess::NormalExit && validate.exitCode() == 0 &&
                        !report.contains(QStringLiteral("error")) && !report.contains(QStringLiteral("warning"));
    // The suffix keeps a failure without any output from looking like a pass: the caller then gets
    // " (exit code 1)" instead of an empty string.
    return passed ? QString() : report + QStringLiteral(" (exit code %1)").arg(validate.exitCode());
}

class AutostartEntryTest : public testing::Test {
protected:
    tarvo::test::TempXdg xdg;
    // Members are built in the order they are declared, so xdg is there before entry and outlives
    // it.
    AutostartEntry entry{kHelperIdentifier};
};

// Every character that the shell or the Exec rules give a meaning, in the
// folder names an install prefix may have.
class AutostartProgramPath : public testing::TestWithParam<const char*> {
protected:
    tarvo::test::TempXdg xdg;
};

TEST_P(AutostartProgramPath, ExecNamesExactlyTheProgramAndTheEntryValidates) {
    const QString program = QString::fromUtf8(GetParam());
    AutostartEntry entry(kHelperIdentifier);
    ASSERT_TRUE(entry.enable(kName, program));
    EXPECT_EQ(entry.filePath(), autostartFolder() + QStringLiteral("/com.tarvo.test.helper.desktop"));
    EXPECT_TRUE(entry.isEnabled());

    const std::optional<DesktopEntry> written = DesktopEntry::load(entry.filePath());
    ASSERT_TRUE(written.has_value()) << readFile(entry.filePath()).toStdString();
    // One list element means the quoting held. Split at its spaces, "/opt/Tarvo
    // Menu/libexec/launch helper" would come back as three arguments.
    EXPECT_EQ(written->execArguments(), QStringList{program}) << readFile(entry.filePath()).toStdString();
    // TryExec holds a path and not a command line, so the value must equal the program without the
    // quoting that Exec needs.
    EXPECT_EQ(written->value(QStringLiteral("TryExec")), program);
    EXPECT_EQ(written->value(QStringLiteral("Name")), kName);
    EXPECT_EQ(written->boolValue(QStringLiteral("NoDisplay")), true);
    EXPECT_EQ(written->boolValue(QStringLiteral("X-GNOME-Autostart-enabled")), true);
    EXPECT_EQ(validationReport(entry.filePath()), QString());
    EXPECT_EQ(modeOf(entry.filePath()), 0600) << "readable by the user alone";
    // QDir::Hidden matters here: without it a leftover whose name starts with a dot would go
    // unnoticed.
    EXPECT_EQ(QDir(autostartFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("com.tarvo.test.helper.desktop")})
        << "no temporary file is left behind";
}

// Each string becomes a test of its own. The raw literal passes the quote, backquote, dollar and
// backslash as they stand, "%U %f" looks like Exec field codes, and the last path has a folder
// whose name begins with a space.
INSTANTIATE_TEST_SUITE_P(AutostartEntry, AutostartProgramPath,
                         testing::Values("/opt/tarvo/libexec/helper", "/opt/Tarvo Menu/libexec/launch helper",
                                         R"(/opt/a"b`c$d\e/helper)", "/opt/100%/%U %f helper",
                                         "/opt/x;rm -rf ~ &/helper", "/opt/it's #1 (new)/helper",
                                         "/opt/Tarvo Menü/helper", "/opt/ leading space/helper"));

TEST_F(AutostartEntryTest, AProgramThatIsNoAbsoluteClearPathIsRefusedAndNothingIsWritten) {
    // The first four name no fixed file: they are empty or depend on a search path, a working
    // folder or a shell. The newline case would end the Exec line at "/opt/a" and add a second
    // Exec key of its own.
    for (const QString& program :
         {QString(), QStringLiteral("tarvo-menu-launch-helper"), QStringLiteral("./helper"), QStringLiteral("~/helper"),
          QStringLiteral("/opt/a\nExec=/bin/sh/helper"), QStringLiteral("/opt/a\tb")}) {
        SCOPED_TRACE(program.toStdString());
        EXPECT_FALSE(entry.enable(kName, program));
        EXPECT_FALSE(QFileInfo::exists(entry.filePath()));
        EXPECT_FALSE(entry.isEnabled());
    }
}

TEST_F(AutostartEntryTest, MissingFoldersAreMadePrivate) {
    // Two levels below the root that do not exist yet. The entry was built before this change, so
    // the test also needs the folder to be looked up when enable() runs.
    tarvo::test::ScopedEnv config("XDG_CONFIG_HOME", QFile::encodeName(xdg.root() + QStringLiteral("/new/config")));
    ASSERT_TRUE(entry.enable(kName, QStringLiteral("/opt/helper")));
    for (const QString& folder :
         {xdg.root() + QStringLiteral("/new"), xdg.root() + QStringLiteral("/new/config"), autostartFolder()}) {
        // A folder made with the common umask of 022 would show 0755 here, and one that was not
        // made would show -1.
        EXPECT_EQ(modeOf(folder), 0700) << folder.toStdString();
    }
}

// What a session would start, and what it would not.
TEST_F(AutostartEntryTest, IsEnabledOnlyForAnEntryASessionWouldStart) {
    struct Case {
        const char* what;
        std::optional<QByteArray> content;  // none: nothing at the path
        bool enabled;
    };
    // The text enable() writes for the same arguments, as the replace test below confirms byte for
    // byte.
    const QByteArray ours = *AutostartEntry::contents(kName, QStringLiteral("/opt/helper"));
    // Two cases are derived from our own text. Appending Hidden=true counts because the line lands
    // in the desktop entry's group, and the replacement needs the key spelled exactly so, or the
    // text would stay enabled and the case would fail.
    const Case cases[] = {
        {"missing", std::nullopt, false},
        {"ours", ours, true},
        {"another program's", "[Desktop Entry]\nType=Application\nName=x\nExec=/usr/bin/other\n", true},
        {"hidden", ours + "Hidden=true\n", false},
        {"switched off in the desktop's settings",
         QByteArray(ours).replace("X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled=false"), false},
        {"a link, not an application", "[Desktop Entry]\nType=Link\nName=x\nURL=https://example.invalid/\n", false},
        {"not a desktop entry", "Exec=/opt/helper\n", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left. The result is ignored because there is nothing to
        // remove the first time.
        QFile::remove(entry.filePath());
        // No content leaves the path bare, while the "empty" case has content of zero bytes and
        // does create a file.
        if (c.content) {
            ASSERT_TRUE(writeEntryFile(entry.filePath(), *c.content));
        }
        EXPECT_EQ(entry.isEnabled(), c.enabled);
    }
}

TEST_F(AutostartEntryTest, EnableReplacesWhatIsThereAndDisableRemovesIt) {
    // The old entry is hidden, so an enable() that merged its keys into the file would keep
    // Hidden=true and leave the entry disabled.
    ASSERT_TRUE(
        writeEntryFile(entry.filePath(), "[Desktop Entry]\nType=Application\nName=x\nExec=/opt/old\nHidden=true\n"));
    ASSERT_FALSE(entry.isEnabled());
    ASSERT_TRUE(entry.enable(kName, QStringLiteral("/opt/new")));
    EXPECT_TRUE(entry.isEnabled());
    EXPECT_EQ(readFile(entry.filePath()), *AutostartEntry::contents(kName, QStringLiteral("/opt/new")));

    EXPECT_TRUE(entry.disable());
    EXPECT_FALSE(QFileInfo::exists(entry.filePath()));
    EXPECT_TRUE(entry.disable()) << "an entry that is not there counts as removed";
}

// A link planted at the entry's name is replaced, never written through.
TEST_F(AutostartEntryTest, EnableReplacesALinkInsteadOfWritingThroughIt) {
    const QString target = xdg.home() + QStringLiteral("/.bashrc");
    ASSERT_TRUE(writeEntryFile(target, "keep me\n"));
    // QFile::link makes no parent folders, so the link below needs this one first.
    QDir().mkpath(autostartFolder());
    ASSERT_TRUE(QFile::link(target, entry.filePath()));

    ASSERT_TRUE(entry.enable(kName, QStringLiteral("/opt/helper")));
    EXPECT_FALSE(QFileInfo(entry.filePath()).isSymLink());
    EXPECT_EQ(readFile(target), "keep me\n");

    // A regular file stands here after enable(), and QFile::link does not overwrite an existing
    // name.
    ASSERT_TRUE(QFile::remove(entry.filePath()));
    ASSERT_TRUE(QFile::link(target, entry.filePath()));
    EXPECT_TRUE(entry.disable());
    EXPECT_EQ(readFile(target), "keep me\n") << "only the link goes";
}

// Refusals that hold for every user, root included (permission bits alone do not stop root).
TEST_F(AutostartEntryTest, WhatStandsInTheWayFailsTheChangeAndIsLeftAlone) {
    // A folder where the entry goes: it can be neither replaced nor removed.
    ASSERT_TRUE(QDir().mkpath(entry.filePath()));
    EXPECT_FALSE(entry.enable(kName, QStringLiteral("/opt/helper")));
    EXPECT_FALSE(entry.disable());
    EXPECT_TRUE(QFileInfo(entry.filePath()).isDir());
    EXPECT_FALSE(entry.isEnabled());

    // A file where the autostart folder goes: nothing can be written, and no entry is there to remove.
    ASSERT_TRUE(QDir(autostartFolder()).removeRecursively());
    ASSERT_TRUE(writeEntryFile(autostartFolder(), "not a folder\n"));
    EXPECT_FALSE(entry.enable(kName, QStringLiteral("/opt/helper")));
    // True, because no entry can exist below a plain file, and an absent entry counts as removed.
    EXPECT_TRUE(entry.disable());
    EXPECT_EQ(readFile(autostartFolder()), "not a folder\n");
}

TEST_F(AutostartEntryTest, AnIdentifierThatIsNoFileNameNamesNothing) {
    // With ".desktop" added, the second one climbs two levels out of the autostart folder, which
    // is the path the last check looks at.
    for (const QString& identifier : {QString(), QStringLiteral("../../.bashrc"), QStringLiteral("a/b")}) {
        SCOPED_TRACE(identifier.toStdString());
        AutostartEntry named(identifier);
        EXPECT_FALSE(named.enable(kName, QStringLiteral("/opt/helper")));
        // Unlike a missing entry, which counts as removed, an identifier that gives no usable name
        // makes disable() fail.
        EXPECT_FALSE(named.disable());
        EXPECT_FALSE(named.isEnabled());
    }
    // The folder itself is missing too, so the refusal comes before enable() makes any folders.
    EXPECT_FALSE(QFileInfo::exists(autostartFolder())) << "nothing was written anywhere";
    EXPECT_FALSE(QFileInfo::exists(xdg.root() + QStringLiteral("/.bashrc.desktop")));
}

}  // namespace
