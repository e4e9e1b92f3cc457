#include "shared/TarvoAppDestination.h"

#include "shared/ProgramIdentity.h"
#include "shared/UrlQuery.h"

#include <gtest/gtest.h>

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

    initializeProgramIdentity(QStringLiteral("com.tarvo.gif.dev"));
    EXPECT_TRUE(AppDestination::isDevBuild());
    initializeProgramIdentity(QStringLiteral("com.tarvo.gif"));
    EXPECT_FALSE(AppDestination::isDevBuild());
    initializeProgramIdentity(std::nullopt);
    EXPECT_FALSE(AppDestination::isDevBuild());
}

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
    const auto lookup = [&](const QString& identifier) { return copies[identifier]; };
    std::vector<QString> checked;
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
    EXPECT_EQ(checked,
              (std::vector<QString>{QStringLiteral("/a@com.tarvo.menu.dev"), QStringLiteral("/b@com.tarvo.menu.dev")}));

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
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, QStringLiteral("target"));
    EXPECT_EQ(items[1].value, QStringLiteral("/tmp/a b&c.mp4"));
    EXPECT_EQ(items[2].name, QStringLiteral("flag"));
    EXPECT_FALSE(items[2].value);
    EXPECT_EQ(url->host(), QStringLiteral("onboarding"));

    EXPECT_FALSE(appendingQueryItems(QUrl(), {}));
}

TEST(TarvoAppDestinationTest, OnlyWebLinksGoToTheDesktop) {
    for (const char* url : {"file:///etc/passwd", "smb://host/share", "tarvo-menu-x://upload", "javascript:alert(1)"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(canOpenURL(QUrl(QString::fromLatin1(url))));
        EXPECT_FALSE(openURL(QUrl(QString::fromLatin1(url))));
    }
}

}  // namespace
