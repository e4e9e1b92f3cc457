/*
 * Checks the two ways an upload record comes into being: decoded from the stored JSON list, and
 * built from the query items of an upload-begin report. The storage tests send records through
 * encodeUploadedFiles and decodeUploadedFiles, or compare json(file) with the exact object
 * expected, so both the key names and the absence of unset keys are fixed. Decoding is all or
 * nothing: one bad record makes the whole list unreadable. Smaller tests cover which apps count as
 * video and what a retry request copies. The tests share no state; each builds its records from
 * fullRecord, the shared record helper or literal JSON.
 */
#include "menu/apps/Apps.h"
#include "menu/apps/RetryUploadRequest.h"
#include "menu/uploads/UploadedFile.h"

#include "Records.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using nlohmann::json;
using tarvo::QueryItem;
using tarvo::menu::UploadedFile;
namespace Apps = tarvo::menu::Constants;

// The values are picked to expose lossy storage: a space in the path, non-ASCII letters in the
// title, "&" and "=" in the window URL, and an escaped "%20" that must not be decoded on the way.
UploadedFile fullRecord() {
    UploadedFile file;
    file.filePath = QStringLiteral("/cache/com.tarvo.gif/Videos/a b.mp4");
    file.app = Apps::Apps::tarvoVideoPloxa;
    file.shouldDeleteFile = true;
    file.metaAppName = QStringLiteral("Browser");
    file.metaWindowTitle = QStringLiteral("Ünïcode title");
    file.metaWindowUrl = QStringLiteral("https://example.org/?q=1&r=2");
    file.tarvoUrl = QStringLiteral("https://tarvo.app/v/abc");
    file.micAudioUrl = QStringLiteral("file:///cache/mic%20track.m4a");
    file.systemAudioUrl = QStringLiteral("file:///cache/system.m4a");
    // A stored false must stay distinct from an absent value; a writer that skipped false would
    // break the round trip.
    file.hasWebcam = false;
    file.thumbnailPath = QStringLiteral("/cache/thumb.png");
    // 12.5 is exact in binary, so the decoded record can be compared with plain equality.
    file.duration = 12.5;
    return file;
}

TEST(UploadedFile, EveryFieldSurvivesTheStoredForm) {
    // The second record leaves its optionals unset, so the round trip covers both present and
    // absent values, and the order of the list as well.
    const std::vector<UploadedFile> files{fullRecord(), tarvo::test::record(QStringLiteral("/x.png"))};
    const auto data = tarvo::menu::encodeUploadedFiles(files);
    ASSERT_TRUE(data);
    EXPECT_FALSE(data->contains('\n')) << "stored compactly";
    const auto decoded = tarvo::menu::decodeUploadedFiles(*data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, files);
}

TEST(UploadedFile, WritesOnlyTheRequiredKeysAndTheOptionalsThatHoldAValue) {
    UploadedFile file = tarvo::test::record(QStringLiteral("/p.png"));
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments.
    EXPECT_EQ(json(file), (json{{"filePath", "/p.png"}, {"app", "tarvo"}, {"shouldDeleteFile", false}}));

    file.duration = 3;
    file.hasWebcam = true;
    EXPECT_EQ(json(file), (json{{"filePath", "/p.png"},
                                {"app", "tarvo"},
                                {"shouldDeleteFile", false},
                                {"hasWebcam", true},
                                {"duration", 3.0}}));
}

TEST(UploadedFile, ADurationThatIsNotFiniteIsLeftOutAndTheListStillEncodes) {
    // JSON has no number for NaN or the infinities. Such a duration has to come back as absent,
    // without costing the rest of the list.
    for (const double duration : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()}) {
        UploadedFile file = tarvo::test::record(QStringLiteral("/v.mp4"), Apps::Apps::tarvoVideo);
        file.duration = duration;
        const auto data = tarvo::menu::encodeUploadedFiles({file});
        ASSERT_TRUE(data) << duration;
        const auto decoded = tarvo::menu::decodeUploadedFiles(*data);
        ASSERT_TRUE(decoded);
        EXPECT_FALSE(decoded->front().duration) << duration;
    }
}

