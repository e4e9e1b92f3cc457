/*
 * Checks that the cache and video folders lie under the XDG cache folder and keep their first
 * value, and that a UUID's text has a fixed upper-case form.
 */
#include "video/shell/Constants.h"

#include "tests/support/TempXdg.h"
#include "video/shell/TRUUID.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using tarvo::video::Constants;

TEST(ConstantsTest, FoldersLieUnderTheCacheFolderAndStayPut) {
    const tarvo::test::TempXdg xdg;
    const QString base = Constants::cachesBaseDirectory();
    EXPECT_TRUE(base.startsWith(xdg.cacheHome() + QStringLiteral("/com.tarvo.gif"))) << base.toStdString();
    EXPECT_EQ(Constants::videosDirectory(), base + QStringLiteral("/Videos"));
    EXPECT_EQ(Constants::suitName(), QStringLiteral("K3P8R2V6N4.tarvo"));

    // The base was settled by the first call. If it followed the variable, files written earlier
    // in the process would be looked for in another folder.
    qputenv("XDG_CACHE_HOME", "/elsewhere");
    EXPECT_EQ(Constants::cachesBaseDirectory(), base);
}

TEST(TRUUIDTest, TextIsUpperCaseCanonicalAndStable) {
    const tarvo::video::TRUUID first;
    const tarvo::video::TRUUID second = tarvo::video::TRUUID::UUID();
    static const QRegularExpression form(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    EXPECT_TRUE(form.match(first.UUIDString()).hasMatch()) << first.UUIDString().toStdString();
    // Repeated calls on one object must agree.
    EXPECT_EQ(first.UUIDString(), first.UUIDString());
    EXPECT_NE(first.UUIDString(), second.UUIDString());
}

}  // namespace
