/*
 * Checks that plat::makeUuidString returns well-formed upper-case version 4 UUIDs and does not
 * repeat itself.
 */
#include "platform/core/Uuid.h"

#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

TEST(UuidTest, IsUpperCaseRandomUuidWithHyphens) {
    // Version 4 in the third group, RFC 4122 variant (8, 9, A or B) in the fourth.
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
    for (int i = 0; i < 16; ++i) {
        const QString uuid = plat::makeUuidString();
        EXPECT_TRUE(form.match(uuid).hasMatch()) << uuid.toStdString();
        // Qt prints UUIDs in lower case, so the round trip is upper-cased before comparing; text
        // Qt cannot parse would come back as the null UUID.
        EXPECT_EQ(QUuid::fromString(uuid).toString(QUuid::WithoutBraces).toUpper(), uuid);
    }
}

TEST(UuidTest, EachCallGivesANewUuid) {
    QSet<QString> seen;
    for (int i = 0; i < 1000; ++i) {
        // A set drops duplicates, so one repeat would leave fewer than 1000.
        seen.insert(plat::makeUuidString());
    }
    EXPECT_EQ(seen.size(), 1000);
}

}  // namespace
