// Tarvo Menu's login item on a temporary XDG tree: the helper it registers is
// a signed install made with the build's own key, so the product's default
// verifier is the one under test.
#include "menu/shell/LaunchHelper.h"

#include "menu/shell/SettingsModel.h"
#include "platform/apps/DesktopEntry.h"
#include "platform/core/Paths.h"
#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"
#include "tests/support/QStringPrinting.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/TempXdg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>

using tarvo::menu::LaunchHelper;
using tarvo::menu::SettingsModel;
using tarvo::test::makeSignedInstall;
using tarvo::test::SignedInstall;
using tarvo::test::TestKeyPair;

namespace {

// The signed install and the autostart lookup in entryPath() share this identifier, so the tests
// look for the entry of the helper they installed.
const QString kHelperId = tarvo::build::text(tarvo::build::kLaunchHelperBundleId);
// Serves two purposes: it scopes the stored defaults that menuDefaults() opens, and it is the
// wrong identifier in the refusal case of a helper signed for the menu itself.
const QString kMenuId = tarvo::build::text(tarvo::build::kMenuBundleId);

// Public: the cases of the refusal table below arrange their obstacles through it.
class LaunchHelperTest : public testing::Test {
public:
    void SetUp() override {
        // Only what the test installs is found: no system data dirs.
        environment.set("XDG_DATA_DIRS", QFile::encodeName(xdg.root() + QStringLiteral("/no-system-data")));
    }

    // The helper as an install puts it, in a folder whose name needs quoting in Exec.
    SignedInstall installHelper(const tarvo::test::SignedInstallOptions& options = {.folderName = kQuotedFolder}) {
        // Signing with the build's key is what lets LaunchHelper::Dependencies::standard() accept
        // the install. A caller's options replace the default argument as a whole, so passing
        // {.sign = false} also drops kQuotedFolder.
        return makeSignedInstall(xdg.dataHome(), kHelperId, QStringLiteral("/bin/true"), TestKeyPair::buildKey(),
                                 options);
    }

    // Static, like the helpers below, so that a lambda without captures can call it, as the one
    // that reads the registered entry does.
    static QString entryPath() { return plat::AutostartEntry(kHelperId).filePath(); }
    static bool entryExists() { return QFileInfo::exists(entryPath()); }
    // The program the written entry starts; none when there is no readable entry.
    static std::optional<QStringList> registeredCommand() {
        // The parsed arguments are returned, not the raw Exec text, so a comparison holds whatever
        // quoting the entry uses. An entry that does not load and an Exec without arguments both
        // end as nullopt.
        const auto entry = plat::DesktopEntry::load(entryPath());
        return entry ? entry->execArguments() : std::nullopt;
    }

    static plat::Defaults menuDefaults() { return plat::Defaults::standard(kMenuId); }
    // Reads the raw JSON past LaunchHelper, which keeps "nothing stored" (nullopt) apart from a
    // stored false.
    static std::optional<plat::Json> storedValue() { return menuDefaults().value(LaunchHelper::kStoredStateKey); }

    // Spaces, an apostrophe, a dollar sign and double quotes all have to survive being written to
    // Exec and parsed back as one argument.
    static inline const QString kQuotedFolder = QStringLiteral("Tarvo Menu's $HOME \"helper\"");

