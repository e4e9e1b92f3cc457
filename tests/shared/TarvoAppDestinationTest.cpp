/*
 * Follows a URL from its scheme to the program that takes it: the scheme picks a destination, the
 * destination gives candidate identifiers, and the first copy that passes verification wins.
 * Lookup and verification are passed in as lambdas, so that choice is tested without installed
 * programs. The last tests hand a web link to an xdg-open found in a temporary folder and count
 * what the unopened-link handler hears. The program identity and that handler outlive a single
 * test, so the tests that set them also reset them.
 */
#include "shared/TarvoAppDestination.h"

#include "shared/ProgramIdentity.h"
#include "shared/UrlQuery.h"

#include "platform/core/DetachedProgram.h"
#include "tests/support/ProgramFile.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Wait.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

#include <map>
#include <set>

namespace {

using namespace tarvo;
using tarvo::AppDestination::candidateBundleIdentifiers;
using tarvo::AppDestination::firstVerifiedAppURL;
using tarvo::AppDestination::initWithScheme;

TEST(TarvoAppDestinationTest, SchemesMapIgnoringLetterCase) {
    const std::pair<const char*, std::optional<TarvoAppDestination>> cases[] = {
        {"tarvo", TarvoAppDestination::tarvo},
        {"Tarvo-Ploxa", TarvoAppDestination::tarvoPloxa},
        {"tarvo-gif", TarvoAppDestination::tarvoVideo},
        {"Tarvo-Video", TarvoAppDestination::tarvoVideo},
        {"tarvo-gif-ploxa", TarvoAppDestination::tarvoVideoPloxa},
        {"tarvo-video-ploxa", TarvoAppDestination::tarvoVideoPloxa},
        {"TARVO-MENU", TarvoAppDestination::menu},
        {"tarvo-menu-x", std::nullopt},
        {"tarvox", std::nullopt},
        {"https", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [scheme, expected] : cases) {
        SCOPED_TRACE(scheme);
        EXPECT_EQ(initWithScheme(QString::fromLatin1(scheme)), expected);
    }
}

TEST(TarvoAppDestinationTest, DevelopmentBuildsLookForTheDevelopmentCopyFirst) {
    EXPECT_EQ(candidateBundleIdentifiers(TarvoAppDestination::menu, true),
              (std::vector<QString>{QStringLiteral("com.tarvo.menu.dev"), QStringLiteral("com.tarvo.menu")}));
    EXPECT_EQ(candidateBundleIdentifiers(TarvoAppDestination::tarvoVideoPloxa, false),
              (std::vector<QString>{QStringLiteral("com.tarvo.gif.ploxa")}));

    // The identity alone decides the answer here: the .dev identifier makes it a development
    // build, while the release identifier or none at all does not.
    initializeProgramIdentity(QStringLiteral("com.tarvo.gif.dev"));
    EXPECT_TRUE(AppDestination::isDevBuild());
    initializeProgramIdentity(QStringLiteral("com.tarvo.gif"));
    EXPECT_FALSE(AppDestination::isDevBuild());
    // Also leaves the process without an identity, so tests that run later do not inherit this
    // one's.
    initializeProgramIdentity(std::nullopt);
    EXPECT_FALSE(AppDestination::isDevBuild());
}

// Fills in just the two fields that the verifier below and the assertions read.
plat::AppLocation copyAt(const QString& identifier, const QString& executable) {
    return plat::AppLocation{identifier, QString(), executable, QString()};
}

TEST(TarvoAppDestinationTest, FirstVerifiedCopyFollowsCandidateThenCopyOrder) {
    std::map<QString, std::vector<plat::AppLocation>> copies{
        {QStringLiteral("com.tarvo.menu.dev"),
         {copyAt(QStringLiteral("com.tarvo.menu.dev"), QStringLiteral("/a")),
          copyAt(QStringLiteral("com.tarvo.menu.dev"), QStringLiteral("/b"))}},
        {QStringLiteral("com.tarvo.menu"), {copyAt(QStringLiteral("com.tarvo.menu"), QStringLiteral("/c"))}},
    };
    // The index operator gives an empty list for an identifier that is not in the map, which
    // stands for a program with no copies.
    const auto lookup = [&](const QString& identifier) { return copies[identifier]; };
    std::vector<QString> checked;
    // The returned verifier outlives this call, so it holds its own copy of the good set. The
    // checked list is held by reference, because the test reads the order of the checks from it
    // afterwards.
    const auto verifyOnly = [&](std::set<QString> good) {
        return [&checked, good](const plat::AppLocation& app, const QString& identifier) {
            checked.push_back(app.executable + QLatin1Char('@') + identifier);
            return good.contains(app.executable);
        };
    };

    auto found = firstVerifiedAppURL(TarvoAppDestination::menu, true, lookup,
                                     verifyOnly({QStringLiteral("/b"), QStringLiteral("/c")}));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->executable, QStringLiteral("/b"));
    // Both development copies are tried in turn: /a is refused and /b passes. The search stops
    // there, so /c is not checked although it would pass too.
    EXPECT_EQ(checked,
              (std::vector<QString>{QStringLiteral("/a@com.tarvo.menu.dev"), QStringLiteral("/b@com.tarvo.menu.dev")}));

    // Outside a development build the .dev identifier is no candidate, so /a is passed over even
    // though the verifier would accept it, and /c is found. The checked list still holds the
    // earlier entries, so it is not compared again.
    found = firstVerifiedAppURL(TarvoAppDestination::menu, false, lookup,
                                verifyOnly({QStringLiteral("/a"), QStringLiteral("/c")}));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->executable, QStringLiteral("/c"));