// One stored record in every shape a reader may meet; a record that fails makes the
// whole list unreadable.
TEST(UploadedFile, DecodingIsStrictAboutRequiredKeysAndTypes) {
    const json minimal{{"filePath", "/p.png"}, {"app", "tarvo"}, {"shouldDeleteFile", true}};
    // Works on a copy of the minimal record, so each case differs from a readable one in a single
    // key. It replaces a key that exists and adds one that doesn't.
    auto with = [&](const char* key, json value) {
        json record = minimal;
        record[key] = std::move(value);
        return record;
    };
    auto without = [&](const char* key) {
        json record = minimal;
        record.erase(key);
        return record;
    };
    struct Case {
        const char* name;
        json record;
        bool readable;
    };
    // No value is converted between types: 1 or "true" is no Boolean, and "4" or true is no
    // duration. An integer such as 4 does pass as a duration, since both are JSON numbers. Null is
    // refused for filePath but accepted for the optionals tried here.
    const Case cases[] = {
        {"minimal", minimal, true},
        {"no filePath", without("filePath"), false},
        {"no app", without("app"), false},
        {"no shouldDeleteFile", without("shouldDeleteFile"), false},
        {"null filePath", with("filePath", nullptr), false},
        {"filePath a number", with("filePath", 7), false},
        {"app in another letter case", with("app", "TarvoVideo"), false},
        {"app unknown", with("app", "tarvoGif"), false},
        {"app a number", with("app", 1), false},
        {"shouldDeleteFile as 1", with("shouldDeleteFile", 1), false},
        {"shouldDeleteFile as text", with("shouldDeleteFile", "true"), false},
        {"null optional text", with("metaAppName", nullptr), true},
        {"null duration", with("duration", nullptr), true},
        {"integer duration", with("duration", 4), true},
        {"duration as text", with("duration", "4"), false},
        {"duration as Boolean", with("duration", true), false},
        {"optional text a number", with("tarvoUrl", 5), false},
        {"optional text an array", with("thumbnailPath", json::array()), false},
        {"hasWebcam as 0", with("hasWebcam", 0), false},
        {"unknown key", with("somethingNew", json{{"x", 1}}), true},
        {"not an object", json::array({"/p.png"}), false},
    };
    for (const Case& c : cases) {
        // The case stands behind a readable record, so an unreadable result shows that a single
        // bad record fails the list instead of being skipped.
        const json list = json::array({minimal, c.record});
        const auto decoded = tarvo::menu::decodeUploadedFiles(QByteArray::fromStdString(list.dump()));
        EXPECT_EQ(decoded.has_value(), c.readable) << c.name;
    }
}

TEST(UploadedFile, NullAndUnknownKeysReadAsAbsentAndAreNotWrittenBack) {
    const json stored{{"filePath", "/p.png"}, {"app", "tarvoPloxa"},    {"shouldDeleteFile", false},
                      {"duration", nullptr},  {"metaAppName", nullptr}, {"futureKey", "kept?"}};
    // json::array makes the one-element list explicit; a braced json{stored} may be taken as a
    // plain copy of the object.
    const auto decoded = tarvo::menu::decodeUploadedFiles(QByteArray::fromStdString(json::array({stored}).dump()));
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->front().duration);
    EXPECT_FALSE(decoded->front().metaAppName);
    // A key the decoder doesn't know is gone after one read and write, so "futureKey" does not
    // survive here.
    EXPECT_EQ(json(decoded->front()),
              (json{{"filePath", "/p.png"}, {"app", "tarvoPloxa"}, {"shouldDeleteFile", false}}));
}

