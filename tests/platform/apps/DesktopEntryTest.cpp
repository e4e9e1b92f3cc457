#include "platform/apps/DesktopEntry.h"
#include "tests/support/QStringPrinting.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

using plat::DesktopEntry;

namespace {

DesktopEntry parsed(const char* text) {
    const std::optional<DesktopEntry> entry = DesktopEntry::parse(QByteArray(text));
    EXPECT_TRUE(entry.has_value()) << text;
    return entry.value_or(*DesktopEntry::parse("[Desktop Entry]\n"));
}

struct ExecCase {
    const char* exec;  // as unescaped from the file
    std::optional<QStringList> arguments;
};

class ExecSplitting : public testing::TestWithParam<ExecCase> {};

TEST_P(ExecSplitting, SplitsArgumentsAndRemovesFieldCodes) {
    EXPECT_EQ(DesktopEntry::splitExec(QString::fromUtf8(GetParam().exec)), GetParam().arguments) << GetParam().exec;
}

INSTANTIATE_TEST_SUITE_P(
    DesktopEntry, ExecSplitting,
    testing::Values(ExecCase{"/opt/app/bin/app", QStringList{"/opt/app/bin/app"}},
                    ExecCase{"/opt/app  --flag   value", QStringList{"/opt/app", "--flag", "value"}},
                    ExecCase{"/opt/app %U", QStringList{"/opt/app"}},
                    ExecCase{"/opt/app %f %F %u %i %c %k %d %D %n %N %v %m", QStringList{"/opt/app"}},
                    ExecCase{"/opt/app --file=%f", QStringList{"/opt/app", "--file="}},
                    ExecCase{"/opt/app 100%%", QStringList{"/opt/app", "100%"}},
                    ExecCase{"/opt/app %%U", QStringList{"/opt/app", "%U"}},
                    ExecCase{R"("/opt/my app/bin" --x)", QStringList{"/opt/my app/bin", "--x"}},
                    ExecCase{R"("/opt/a\"b\`c\$d\\e")", QStringList{R"(/opt/a"b`c$d\e)"}},
                    ExecCase{R"(/opt/app "" x)", QStringList{"/opt/app", "", "x"}},
                    ExecCase{R"("/opt/app" "%u")", QStringList{"/opt/app"}},
                    // Broken quoting, reserved characters outside quotes, unknown codes.
                    ExecCase{R"("/opt/app)", std::nullopt}, ExecCase{R"("/opt/app"x)", std::nullopt},
                    ExecCase{R"(/opt/a"pp")", std::nullopt}, ExecCase{R"("/opt/a\pp")", std::nullopt},
                    ExecCase{"/opt/app;rm", std::nullopt}, ExecCase{"/opt/app $HOME", std::nullopt},
                    ExecCase{"/opt/app > /tmp/x", std::nullopt}, ExecCase{"/opt/app 'quoted'", std::nullopt},
                    ExecCase{"/opt/app\t--x", std::nullopt}, ExecCase{"/opt/app %z", std::nullopt},
                    ExecCase{"/opt/app %", std::nullopt}, ExecCase{"", std::nullopt}, ExecCase{"%U %f", std::nullopt}));