    EXPECT_FALSE(firstVerifiedAppURL(TarvoAppDestination::menu, true, lookup, verifyOnly({})));
}

TEST(TarvoAppDestinationTest, AppendedItemsFollowTheExistingOnes) {
    const auto url = appendingQueryItems(QUrl(QStringLiteral("tarvo-menu://onboarding?target=video")),
                                         {QueryItem{QStringLiteral("path"), QStringLiteral("/tmp/a b&c.mp4")},
                                          QueryItem{QStringLiteral("flag"), std::nullopt}});
    ASSERT_TRUE(url);
    const auto items = decodeQuery(url->query(QUrl::FullyEncoded));
    // The ampersand inside the path has to be escaped. Left as it is, it would split the path in
    // two and give four items instead of three.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, QStringLiteral("target"));
    EXPECT_EQ(items[1].value, QStringLiteral("/tmp/a b&c.mp4"));
    EXPECT_EQ(items[2].name, QStringLiteral("flag"));
    EXPECT_FALSE(items[2].value);
    EXPECT_EQ(url->host(), QStringLiteral("onboarding"));

    // An empty URL is refused even when there is nothing to append.
    EXPECT_FALSE(appendingQueryItems(QUrl(), {}));
}

TEST(TarvoAppDestinationTest, OnlyWebLinksGoToTheDesktop) {
    // The third link starts like a known scheme but is not one, so a prefix match is not enough to
    // open it.
    for (const char* url : {"file:///etc/passwd", "smb://host/share", "tarvo-menu-x://upload", "javascript:alert(1)"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(canOpenURL(QUrl(QString::fromLatin1(url))));
        EXPECT_FALSE(openURL(QUrl(QString::fromLatin1(url))));
    }
}

// How the desktop's opener can fail a web link, and how it can take it. Every failure, found at
// the start or only once the opener ran, reaches the program's unopened-link handler once; a link
// that was taken reaches it never.
struct OpenerCase {
    const char* name;
    std::optional<QByteArray> xdgOpen;  // none: there is no xdg-open
    bool useSystemXdgOpen;              // the desktop's own xdg-open, with $BROWSER naming no program
    // True when the handler must hear of the link exactly once, false when it must hear nothing.
    bool tellsUser;
};

// GoogleTest finds this function by argument type and prints the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const OpenerCase& c, std::ostream* out) { *out << c.name; }

// Gives each case a PATH that begins with its own folder, where SetUp places the xdg-open to be
// tried, and gathers the links that the handler is told of. PATH and BROWSER must be set before
// the test opens its link, since the opener is looked up and run with them.
class OpenerTest : public testing::TestWithParam<OpenerCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // xdg-mime knows no handler, so xdg-open falls back to $BROWSER.
        write(QStringLiteral("xdg-mime"), "#!/bin/sh\nexit 0\n");
        // The folder is at first the whole PATH, so the case without an opener finds none even on
        // a machine that has xdg-open installed.
        QByteArray path = QFile::encodeName(folder.path());
        const OpenerCase& c = GetParam();
        if (c.useSystemXdgOpen) {
            if (!QFile::exists(QStringLiteral("/usr/bin/xdg-open"))) {
                GTEST_SKIP() << "no xdg-open on this machine";
            }
            ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/xdg-open"), folder.filePath(QStringLiteral("xdg-open"))));
            // The folder stays in front, so the xdg-mime written above is found before the
            // system's own.
            path += ":/usr/bin:/bin";                             // the tools its script runs
            environment.set("XDG_CURRENT_DESKTOP", "X-Generic");  // no desktop's own opener
        } else if (c.xdgOpen) {
            write(QStringLiteral("xdg-open"), *c.xdgOpen);
        }
        environment.set("PATH", path);
        environment.set("BROWSER", "/nonexistent/browser");
        tarvo::setUnopenedLinkHandler([this](const QUrl& url) {
            // The lock lets the handler run on another thread while the test polls the list.
            const std::lock_guard lock(mutex);
            told.push_back(url);
        });
    }
    // The handler holds a pointer to this fixture, so it has to be gone before the fixture is
    // destroyed.
    void TearDown() override { tarvo::setUnopenedLinkHandler({}); }

    void write(const QString& name, const QByteArray& content) {
        ASSERT_TRUE(tarvo::test::writeProgram(folder.filePath(name), content));
    }
    // Returns a copy made under the lock, so the caller can look through it while the handler adds
    // to the original.
    std::vector<QUrl> toldSoFar() {
        const std::lock_guard lock(mutex);
        return told;
    }

    QTemporaryDir folder;
    tarvo::test::ScopedEnv environment;
    std::mutex mutex;
    std::vector<QUrl> told;
};

