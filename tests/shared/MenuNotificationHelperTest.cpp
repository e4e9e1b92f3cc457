/*
 * Checks the tarvo-menu URLs that report the start, failure, cancelling and completion of an
 * upload, and the conversion of a file URL to a plain path. Most tests build a URL, pass it
 * through received(), which turns it into text and parses it again, and compare the host and the
 * decoded items. Items are compared as ordered lists, so their order and repeats matter as much as
 * their values. Two tests also look at the encoded text itself, because a round trip alone would
 * not show how characters were escaped.
 */
#include "shared/MenuNotificationHelper.h"

#include "QueryItems.h"
#include "shared/UrlQuery.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tarvo::MenuNotificationHelper;
using tarvo::QueryItem;

using tarvo::test::item;

// The blank in the file name makes the tests that use this path cover escaping too.
const QString kPath = QStringLiteral("/home/me/.cache/com.tarvo.gif/Videos/Recording 1.mp4");

// The report as Tarvo Menu reads it: host and decoded items, after the URL
// travelled as text.
struct Report {
    QString scheme;
    QString host;
    std::vector<QueryItem> items;
};

// ASSERT macros cannot be used in a function that returns a value, so a missing URL is recorded as
// a failure and an empty report is returned, which keeps the caller from reading an empty
// optional.
Report received(const std::optional<QUrl>& url) {
    EXPECT_TRUE(url);
    if (!url) {
        return {};
    }
    const QUrl parsed(url->toString(QUrl::FullyEncoded));
    // The query is handed over still encoded, so that an escaped "&" inside a value is not taken
    // for a separator before the items are split.
    return {parsed.scheme(), parsed.host(), tarvo::decodeQuery(parsed.query(QUrl::FullyEncoded))};
}

TEST(MenuNotificationHelperTest, UploadBeginWithoutExtrasHasThreeItems) {
    // The flag after the path selects the app value: false gives "tarvoVideo", true gives
    // "tarvoVideoPloxa". Without a webcam the hasWebcam item is absent rather than "false".
    const Report report =
        received(MenuNotificationHelper::uploadBeginURL(kPath, false, std::nullopt, std::nullopt, false, std::nullopt));
    EXPECT_EQ(report.scheme, QStringLiteral("tarvo-menu"));
    EXPECT_EQ(report.host, QStringLiteral("upload-begin"));
    EXPECT_EQ(report.items, (std::vector<QueryItem>{item("path", kPath), item("app", "tarvoVideo"),
                                                    item("shouldDeleteFile", "true")}));

    // A still is announced under the same host and with the same three items as a recording.
    const Report still = received(MenuNotificationHelper::stillUploadBeginURL(kPath, true));
    EXPECT_EQ(still.host, QStringLiteral("upload-begin"));
    EXPECT_EQ(still.items, (std::vector<QueryItem>{item("path", kPath), item("app", "tarvoVideoPloxa"),
                                                   item("shouldDeleteFile", "true")}));
}

TEST(MenuNotificationHelperTest, UploadBeginWithEverythingHasSevenItemsInOrder) {
    // The audio values are URLs that already contain escapes. The "%20" must arrive as those three
    // characters, not as a blank, so the value has to be escaped once more on the way and decoded
    // just once.
    const QString mic = QStringLiteral("file:///home/me/.cache/com.tarvo.gif/Videos/mic%20track.m4a");
    const QString system = QStringLiteral("file:///home/me/.cache/com.tarvo.gif/Videos/system.m4a");
    const QString source = QStringLiteral("/run/user/1000/com.tarvo.gif/Recording 1.mov");

    const Report report = received(MenuNotificationHelper::uploadBeginURL(kPath, true, mic, system, true, source));
    EXPECT_EQ(report.items, (std::vector<QueryItem>{item("path", kPath), item("app", "tarvoVideoPloxa"),
                                                    item("shouldDeleteFile", "true"), item("micAudioUrl", mic),
                                                    item("systemAudioUrl", system), item("hasWebcam", "true"),
                                                    item("sourcePath", source)}));
}

TEST(MenuNotificationHelperTest, UploadBeginAddsOnlyTheExtrasGiven) {
    const QString system = QStringLiteral("file:///tmp/system.m4a");
    // System audio without a microphone track: the missing extra leaves no empty item behind, and
    // the one given follows directly after the three fixed ones.
    const Report report =
        received(MenuNotificationHelper::uploadBeginURL(kPath, false, std::nullopt, system, false, std::nullopt));
    EXPECT_EQ(report.items, (std::vector<QueryItem>{item("path", kPath), item("app", "tarvoVideo"),
                                                    item("shouldDeleteFile", "true"), item("systemAudioUrl", system)}));
}