TEST(DesktopEntry, ExecIsUnescapedAsAStringBeforeItIsSplit) {
    // In the file a literal backslash inside quotes takes four backslashes.
    const DesktopEntry entry = parsed(R"([Desktop Entry]
Exec="/opt/a\\\\b" "x\\"y" %U
)");
    EXPECT_EQ(entry.execArguments(), (QStringList{R"(/opt/a\b)", R"(x"y)"}));
}

TEST(DesktopEntry, ResolvesStringEscapesAndRefusesUnknownOnes) {
    const DesktopEntry entry = parsed(R"([Desktop Entry]
Comment=a\sb\nc\td\re\\f
Lead=\s  spaced
Bad=a\qb
Trailing=a\
List=a\;b;c;
)");
    EXPECT_EQ(entry.value("Comment"), QString("a b\nc\td\re\\f"));
    EXPECT_EQ(entry.value("Lead"), QString("   spaced"));
    EXPECT_EQ(entry.value("Bad"), std::nullopt);
    EXPECT_EQ(entry.value("Trailing"), std::nullopt);
    EXPECT_EQ(entry.value("List"), QString("a\\;b;c;"));
    EXPECT_EQ(entry.value("Missing"), std::nullopt);
}

TEST(DesktopEntry, ReadsKeysOfTheMainGroupAndOfOtherGroups) {
    const DesktopEntry entry = parsed(R"(# comment before the first group

[Desktop Entry]
  # indented comment
Type = Application
Name=Tarvo Menu
NoDisplay=true
Terminal=false
Odd=1

[Desktop Action open]
Name=Open
)");
    EXPECT_EQ(entry.value("Type"), QString("Application"));
    EXPECT_EQ(entry.value("Name"), QString("Tarvo Menu"));
    EXPECT_EQ(entry.boolValue("NoDisplay"), true);
    EXPECT_EQ(entry.boolValue("Terminal"), false);
    EXPECT_EQ(entry.boolValue("Odd"), std::nullopt);  // only true and false are Booleans
    EXPECT_EQ(entry.value("Name", "Desktop Action open"), QString("Open"));
    EXPECT_FALSE(entry.hasGroup("Desktop Action close"));
}

TEST(DesktopEntry, PicksTheBestLocalizedValue) {
    const DesktopEntry entry = parsed(R"([Desktop Entry]
Name=Menu
Name[de]=Menü
Name[de_AT]=Menü AT
Name[sr@latin]=Meni
Name[sr_RS@latin]=Meni RS
)");
    const std::vector<std::pair<QString, QString>> cases = {
        {"de_AT.UTF-8", "Menü AT"},       {"de_DE.UTF-8", "Menü"}, {"de", "Menü"},
        {"sr_RS.UTF-8@latin", "Meni RS"}, {"sr_ME@latin", "Meni"}, {"sr_RS", "Menu"},
        {"fr_FR.UTF-8", "Menu"},          {"C", "Menu"},           {"", "Menu"},
    };
    for (const auto& [locale, expected] : cases) {
        EXPECT_EQ(entry.localizedValue("Name", locale), expected) << locale.toStdString();
    }
}

TEST(DesktopEntry, RefusesMalformedFiles) {
    const std::vector<const char*> files = {
        "",
        "# only a comment\n",
        "Name=before any group\n[Desktop Entry]\n",
        "[Desktop Action x]\nName=x\n[Desktop Entry]\nName=y\n",  // main group not first
        "[Other]\nName=x\n",
        "[Desktop Entry]\nthis line has no equals sign\n",
        "[Desktop Entry\nName=x\n",
        "[Desktop Entry]\n[Desktop Entry]\n",
        "[Desktop Entry]\nName=a\nName=b\n",
        "[Desktop Entry]\nBad Key=x\n",
        "[Desktop Entry]\nName[de=x\n",
        "[Desktop Entry]\n=x\n",
        "[Desktop Entry]\nName=\xff\xfe\n",  // not UTF-8
    };
    for (const char* text : files) {
        EXPECT_FALSE(DesktopEntry::parse(QByteArray(text)).has_value()) << text;
    }
    EXPECT_FALSE(DesktopEntry::parse(QByteArray("[Desktop Entry]\nName=a\0b\n", 24)).has_value());
}

TEST(DesktopEntry, LoadsRegularFilesUpToTheSizeCapOnly) {
    QTemporaryDir dir;
    const QByteArray header("[Desktop Entry]\nName=x\n");
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const QByteArray padding = "#" + QByteArray(DesktopEntry::kMaxFileSize - header.size() - 2, 'x') + "\n";
    EXPECT_TRUE(DesktopEntry::load(write("at-cap.desktop", header + padding)).has_value());
    EXPECT_FALSE(DesktopEntry::load(write("over-cap.desktop", header + padding + "#")).has_value());
    EXPECT_FALSE(DesktopEntry::load(dir.path()).has_value());
    EXPECT_FALSE(DesktopEntry::load(dir.filePath("missing.desktop")).has_value());
}

}  // namespace