TEST_P(OpenerTest, TheUserHearsOfEveryLinkTheOpenerFailedOnce) {
    const QUrl link(QStringLiteral("https://tarvo.example/v/0123456789AB?token=t0k"));
    // The result is not checked, because some failures show only after the opener has started. The
    // handler's record is what counts.
    openURL(link);
    if (GetParam().tellsUser) {
        EXPECT_TRUE(tarvo::test::waitUntil([&] { return !toldSoFar().empty(); })) << "the failure went unheard";
    }
    // Every watch has reported once this returns: nothing more is on its way.
    plat::DetachedProgram::waitForWatches();
    const std::vector<QUrl> heard = toldSoFar();
    // Comparing the exact count also catches a failure that was reported twice, which the wait
    // above would let pass.
    ASSERT_EQ(heard.size(), GetParam().tellsUser ? 1U : 0U);
    if (!heard.empty()) {
        EXPECT_EQ(heard.front(), link);
    }
}

// The last argument names each instance after its case. GoogleTest needs these names to be unique
// and made of letters, digits and underscores, so a new case's name must keep to that.
INSTANTIATE_TEST_SUITE_P(
    Openers, OpenerTest,
    testing::Values(OpenerCase{"NoOpener", std::nullopt, false, true},
                    // Marked executable, but nothing the system can run.
                    OpenerCase{"OpenerNotAProgram", QByteArray("no program\n"), false, true},
                    OpenerCase{"OpenerExitsWithAnError", QByteArray("#!/bin/sh\nexit 3\n"), false, true},
                    OpenerCase{"OpenerKilledBySignal", QByteArray("#!/bin/sh\nkill -KILL $$\n"), false, true},
                    OpenerCase{"OpenerSucceeds", QByteArray("#!/bin/sh\nexit 0\n"), false, false},
                    OpenerCase{"BrowserNamedByTheEnvironmentIsNotThere", std::nullopt, true, true}),
    [](const testing::TestParamInfo<OpenerCase>& info) { return std::string(info.param.name); });

}  // namespace