TEST(MenuNotificationHelperTest, EndOfUploadReports) {
    // The link has a query of its own; its "&y=2" must stay inside the url item instead of
    // becoming a separate item.
    const QString link = QStringLiteral("https://tarvo.app/v/abc?x=1&y=2");
    struct Case {
        const char* name;
        std::optional<QUrl> url;
        const char* host;
        std::vector<QueryItem> items;
    };
    // Kept files arrive as one "kept" item per name, in the order given, and a missing code drops
    // its item. The rows also cover both values of the app flag.
    const Case cases[] = {
        {"failed with code",
         MenuNotificationHelper::uploadFailedURL(kPath, false, QStringLiteral("Timed out"), QStringLiteral("-1001")),
         "upload-failed",
         {item("path", kPath), item("app", "tarvoVideo"), item("reason", "Timed out"), item("code", "-1001")}},
        {"failed, with the kept files",
         MenuNotificationHelper::uploadFailedURL(kPath, false, QStringLiteral("Full"), QStringLiteral("-3000"),
                                                 {QStringLiteral("A b.mov"), QStringLiteral("A b-mic.m4a")}),
         "upload-failed",
         {item("path", kPath), item("app", "tarvoVideo"), item("reason", "Full"), item("code", "-3000"),
          item("kept", "A b.mov"), item("kept", "A b-mic.m4a")}},
        {"failed without code",
         MenuNotificationHelper::uploadFailedURL(kPath, true, QStringLiteral("No network"), std::nullopt),
         "upload-failed",
         {item("path", kPath), item("app", "tarvoVideoPloxa"), item("reason", "No network")}},
        {"canceled",
         MenuNotificationHelper::uploadCanceledURL(kPath, false),
         "upload-canceled",
         {item("path", kPath), item("app", "tarvoVideo")}},
        {"uploaded",
         MenuNotificationHelper::uploadedURL(kPath, true, link),
         "uploaded",
         {item("path", kPath), item("app", "tarvoVideoPloxa"), item("url", link)}},
    };
    for (const Case& c : cases) {
        // Names the row in any failure message, since the checks below are the same for each one.
        SCOPED_TRACE(c.name);
        const Report report = received(c.url);
        EXPECT_EQ(report.host, QString::fromUtf8(c.host));
        EXPECT_EQ(report.items, c.items);
    }
}

TEST(MenuNotificationHelperTest, AwkwardPathsArriveUnchanged) {
    // The second path holds characters that mean something in a URL, and the third has a literal
    // "%20" that would turn into a blank if it were decoded twice.
    const char* const paths[] = {
        "/home/me/Vidéos/Été 2024 – 録画.mp4",
        "/tmp/a&b=c+d#e%f?g.mp4",
        "/tmp/%20.mp4",
    };
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const QString expected = QString::fromUtf8(path);
        const auto url = MenuNotificationHelper::uploadedURL(expected, false, QStringLiteral("https://tarvo.app/v/1"));
        // The URL is dereferenced directly further down, so the test has to stop here if there is
        // none.
        ASSERT_TRUE(url);
        EXPECT_EQ(tarvo::firstValue(received(url).items, QStringLiteral("path")), expected);
        // Only "&" separates items and only percent-escapes stand for other characters.
        const QString query = url->query(QUrl::FullyEncoded);
        // Three items (path, app and url) need two separators; the "&" in "/tmp/a&b=c+d#e%f?g.mp4"
        // would make a third if it were left unescaped.
        EXPECT_EQ(query.count(QLatin1Char('&')), 2);
        EXPECT_FALSE(query.contains(QLatin1Char(' ')) || query.contains(QLatin1Char('#')) ||
                     query.contains(QLatin1Char('+')));
    }
}

TEST(MenuNotificationHelperTest, PathWithBlanksIsPercentEncodedWithSlashesKept) {
    const auto url = MenuNotificationHelper::uploadCanceledURL(QStringLiteral("/tmp/my movie.mp4"), false);
    ASSERT_TRUE(url);
    // Compares the exact text, since a slash written as "%2F" would decode to the same path and
    // pass the round-trip tests.
    EXPECT_EQ(url->toString(QUrl::FullyEncoded),
              QStringLiteral("tarvo-menu://upload-canceled?path=/tmp/my%20movie.mp4&app=tarvoVideo"));
}

TEST(MenuNotificationHelperTest, FilePathStringIsThePlainPath) {
    EXPECT_EQ(MenuNotificationHelper::filePathString(QUrl::fromLocalFile(QStringLiteral("/tmp/a b/é%#?.mp4"))),
              QStringLiteral("/tmp/a b/é%#?.mp4"));
    // Escapes are undone exactly once: "%20" becomes a blank and "%25" a plain percent sign,
    // giving "a b%c.mp4".
    EXPECT_EQ(MenuNotificationHelper::filePathString(QUrl(QStringLiteral("file:///tmp/a%20b%25c.mp4"))),
              QStringLiteral("/tmp/a b%c.mp4"));
}

}  // namespace