    // Members are destroyed in reverse order, so the environment goes before the tree its paths
    // point into.
    tarvo::test::TempXdg xdg;
    tarvo::test::ScopedEnv environment;
};

// Constructing LaunchHelper is the whole first run: nothing else is called before the entry and
// the stored value are checked.
TEST_F(LaunchHelperTest, FirstRunRegistersTheSignedHelperByItsAbsolutePathAndStoresTrue) {
    const SignedInstall helper = installHelper();
    LaunchHelper launchHelper(LaunchHelper::Dependencies::standard());

    EXPECT_TRUE(launchHelper.shouldLaunchAtLogin());
    EXPECT_EQ(launchHelper.storedLaunchAtLogin(), true);
    // Exactly one argument is expected, the canonical path with links resolved. An unquoted folder
    // name would split at its spaces into several.
    EXPECT_EQ(registeredCommand(), QStringList{QFileInfo(helper.executable).canonicalFilePath()});
    EXPECT_TRUE(SettingsModel(launchHelper).shouldLaunchAtLogin()) << "the switch shows on";
}

// What keeps the first registration from happening, and how it is put right.
struct Refusal {
    const char* what;
    // The table is built before any fixture exists, so both steps receive the running test as a
    // parameter. This one runs before the first start.
    std::function<void(LaunchHelperTest&)> arrange;
    // Runs between the two starts and removes the obstacle, so that the second start can succeed.
    std::function<void(LaunchHelperTest&)> putRight;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's text for a
// failing parameter.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.what; }

class FirstRunRefused : public LaunchHelperTest, public testing::WithParamInterface<Refusal> {};

// Two starts over one tree: the first must fail without leaving a trace, the second must then
// behave like a first run.
TEST_P(FirstRunRefused, StoresNothingAndTheNextStartRegisters) {
    GetParam().arrange(*this);
    {
        // The block ends this helper's life before the obstacle is removed, so the second start
        // shares nothing with it but the files.
        LaunchHelper refused(LaunchHelper::Dependencies::standard());
        EXPECT_FALSE(refused.shouldLaunchAtLogin());
        EXPECT_FALSE(SettingsModel(refused).shouldLaunchAtLogin()) << "the switch shows off";
    }
    // A stored false would count as the user's choice, and the next start would then leave the
    // login item off.
    EXPECT_EQ(storedValue(), std::nullopt) << "nothing stored";
    EXPECT_FALSE(registeredCommand().has_value()) << "no entry written";

    GetParam().putRight(*this);
    LaunchHelper nextStart(LaunchHelper::Dependencies::standard());
    EXPECT_TRUE(nextStart.shouldLaunchAtLogin());
    EXPECT_EQ(nextStart.storedLaunchAtLogin(), true);
    EXPECT_TRUE(registeredCommand().has_value());
}

void installProperHelper(LaunchHelperTest& test) { test.installHelper({.folderName = QStringLiteral("proper")}); }

// In the first five rows the helper is absent or unacceptable, and a proper install puts that
// right. In the last the helper is good and the entry cannot be written, so its remedy is to
// remove the obstacle.
INSTANTIATE_TEST_SUITE_P(
    LaunchHelper, FirstRunRefused,
    testing::Values(Refusal{"no helper installed", [](LaunchHelperTest&) {}, installProperHelper},
                    Refusal{"an unsigned helper", [](LaunchHelperTest& t) { t.installHelper({.sign = false}); },
                            installProperHelper},
                    Refusal{"a helper signed for Tarvo Menu's identifier",
                            [](LaunchHelperTest& t) { t.installHelper({.signedIdentifier = kMenuId}); },
                            installProperHelper},
                    Refusal{"a helper signed with another key",
                            [](LaunchHelperTest& t) {
                                const TestKeyPair otherKey;
                                // Calls makeSignedInstall() directly because installHelper() is
                                // fixed to the build's key.
                                makeSignedInstall(t.xdg.dataHome(), kHelperId, QStringLiteral("/bin/true"), otherKey);
                            },
                            installProperHelper},
                    Refusal{"an entry that names the helper for a search path",
                            [](LaunchHelperTest& t) {
                                const SignedInstall helper =
                                    t.installHelper({.executableName = QStringLiteral("tarvo-helper")});
                                QFile entry(helper.desktopEntry);
                                ASSERT_TRUE(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
                                // Replaces the installed entry with one whose Exec is a bare
                                // program name, not an absolute path.
                                entry.write("[Desktop Entry]\nType=Application\nName=Helper\nExec=tarvo-helper\n");
                                // With the install folder first in PATH, a search would find the
                                // helper, so the refusal cannot come from a name that leads
                                // nowhere.
                                t.environment.set("PATH", QFile::encodeName(helper.installDir) + ":/usr/bin:/bin");
                            },
                            installProperHelper},
                    Refusal{"a file where the autostart folder goes",
                            [](LaunchHelperTest& t) {
                                t.installHelper();
                                // A plain file at the folder's path keeps the folder from being
                                // created, so registration fails at writing although the helper
                                // itself is acceptable.
                                QFile blocker(plat::Paths::autostartDirectory());
                                ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
                            },
                            [](LaunchHelperTest&) { ASSERT_TRUE(QFile::remove(plat::Paths::autostartDirectory())); }}),
    [](const testing::TestParamInfo<Refusal>& info) {
        // "no helper installed" gives NoHelperInstalled.
        std::string name;
        bool wordStart = true;
        for (const char* c = info.param.what; *c != '\0'; ++c) {
            // std::isalnum and std::toupper are undefined for negative values, which a plain char
            // may hold.
            const auto letter = static_cast<unsigned char>(*c);
            if (std::isalnum(letter)) {
                name += wordStart ? char(std::toupper(letter)) : *c;
            }
            // Only a space starts a new word. The apostrophe in "Menu's" is dropped without
            // capitalising what follows, which gives "Menus" and not "MenuS".
            wordStart = *c == ' ';
        }
        return name;
    });

// A stored value that is not a Boolean means never registered.
TEST_F(LaunchHelperTest, AStoredValueOfAnotherTypeCountsAsMissing) {
    installHelper();
    // Includes values that are easily taken for a Boolean: the strings "true" and "false", and the
    // numbers 0 and 1.
    for (const plat::Json& stored : {plat::Json("true"), plat::Json("false"), plat::Json(0), plat::Json(1),
                                     plat::Json(nullptr), plat::Json::object()}) {
        SCOPED_TRACE(stored.dump());
        // The round before left its entry behind; without this removal entryExists() could pass
        // without a new registration.
        QFile::remove(entryPath());
        ASSERT_TRUE(menuDefaults().setValue(LaunchHelper::kStoredStateKey, stored));
        LaunchHelper launchHelper(LaunchHelper::Dependencies::standard());
        EXPECT_EQ(launchHelper.storedLaunchAtLogin(), true) << "the Boolean replaced it";
        EXPECT_TRUE(launchHelper.shouldLaunchAtLogin());
        EXPECT_TRUE(entryExists());
    }
}

TEST_F(LaunchHelperTest, TheSwitchTurnsTheLoginItemOffAndOnAndLaterStartsLeaveItAlone) {
    installHelper();
    LaunchHelper firstRun(LaunchHelper::Dependencies::standard());
    SettingsModel model(firstRun);
    ASSERT_TRUE(entryExists());

    // The change goes through the model while the checks below ask the helper, which shows that
    // the model passes the switch on.
    model.setShouldLaunchAtLogin(false);
    EXPECT_FALSE(entryExists());
    EXPECT_EQ(firstRun.storedLaunchAtLogin(), false);
    EXPECT_FALSE(firstRun.shouldLaunchAtLogin());

    {
        // Here the stored false is a real choice, unlike a missing value, so construction must not
        // register.
        LaunchHelper laterStart(LaunchHelper::Dependencies::standard());
        EXPECT_FALSE(SettingsModel(laterStart).shouldLaunchAtLogin());
        EXPECT_FALSE(entryExists()) << "a later start does not register again";
    }

    model.setShouldLaunchAtLogin(true);
    EXPECT_TRUE(entryExists());
    EXPECT_EQ(firstRun.storedLaunchAtLogin(), true);
    LaunchHelper laterStart(LaunchHelper::Dependencies::standard());
    EXPECT_TRUE(SettingsModel(laterStart).shouldLaunchAtLogin());
}

TEST_F(LaunchHelperTest, ARefusedSwitchChangeShowsUntilTheNextStartAndStoresNothing) {
    // With a Boolean already stored, construction makes no first registration, so the refusal
    // tested is the one the switch meets.
    ASSERT_TRUE(menuDefaults().setBool(LaunchHelper::kStoredStateKey, false));
    LaunchHelper launchHelper(LaunchHelper::Dependencies::standard());
    SettingsModel model(launchHelper);

    model.setShouldLaunchAtLogin(true);  // no helper is installed: refused
    // Model and helper disagree on purpose here: the model keeps the requested true, the helper
    // reports the real false.
    EXPECT_TRUE(model.shouldLaunchAtLogin()) << "the switch stays where the user put it";
    EXPECT_FALSE(launchHelper.shouldLaunchAtLogin());
    EXPECT_EQ(launchHelper.storedLaunchAtLogin(), false);
    EXPECT_FALSE(entryExists());
    LaunchHelper nextStart(LaunchHelper::Dependencies::standard());
    EXPECT_FALSE(SettingsModel(nextStart).shouldLaunchAtLogin()) << "the next start shows the old state";
}

// The user can remove or switch off the entry in the desktop's start-up
// settings, or a session can be restored from a backup: the switch shows what
// the session will do, and the stored state follows it without registering.
TEST_F(LaunchHelperTest, TheStoredStateFollowsTheEntryThatReallyExists) {
    installHelper();
    // One real registration supplies the bytes that the cases vary. The registering helper is gone
    // before the first case starts, and an unreadable file gives empty bytes, which the assertion
    // below catches.
    const QByteArray ours = [] {
        LaunchHelper registering(LaunchHelper::Dependencies::standard());
        QFile file(entryPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_FALSE(ours.isEmpty());

    struct Case {
        const char* what;
        bool stored;
        std::optional<QByteArray> entry;  // none: no entry
        // Expected both for what the helper reports and for what is stored after construction.
        bool shown;
    };
    // The altered entries are made from copies of the registered one. If that had no enabled line
    // to replace, the "switched off" entry would equal the last case's and fail, since it expects
    // false.
    const Case cases[] = {
        {"removed by the user", true, std::nullopt, false},
        {"switched off by the user", true,
         QByteArray(ours).replace("X-GNOME-Autostart-enabled=true", "X-GNOME-Autostart-enabled=false"), false},
        {"hidden", true, ours + "Hidden=true\n", false},
        {"present although stored off", false, ours, true},
        {"present and stored on", true, ours, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's entry, so that a case without one really starts without one.
        QFile::remove(entryPath());
        if (c.entry) {
            QFile file(entryPath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.entry);
        }
        ASSERT_TRUE(menuDefaults().setBool(LaunchHelper::kStoredStateKey, c.stored));

        // The stored value must be in place first, because construction is what reconciles it with
        // the entry: true without an entry becomes false, and false beside a working entry becomes
        // true.
        LaunchHelper launchHelper(LaunchHelper::Dependencies::standard());
        EXPECT_EQ(launchHelper.shouldLaunchAtLogin(), c.shown);
        EXPECT_EQ(launchHelper.storedLaunchAtLogin(), c.shown);
        EXPECT_EQ(entryExists(), c.entry.has_value()) << "the entry is left as the user made it";
    }
}

// How Tarvo Menu makes its settings model: on the one login item of the process.
TEST_F(LaunchHelperTest, TheSharedSettingsModelShowsTheSharedLoginItem) {
    installHelper();
    // The helper is installed before shared() is asked for, as the entry is expected without the
    // switch having been touched.
    SettingsModel::installShared(LaunchHelper::shared());
    EXPECT_TRUE(SettingsModel::shared().shouldLaunchAtLogin());
    EXPECT_TRUE(entryExists());

    // Set through the shared model and read through the shared helper, so the two must stand on
    // the same object.
    SettingsModel::shared().setShouldLaunchAtLogin(false);
    EXPECT_FALSE(LaunchHelper::shared().shouldLaunchAtLogin());
    EXPECT_FALSE(entryExists());
}

}  // namespace
