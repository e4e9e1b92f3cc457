/*
 * Checks that query items keep their names and values when they are written into a URL, sent as
 * text and read back by another program. Some tests go the whole way through makeUrl and
 * decodeQuery, others pin the exact text of one direction. An item without a value and an item
 * with an empty value must stay different throughout.
 */
#include "shared/UrlQuery.h"

#include "QueryItems.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tarvo::decodeQuery;
using tarvo::encodeQuery;
using tarvo::firstValue;
using tarvo::makeUrl;
using tarvo::QueryItem;

using tarvo::test::bare;
using tarvo::test::item;

// What a receiver in another program reads: the URL travels as fully encoded
// text and is parsed again in Qt's default (tolerant) mode.
std::vector<QueryItem> itemsAfterTransport(const QUrl& url) {
    return decodeQuery(QUrl(url.toString(QUrl::FullyEncoded)).query(QUrl::FullyEncoded));
}

TEST(UrlQueryTest, ItemsSurviveTheTripThroughQUrl) {
    // Each value holds characters that a query or a tolerant parser could change. Text that
    // already looks encoded is the hardest: its %20 must travel as %2520, or the receiver would
    // read a blank.
    const char* const values[] = {
        "/home/me/.cache/com.tarvo.gif/Videos/my recording.mp4",
        "/tmp/a&b=c.mp4",
        "/tmp/one+two.mp4",
        "/tmp/take #3.mp4",
        "/tmp/100% done.mp4",
        "/tmp/why?.mp4",
        "/tmp/Über Straße/録画 é.mp4",
        "/tmp/%20 already encoded %C3%A9.mp4",
        "file:///tmp/mic%20track.m4a",
        "a;b,c:d@e!f$g'h(i)j*k[l]m",
        "",
    };
    for (const char* value : values) {
        SCOPED_TRACE(value);
        const std::vector<QueryItem> items{item("path", value), item("app", "tarvoVideo")};
        const auto url = makeUrl(QStringLiteral("tarvo-menu"), QStringLiteral("upload-begin"), items);
        ASSERT_TRUE(url);
        EXPECT_EQ(itemsAfterTransport(*url), items);
    }
}

TEST(UrlQueryTest, NamesAreEncodedLikeValuesAndBareNamesStayBare) {
    const std::vector<QueryItem> items{item("a=b&c", "1"), bare("meta App"), item("empty", ""), bare("flag")};
    // The separators inside the first name are escaped, so the one plain equals sign after it
    // still splits name from value. The item with an empty value keeps its equals sign and the
    // bare one has none, which is how the receiver tells them apart.
    EXPECT_EQ(encodeQuery(items), QStringLiteral("a%3Db%26c=1&meta%20App&empty=&flag"));

    const auto url = makeUrl(QStringLiteral("tarvo"), QStringLiteral("retryupload"), items);
    ASSERT_TRUE(url);
    EXPECT_EQ(itemsAfterTransport(*url), items);
}

TEST(UrlQueryTest, EncodingKeepsSlashesAndUnreservedCharacters) {
    // Letters outside ASCII are escaped byte by byte in UTF-8, so Ä becomes %C3%84. The plus is
    // escaped too, since some receivers read a plain one as a blank.
    EXPECT_EQ(encodeQuery({item("path", "/a b/c-d_e.f~g/Ä+#%?")}),
              QStringLiteral("path=/a%20b/c-d_e.f~g/%C3%84%2B%23%25%3F"));
}

TEST(UrlQueryTest, DecodingFollowsTheReceiversRules) {
    struct Case {
        const char* query;
        std::vector<QueryItem> expected;
    };
    // An empty query gives no items at all, but the empty piece between two ampersands counts as a
    // bare item with an empty name.
    const Case cases[] = {
        {"", {}},
        {"a=1&b", {item("a", "1"), bare("b")}},
        {"a=x=y", {item("a", "x=y")}},  // only the first "=" splits
        {"a=1+2", {item("a", "1+2")}},  // a plus is a plus, not a blank
        {"a=%2B%20%26", {item("a", "+ &")}},
        {"a=&=b", {item("a", ""), item("", "b")}},
        {"a=%C3%A9", {item("a", "é")}},
        {"a&&b", {bare("a"), bare(""), bare("b")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(decodeQuery(QString::fromUtf8(c.query)), c.expected);
    }
}

TEST(UrlQueryTest, MakeUrlWritesSchemeHostAndQuery) {
    const auto url = makeUrl(QStringLiteral("tarvo-video"), QStringLiteral("capture"),
                             {item("target", "display"), item("display", "1")});
    ASSERT_TRUE(url);
    EXPECT_EQ(url->toString(QUrl::FullyEncoded), QStringLiteral("tarvo-video://capture?target=display&display=1"));

    // Without items there is no question mark either.
    const auto withoutItems = makeUrl(QStringLiteral("tarvo-menu"), QStringLiteral("close-onboarding"), {});
    ASSERT_TRUE(withoutItems);
    EXPECT_EQ(withoutItems->toString(QUrl::FullyEncoded), QStringLiteral("tarvo-menu://close-onboarding"));
}

TEST(UrlQueryTest, MakeUrlRefusesPartsThatAreNoUrl) {
    // The items are valid in every call, so a refusal can come only from the scheme or the host. A
    // scheme may not begin with a digit, and a slash would end the host early and turn the rest
    // into a path.
    const std::vector<QueryItem> items{item("a", "b")};
    EXPECT_FALSE(makeUrl(QString(), QStringLiteral("capture"), items));
    EXPECT_FALSE(makeUrl(QStringLiteral("bad scheme"), QStringLiteral("capture"), items));
    EXPECT_FALSE(makeUrl(QStringLiteral("1tarvo"), QStringLiteral("capture"), items));
    EXPECT_FALSE(makeUrl(QStringLiteral("tarvo"), QStringLiteral("bad host"), items));
    EXPECT_FALSE(makeUrl(QStringLiteral("tarvo"), QStringLiteral("up/load"), items));
}

TEST(UrlQueryTest, FirstValueTakesTheFirstItemOfThatExactName) {
    const std::vector<QueryItem> items{bare("flag"), item("path", "/first"), item("path", "/second"),
                                       item("Path", "/other"), item("flag", "late")};
    EXPECT_EQ(firstValue(items, QStringLiteral("path")), QStringLiteral("/first"));
    EXPECT_EQ(firstValue(items, QStringLiteral("PATH")), std::nullopt);
    // The first "flag" has no value, and a later one does not stand in for it.
    EXPECT_EQ(firstValue(items, QStringLiteral("flag")), std::nullopt);
    // An empty value is still a value: the result holds an empty string, which differs from
    // nullopt.
    EXPECT_EQ(firstValue({item("empty", "")}, QStringLiteral("empty")), QString());
}

}  // namespace
