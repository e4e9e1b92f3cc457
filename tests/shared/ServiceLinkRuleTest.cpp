/*
 * Puts links to ServiceLinkRule::accepts and compares the answers with a table or with fixed
 * expectations. Two rules are built by hand, one with a domain alone and one with a development
 * origin as well. The third comes from forBuild, so what it must accept follows the build's own
 * constants. The tests share no state.
 */
#include "shared/ServiceLinkRule.h"

#include "tarvo/BuildInfo.h"

#include <gtest/gtest.h>

namespace {

using tarvo::ServiceLinkRule;

TEST(ServiceLinkRule, TakesHttpsLinksOnTheDomainAndItsSubdomainsOnly) {
    const ServiceLinkRule rule{QStringLiteral("tarvo.app"), std::nullopt};
    struct Case {
        const char* link;
        bool accepted;
    };
    // A plain suffix match would let nottarvo.app through, and a prefix match
    // tarvo.app.example.com. These rows pin the dot before the domain and the end of the host
    // after it.
    const Case cases[] = {
        {"https://tarvo.app/i/abc", true},
        {"HTTPS://TARVO.APP/i/abc", true},
        {"https://i.tarvo.app/abc", true},
        {"https://a.b.tarvo.app/abc", true},
        {"http://tarvo.app/i/abc", false},
        {"ftp://tarvo.app/abc", false},
        {"https://nottarvo.app/abc", false},
        {"https://tarvo.app.example.com/abc", false},
        {"https://example.com/tarvo.app", false},
        {"tarvo.app/abc", false},
        {"https:///abc", false},
        {"", false},
        {"not a url at all", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rule.accepts(QString::fromUtf8(c.link)), c.accepted) << c.link;
    }
}

TEST(ServiceLinkRule, TheDevelopmentOriginAddsExactlyItsOwnSchemeHostAndPort) {
    const ServiceLinkRule rule{QStringLiteral("127.0.0.1"), QUrl(QStringLiteral("http://127.0.0.1:8745"))};
    EXPECT_TRUE(rule.accepts(QStringLiteral("http://127.0.0.1:8745/i/abc")));
    EXPECT_FALSE(rule.accepts(QStringLiteral("http://127.0.0.1:8746/i/abc")));
    // Without a port, http means port 80, which is not 8745.
    EXPECT_FALSE(rule.accepts(QStringLiteral("http://127.0.0.1/i/abc")));
    EXPECT_FALSE(rule.accepts(QStringLiteral("http://localhost:8745/i/abc")));
}

TEST(ServiceLinkRule, TheBuildsRuleTakesLinksOnTheBuildsWebAddress) {
    const ServiceLinkRule rule = ServiceLinkRule::forBuild();
    // The length is passed along so that the conversion does not depend on a terminating zero.
    const QUrl web(
        QString::fromUtf8(tarvo::build::service::kWebURL.data(), qsizetype(tarvo::build::service::kWebURL.size())));
    EXPECT_EQ(rule.domain, web.host());
    EXPECT_EQ(rule.developmentOrigin.has_value(), tarvo::build::kIsDevelopmentBuild);
    QUrl link = web;
    link.setPath(QStringLiteral("/i/abc"));
    EXPECT_TRUE(rule.accepts(link));
}

}  // namespace