TEST(UploadedFile, DataThatIsNoJsonArrayIsUnreadable) {
    // The first two texts don't parse. The object and null parse but are no list, and "[1]" is a
    // list whose element is no record.
    for (const char* text : {"", "{", "{\"filePath\":\"/p\"}", "null", "[1]"}) {
        EXPECT_FALSE(tarvo::menu::decodeUploadedFiles(QByteArray(text))) << text;
    }
    // An empty list is a successful result holding no records, which callers can tell apart from
    // unreadable data.
    const auto empty = tarvo::menu::decodeUploadedFiles(QByteArray("[]"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(UploadedFile, OnlyTheRecordersAreVideos) {
    // The path is empty in all four checks, so the answer comes from the app and not from a file
    // extension.
    EXPECT_FALSE(tarvo::test::record(QString(), Apps::Apps::tarvo).isVideo());
    EXPECT_FALSE(tarvo::test::record(QString(), Apps::Apps::tarvoPloxa).isVideo());
    EXPECT_TRUE(tarvo::test::record(QString(), Apps::Apps::tarvoVideo).isVideo());
    EXPECT_TRUE(tarvo::test::record(QString(), Apps::Apps::tarvoVideoPloxa).isVideo());
}

TEST(UploadedFile, TheRetryRequestCarriesThePathTheWindowAndTheDeleteFlag) {
    const UploadedFile file = fullRecord();
    // fullRecord fills all the compared fields and sets the delete flag, so a field left uncopied
    // can't pass by matching an empty one.
    const tarvo::menu::RetryUploadRequest request = file.retryUploadRequest();
    EXPECT_EQ(request.filePath, file.filePath);
    EXPECT_EQ(request.metaAppName, file.metaAppName);
    EXPECT_EQ(request.metaWindowTitle, file.metaWindowTitle);
    EXPECT_EQ(request.metaWindowUrl, file.metaWindowUrl);
    EXPECT_TRUE(request.shouldDeleteFile);
}

TEST(UploadBeginReport, OnlyPathAndAppGiveTheThreeRequiredFields) {
    const auto report = tarvo::menu::uploadBeginReport(
        {{QStringLiteral("path"), QStringLiteral("/c/a.png")}, {QStringLiteral("app"), QStringLiteral("tarvo")}});
    ASSERT_TRUE(report);
    EXPECT_EQ(json(report->file), (json{{"filePath", "/c/a.png"}, {"app", "tarvo"}, {"shouldDeleteFile", false}}));
    EXPECT_FALSE(report->sourcePath);
}

TEST(UploadBeginReport, MapsEveryItemAndTakesTheFirstOfAName) {
    // Holds a repeated name, an item with an empty value and an item with no value at all, three
    // cases the mapping must keep apart.
    const std::vector<QueryItem> items{
        {QStringLiteral("path"), QStringLiteral("/v/out.mp4")},
        {QStringLiteral("app"), QStringLiteral("tarvoVideo")},
        {QStringLiteral("shouldDeleteFile"), QStringLiteral("false")},
        {QStringLiteral("metaAppName"), QStringLiteral("first")},
        {QStringLiteral("metaAppName"), QStringLiteral("second")},
        {QStringLiteral("metaWindowTitle"), QString()},
        {QStringLiteral("micAudioUrl"), QStringLiteral("file:///v/mic.m4a")},
        {QStringLiteral("systemAudioUrl"), QStringLiteral("file:///v/sys.m4a")},
        {QStringLiteral("hasWebcam"), QStringLiteral("true")},
        {QStringLiteral("sourcePath"), QStringLiteral("/v/raw.mov")},
        {QStringLiteral("metaWindowUrl"), std::nullopt},
    };
    const auto report = tarvo::menu::uploadBeginReport(items);
    ASSERT_TRUE(report);
    const UploadedFile& file = report->file;
    EXPECT_EQ(file.filePath, QStringLiteral("/v/out.mp4"));
    EXPECT_EQ(file.app, Apps::Apps::tarvoVideo);
    EXPECT_TRUE(file.shouldDeleteFile) << "any value counts, the text \"false\" too";
    EXPECT_EQ(file.metaAppName, QStringLiteral("first"));
    // An optional without a value never equals a QString, so this also proves that the title was
    // set.
    EXPECT_EQ(file.metaWindowTitle, QString()) << "an empty value is a value";
    EXPECT_FALSE(file.metaWindowUrl) << "a bare item name has no value";
    EXPECT_EQ(file.micAudioUrl, QStringLiteral("file:///v/mic.m4a"));
    EXPECT_EQ(file.systemAudioUrl, QStringLiteral("file:///v/sys.m4a"));
    // On an optional this asks whether a value is held. The items carry hasWebcam as "true", yet
    // the record's field stays absent: the report does not fill it.
    EXPECT_FALSE(file.hasWebcam);
    EXPECT_FALSE(file.tarvoUrl);
    EXPECT_FALSE(file.thumbnailPath);
    EXPECT_FALSE(file.duration);
    // The source path is returned beside the record and is not one of its stored fields.
    EXPECT_EQ(report->sourcePath, QStringLiteral("/v/raw.mov"));
}

TEST(UploadBeginReport, NeedsAPathAndOneOfTheFourApps) {
    const QueryItem path{QStringLiteral("path"), QStringLiteral("/a.png")};
    // In order: no path, no app, an app in the wrong letter case, an app without a value, and a
    // path without a value. A name without a value counts as missing for both required items.
    const std::vector<std::vector<QueryItem>> refused{
        {{QStringLiteral("app"), QStringLiteral("tarvo")}},
        {path},
        {path, {QStringLiteral("app"), QStringLiteral("Tarvo")}},
        {path, {QStringLiteral("app"), std::nullopt}},
        {{QStringLiteral("path"), std::nullopt}, {QStringLiteral("app"), QStringLiteral("tarvo")}},
    };
    for (const auto& items : refused) {
        EXPECT_FALSE(tarvo::menu::uploadBeginReport(items));
    }
    // The flag follows the presence of a value, not its text: "false" switches it on in the test
    // above, while the bare name here leaves it off and the report is still accepted.
    const auto bareFlag = tarvo::menu::uploadBeginReport({path,
                                                          {QStringLiteral("app"), QStringLiteral("tarvoPloxa")},
                                                          {QStringLiteral("shouldDeleteFile"), std::nullopt}});
    ASSERT_TRUE(bareFlag);
    EXPECT_FALSE(bareFlag->file.shouldDeleteFile) << "the item name without a value is no flag";
}

}  // namespace
