/*
 * Fixes the rules for ordering version texts and for reading a feed, which together decide what
 * update is offered. Versions are compared piece by piece between the dots, and the tests check
 * examples first and then the laws of an order. A feed is parsed against its own address and is
 * accepted or refused as a whole. The last test joins the two, picking the highest item above the
 * running version.
 */
#include "platform/update/UpdateFeed.h"

#include <gtest/gtest.h>

namespace {

using plat::compareVersions;
using plat::majorVersionNumber;
using plat::UpdateFeed;

// Empty pieces in front are skipped, so "..4.0" gives 4. A sign is part of the number, but a
// letter or a leading space leaves no major number at all.
TEST(UpdateFeedTest, MajorNumberIsTheFirstPieceOnlyWhenItIsAnInteger) {
    const struct {
        const char* version;
        std::optional<long long> major;
    } cases[] = {
        {"3.2.1", 3}, {"..4.0", 4}, {"-1.2", -1}, {"+2", 2},    {"10", 10},
        {"beta", {}}, {"3a.1", {}}, {"", {}},     {" 3.1", {}}, {"x.1", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(majorVersionNumber(QString::fromUtf8(c.version)), c.major) << c.version;
    }
}

// A missing piece counts as 0, so "1.0" equals "1.0.0". A plain number sorts below a piece with
// letters whatever its digits: "2" comes before "1a".
TEST(UpdateFeedTest, VersionsCompareNumberByNumber) {
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"1.10.0", "1.9.0", 1}, {"1.0", "1.0.0", 0}, {"1.0.1", "1.0", 1}, {"2", "10", -1}, {"1.0b", "1.0a", 1},
        {"10", "1a", -1},       {"2", "1a", -1},     {"1.0", "1.0b", -1}, {"01", "1", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.order) << c.a << " " << c.b;
    }
}

// The laws of an order over versions of every kind: numbers, texts, mixed pieces, missing pieces.
TEST(UpdateFeedTest, VersionsHaveOneTotalOrder) {
    // Includes different spellings of equal versions, such as "1", "01" and "1.0", so that ties
    // are tried in all the triples too.
    const QStringList versions{"2", "10", "1a", "1", "01", "1.0", "1.0b", "1.0a", "a", "b.1", "1.-2", "-1", "1..2", ""};
    for (const QString& a : versions) {
        EXPECT_EQ(compareVersions(a, a), 0) << a.toStdString();
        for (const QString& b : versions) {
            EXPECT_EQ(compareVersions(a, b), -compareVersions(b, a)) << a.toStdString() << " " << b.toStdString();
            for (const QString& c : versions) {
                if (compareVersions(a, b) <= 0 && compareVersions(b, c) <= 0) {
                    EXPECT_LE(compareVersions(a, c), 0)
                        << a.toStdString() << " <= " << b.toStdString() << " <= " << c.toStdString();
                }
            }
        }
    }
}

TEST(UpdateFeedTest, MalformedFeedsAreRefusedWhole) {
    const QByteArray goodItem = R"({"version":"1.1","displayVersion":"1.1","url":"a.tar.gz","length":10,)"
                                R"("sha256":"0000000000000000000000000000000000000000000000000000000000000000",)"
                                R"("ed25519Signature":")" +
                                QByteArray(64, 'x').toBase64() + "\"}";
    const QUrl feedUrl(QStringLiteral("https://updates.example/app/feed.json"));
    // The good item has to parse by itself first, or the refusals below would prove nothing about
    // the bad ones.
    const auto feed = UpdateFeed::parse("{\"items\":[" + goodItem + "]}", feedUrl);
    ASSERT_TRUE(feed);
    ASSERT_EQ(feed->items.size(), 1u);
    // The relative address replaces the last part of the feed's own.
    EXPECT_EQ(feed->items[0].archiveUrl, QUrl(QStringLiteral("https://updates.example/app/a.tar.gz")));
    EXPECT_EQ(UpdateFeed::parse(feed->serialize(), feedUrl)->items[0].sha256, feed->items[0].sha256);

    QByteArray badItems[] = {
        QByteArray(goodItem).replace("\"length\":10", "\"length\":0"),
        QByteArray(goodItem).replace("\"length\":10", "\"length\":\"10\""),
        QByteArray(goodItem).replace("\"length\":10", "\"length\":2000000000000"),
        QByteArray(goodItem).replace("\"sha256\":\"00", "\"sha256\":\"zz"),
        QByteArray(goodItem).replace("\"version\":\"1.1\",", ""),
        QByteArray(goodItem).replace(QByteArray(64, 'x').toBase64(), QByteArray(63, 'x').toBase64()),
        "17",
    };
    // Each bad item follows a good one, so a parser that merely dropped the bad item would fail
    // here.
    for (const QByteArray& bad : badItems) {
        EXPECT_FALSE(UpdateFeed::parse("{\"items\":[" + goodItem + "," + bad + "]}", feedUrl)) << bad.constData();
    }
    EXPECT_FALSE(UpdateFeed::parse("[]", feedUrl));
    EXPECT_FALSE(UpdateFeed::parse("{\"items\":", feedUrl));
}

TEST(UpdateFeedTest, NewestItemAboveTheRunningVersionIsOffered) {
    UpdateFeed feed;
    // Unsorted on purpose: taking the first or last match would fail, and so would comparing as
    // text, which puts 1.9.9 above 1.10.0.
    for (const char* version : {"1.2.0", "1.10.0", "0.9", "1.9.9"}) {
        plat::UpdateItem item;
        item.version = QString::fromUtf8(version);
        feed.items.push_back(item);
    }
    EXPECT_EQ(feed.newestAbove(QStringLiteral("1.2.0"))->version, QStringLiteral("1.10.0"));
    // An equal version is not above, so the newest copy is offered nothing.
    EXPECT_FALSE(feed.newestAbove(QStringLiteral("1.10.0")));
}

}  // namespace
