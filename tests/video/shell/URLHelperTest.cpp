#include "video/shell/URLHelper.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using tarvo::video::URLHelper;

TEST(URLHelperTest, QueryValueIsTheFirstItemOfExactlyThatName) {
    const struct {
        const char* url;
        const char* name;
        std::optional<QString> expected;
    } cases[] = {
        {"tarvo-video://capture?target=window", "target", QStringLiteral("window")},
        {"tarvo-video://capture?target=window&target=studio", "target", QStringLiteral("window")},
        {"tarvo-video://capture?Target=window", "target", std::nullopt},
        {"tarvo-video://capture?target", "target", std::nullopt},
        {"tarvo-video://capture?target=", "target", QString()},
        {"tarvo-video://capture", "target", std::nullopt},
        {"tarvo-video://capture?mode=still%20life&x=1", "mode", QStringLiteral("still life")},
        {"tarvo-video://capture?a=b%26c%3Dd", "a", QStringLiteral("b&c=d")},
        {"tarvo-video://capture?a=1+2", "a", QStringLiteral("1+2")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(URLHelper::queryValue(QUrl(QString::fromUtf8(c.url)), QString::fromUtf8(c.name)), c.expected)
            << c.url;
    }
    EXPECT_EQ(URLHelper::queryValue(QUrl(), QStringLiteral("a")), std::nullopt);
}

TEST(URLHelperTest, HostIsTheUrlsOwnSpelling) {
    const struct {
        const char* url;
        std::optional<QString> expected;
    } cases[] = {
        {"tarvo-video://Capture?target=window", QStringLiteral("Capture")},
        {"tarvo-video://capture", QStringLiteral("capture")},
        {"tarvo-video://user:Pass@Capture:8080/path?q#f", QStringLiteral("Capture")},
        {"tarvo-video://a@b@Capture/", std::nullopt},
        {"tarvo-video://[::1]:80/", QStringLiteral("::1")},
        {"tarvo-video:capture?target=window", std::nullopt},
        {"tarvo-video:///capture", std::nullopt},
        {"tarvo-video://%63apture", std::nullopt},
        {"tarvo-video://two words", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(URLHelper::host(QString::fromUtf8(c.url)), c.expected) << c.url;
    }
}

TEST(URLHelperTest, DisplayNumbersAreStrictSignedDecimals) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    const struct {
        const char* text;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"2", 2},
        {"+2", 2},
        {"-1", -1},
        {"0", 0},
        {"007", 7},
        {"9223372036854775807", max},
        {"-9223372036854775808", min},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"--1", std::nullopt},
        {"abc", std::nullopt},
        {"2a", std::nullopt},
        {" 2", std::nullopt},
        {"2 ", std::nullopt},
        {"1.5", std::nullopt},
        {"\xd9\xa2", std::nullopt},  // an Arabic-Indic digit two
    };
    for (const auto& c : cases) {
        EXPECT_EQ(URLHelper::parseDecimal(QString::fromUtf8(c.text)), c.expected) << '"' << c.text << '"';
    }
}

}  // namespace
