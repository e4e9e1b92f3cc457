/*
 * Checks how the menu describes its sibling applications and builds the URLs that start them. An
 * application value selects a record with a scheme, and the URL builders add a command and its
 * query items to that scheme in a fixed order. The records and their capture targets also have a
 * JSON form, which is read strictly: a wrong record gives nothing from fromJson and an exception
 * from get. Most URL checks compare the fully encoded text, so the order of items and their
 * escaping are both pinned.
 */
#include "menu/shell/SiblingApps.h"

#include "shared/BuildText.h"
#include "shared/UrlQuery.h"
#include "tarvo/BuildInfo.h"

#include <QGuiApplication>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tarvo::menu;
using Constants::Apps;
using nlohmann::json;
using Item = TAppConfigurationItem;

// Stand-ins for screen objects: only their identity matters.
int screenA;
int screenB;
// Used as a main screen that is missing from the list of screens.
int screenC;

// A missing URL is recorded as a failure and then becomes an empty text, so the comparison in the
// caller fails as well instead of reading an empty optional. Full encoding keeps a space visible
// as %20.
std::string encoded(const std::optional<QUrl>& url) {
    EXPECT_TRUE(url);
    return url ? url->toString(QUrl::FullyEncoded).toStdString() : std::string();
}

// ---- Capture URL ------------------------------------------------------------

struct CaptureCase {
    const char* name;
    Apps app;
    std::vector<Item> configuration;
    // None leaves the timer item out of the URL altogether.
    std::optional<int> timer;
    ScreenLayout screens;
    const char* expected;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of CaptureCase. It
// makes a failing case print its name instead of its raw bytes.
void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.name; }

class CaptureURLTest : public testing::TestWithParam<CaptureCase> {};

// The order is the targets as configured, then display, then timer. Comparing the whole text means
// that a swapped, extra or missing item fails.
TEST_P(CaptureURLTest, ItemsInOrder) {
    const CaptureCase& c = GetParam();
    EXPECT_EQ(encoded(captureURL(Constants::appInfo(c.app), c.configuration, c.timer, c.screens)), c.expected);
}

// The display number is the position of the main screen in the list, counted from 1, so this
// layout gives display=1.
const ScreenLayout oneScreen{{&screenA}, &screenA};
// The main screen is second in the list, which gives display=2.
const ScreenLayout secondIsMain{{&screenA, &screenB}, &screenB};

// When the main screen is null or not in the list, no display item is sent, and the number does
// not fall back to 1. A timer does not depend on it: with an empty layout the query is still
// target=activeWindow&timer=3. Several targets repeat the key target, and an empty configuration
// still forms a URL with the display alone.
INSTANTIATE_TEST_SUITE_P(SiblingAppsTest, CaptureURLTest,
                         testing::Values(CaptureCase{"display on the only screen",
                                                     Apps::tarvoVideo,
                                                     {Item::display()},
                                                     std::nullopt,
                                                     oneScreen,
                                                     "tarvo-video://capture?target=display&display=1"},
                                         CaptureCase{"second screen is main",
                                                     Apps::tarvoVideo,
                                                     {Item::window()},
                                                     std::nullopt,
                                                     secondIsMain,
                                                     "tarvo-video://capture?target=window&display=2"},
                                         CaptureCase{"no main screen",
                                                     Apps::tarvo,
                                                     {Item::crop()},
                                                     std::nullopt,
                                                     ScreenLayout{{&screenA}, nullptr},
                                                     "tarvo://capture?target=crop"},
                                         CaptureCase{"main screen not listed",
                                                     Apps::tarvo,
                                                     {Item::crop()},
                                                     std::nullopt,
                                                     ScreenLayout{{&screenA, &screenB}, &screenC},
                                                     "tarvo://capture?target=crop"},
                                         CaptureCase{"timer follows display",
                                                     Apps::tarvoPloxa,
                                                     {Item::studio()},
                                                     3,
                                                     secondIsMain,
                                                     "tarvo-ploxa://capture?target=studio&display=2&timer=3"},
                                         CaptureCase{"timer without display",
                                                     Apps::tarvo,
                                                     {Item::activeWindow()},
                                                     3,
                                                     ScreenLayout{},
                                                     "tarvo://capture?target=activeWindow&timer=3"},
                                         CaptureCase{"two items in configuration order",
                                                     Apps::tarvoVideoPloxa,
                                                     {Item::crop(), Item::window()},
                                                     std::nullopt,
                                                     oneScreen,
                                                     "tarvo-video-ploxa://capture?target=crop&target=window&display=1"},
                                         CaptureCase{"empty configuration still captures",
                                                     Apps::tarvoVideo,
                                                     {},
                                                     std::nullopt,
                                                     oneScreen,
                                                     "tarvo-video://capture?display=1"}));

// Asking for screens must work without a GUI application and give an empty layout. The cast is
// also null when there is no application object at all, so the test runs in that case too.
TEST(SiblingAppsTest, NoScreensWithoutAGuiApplication) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        GTEST_SKIP() << "this suite runs with a GUI application";
    }
    const ScreenLayout layout = currentScreenLayout();
    EXPECT_TRUE(layout.screens.empty());
    EXPECT_EQ(layout.mainScreen, nullptr);
}

// With an empty scheme there is no application to address, so the result is none and not a URL
// that consists of a query alone.
TEST(SiblingAppsTest, CaptureURLOfAnUnusableSchemeIsNotFormed) {
    TApp broken = Constants::appInfo(Apps::tarvo);
    broken.scheme = QUrl();
    EXPECT_FALSE(captureURL(broken, {Item::display()}, std::nullopt, oneScreen));
}

// ---- Upload and retry URLs ----------------------------------------------------

TEST(SiblingAppsTest, UploadURLSendsPathThenFileName) {
    // Slashes in the path stay as they are while spaces become %20. The file name is sent
    // separately, although it repeats the end of the path.
    EXPECT_EQ(encoded(uploadURL(Constants::appInfo(Apps::tarvoPloxa), QStringLiteral("/home/me/Pictures/My Shot.png"),
                                QStringLiteral("My Shot.png"))),
              "tarvo-ploxa://upload?path=/home/me/Pictures/My%20Shot.png&fileName=My%20Shot.png");
}

// Metadata that is none is still sent, as a bare name without an equals sign, which differs from
// an empty value. The deletion flag works the other way: when false, its item is left out.
TEST(SiblingAppsTest, RetryWithoutMetadataSendsBareNames) {
    const RetryUploadRequest file{QStringLiteral("/home/me/.cache/com.tarvo.mac/Captures/shot 1.png"), std::nullopt,
                                  std::nullopt, std::nullopt, false};
    EXPECT_EQ(encoded(retryUploadURL(Constants::appInfo(Apps::tarvo), file)),
              "tarvo://retryupload?path=/home/me/.cache/com.tarvo.mac/Captures/shot%201.png"
              "&metaAppName&metaWindowTitle&metaWindowUrl");
}

// The values contain characters with a meaning in URLs. Unescaped, the & in "Q&A" would start a
// new item and the # would begin the fragment, cutting off everything after it.
TEST(SiblingAppsTest, RetryWithMetadataAndDeletionAllowed) {
    const RetryUploadRequest file{QStringLiteral("/tmp/shot.png"), QStringLiteral("Web Browser"),
                                  QStringLiteral("Q&A: 100% #1"), QStringLiteral("https://example.com/a?b=c&d=e"),
                                  true};
    const auto url = retryUploadURL(Constants::appInfo(Apps::tarvo), file);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host(), QStringLiteral("retryupload"));
    // The URL goes through text and back, as a receiver would see it. The query is fetched still
    // encoded so that an escaped & inside a value cannot be mistaken for a separator; decodeQuery
    // does the unescaping.
    const auto items = tarvo::decodeQuery(QUrl(url->toString(QUrl::FullyEncoded)).query(QUrl::FullyEncoded));
    const std::vector<tarvo::QueryItem> expected{{QStringLiteral("path"), file.filePath},
                                                 {QStringLiteral("metaAppName"), file.metaAppName},
                                                 {QStringLiteral("metaWindowTitle"), file.metaWindowTitle},
                                                 {QStringLiteral("metaWindowUrl"), file.metaWindowUrl},
                                                 {QStringLiteral("shouldDeleteFile"), QStringLiteral("true")}};
    EXPECT_EQ(items, expected);
}

// ---- Constants.Apps and appInfo -------------------------------------------------

TEST(SiblingAppsTest, AppsRawValuesAreExact) {
    const std::pair<Apps, const char*> table[] = {{Apps::tarvo, "tarvo"},
                                                  {Apps::tarvoVideo, "tarvoVideo"},
                                                  {Apps::tarvoPloxa, "tarvoPloxa"},
                                                  {Apps::tarvoVideoPloxa, "tarvoVideoPloxa"}};
    // The raw text, the lookup and both JSON directions must agree, since the raw value is also
    // the JSON form.
    for (const auto& [app, raw] : table) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(Constants::rawValue(app), QString::fromUtf8(raw));
        EXPECT_EQ(Constants::appsFromRaw(QString::fromUtf8(raw)), app);
        EXPECT_EQ(json(app), json(raw));
        EXPECT_EQ(json(raw).get<Apps>(), app);
    }
    // Only the exact spelling counts: other capitals, a trailing space, an empty text and the
    // hyphenated scheme name are refused. The lookup answers with none, while JSON decoding
    // throws.
    for (const char* other : {"tarvovideo", "TarvoVideo", "tarvoVideo ", "", "tarvo-video"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(Constants::appsFromRaw(QString::fromUtf8(other)));
        EXPECT_THROW(json(other).get<Apps>(), JsonRecordError);
    }
    EXPECT_THROW(json(1).get<Apps>(), JsonRecordError);
}

// The two screenshot entries share title and icon, and so do the two video entries. Within such a
// pair, the scheme and isPloxa tell them apart.
TEST(SiblingAppsTest, AppInfoDescribesEachApplication) {
    struct Row {
        Apps app;
        const char* title;
        const char* scheme;
        const char* icon;
        bool isPloxa;
    };
    const Row rows[] = {{Apps::tarvo, "take-screenshot", "tarvo://", "TarvoIcon", false},
                        {Apps::tarvoVideo, "record-video", "tarvo-video://", "TarvoVideoIcon", false},
                        {Apps::tarvoPloxa, "take-screenshot", "tarvo-ploxa://", "TarvoIcon", true},
                        {Apps::tarvoVideoPloxa, "record-video", "tarvo-video-ploxa://", "TarvoVideoIcon", true}};
    // The active window exists as an item but is not offered by any of the four applications. The
    // order counts, because vectors are compared element by element.
    const std::vector<Item> offered{Item::display(), Item::window(), Item::crop(), Item::studio()};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scheme);
        const TApp app = Constants::appInfo(row.app);
        EXPECT_EQ(app.title, QString::fromUtf8(row.title));
        // The scheme is held as a whole URL, so its text includes the colon and both slashes.
        EXPECT_EQ(app.scheme.toString(), QString::fromUtf8(row.scheme));
        EXPECT_EQ(app.icon, QString::fromUtf8(row.icon));
        EXPECT_EQ(app.isPloxa, row.isPloxa);
        EXPECT_EQ(app.availableCaptureTarget, offered);
    }
}

// ---- TAppConfigurationItem ----------------------------------------------------------

TEST(SiblingAppsTest, ConfigurationItemsAreExact) {
    struct Row {
        const Item& item;
        const char* title;
        const char* value;
        const char* symbol;
        const char* tooltip;
    };
    const Row rows[] = {{Item::display(), "Display", "display", "display", "full-screen"},
                        {Item::window(), "Window", "window", "macwindow", "window"},
                        {Item::crop(), "Crop", "crop", "crop", "area"},
                        {Item::studio(), "Studio", "studio", "rectangle.and.pencil.and.ellipsis", "studio"},
                        {Item::activeWindow(), "Active Window", "activeWindow", "", ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        // Builds the item from its five fields in declaration order, so reordering the fields of
        // the struct would break this check.
        EXPECT_EQ(row.item, (Item{QString::fromUtf8(row.title), QStringLiteral("target"), QString::fromUtf8(row.value),
                                  QString::fromUtf8(row.symbol), QString::fromUtf8(row.tooltip)}));
        // The id joins key and value without a separator, so the crop item has the id
        // "targetcrop".
        EXPECT_EQ(row.item.id(), QStringLiteral("target") + QString::fromUtf8(row.value));
    }
}

TEST(SiblingAppsTest, ConfigurationItemsDifferInAnyField) {
    const Item base = Item::display();
    // Walks over the fields through member pointers and changes one at a time, starting from a new
    // copy. A field left out of the comparison would make its round fail; a field added later has
    // to be added to this list.
    for (QString Item::*field : {&Item::title, &Item::paramKey, &Item::paramValue, &Item::symbol, &Item::tooltip}) {
        Item changed = base;
        changed.*field += QLatin1Char('x');
        EXPECT_NE(changed, base);
    }
}

// Reading accepts a record only when all five members are present as text. There are no defaults,
// so one missing or null member rejects the whole item.
TEST(SiblingAppsTest, ConfigurationItemJsonRoundTripAndStrictness) {
    const json stored = Item::studio();
    EXPECT_EQ(stored, json::parse(R"({"title":"Studio","paramKey":"target","paramValue":"studio",
                                      "symbol":"rectangle.and.pencil.and.ellipsis","tooltip":"studio"})"));
    EXPECT_EQ(Item::fromJson(stored), Item::studio());

    for (const char* member : {"title", "paramKey", "paramValue", "symbol", "tooltip"}) {
        SCOPED_TRACE(member);
        json missing = stored;
        missing.erase(member);
        EXPECT_FALSE(Item::fromJson(missing));
        json wrongType = stored;
        wrongType[member] = nullptr;
        EXPECT_FALSE(Item::fromJson(wrongType));
    }
    // Valid JSON of the wrong kind gives none as well.
    EXPECT_FALSE(Item::fromJson(json::array()));
}

// ---- TApp -----------------------------------------------------------------------------

TEST(SiblingAppsTest, TAppJsonRoundTrip) {
    TApp app = Constants::appInfo(Apps::tarvoVideoPloxa);
    // A fifth target beyond the usual four shows that the stored list itself is read back and not
    // the standard list for that application.
    app.availableCaptureTarget.push_back(Item::activeWindow());

    const json stored = app;
    EXPECT_EQ(stored["title"], "record-video");
    EXPECT_EQ(stored["scheme"], "tarvo-video-ploxa://");
    EXPECT_EQ(stored["icon"], "TarvoVideoIcon");
    EXPECT_EQ(stored["isPloxa"], true);
    EXPECT_EQ(stored["availableCaptureTarget"].size(), 5u);

    // Dumping and parsing takes the record through real text, as a file would.
    const auto decoded = TApp::fromJson(json::parse(stored.dump()));
    ASSERT_TRUE(decoded);
    // The fields are compared one by one because two TApp values count as equal when their schemes
    // match, so a single comparison would hide a lost title or target.
    EXPECT_EQ(decoded->title, app.title);
    EXPECT_EQ(decoded->scheme, app.scheme);
    EXPECT_EQ(decoded->icon, app.icon);
    EXPECT_EQ(decoded->isPloxa, app.isPloxa);
    EXPECT_EQ(decoded->availableCaptureTarget, app.availableCaptureTarget);
}

// There are two ways to read a record: fromJson answers a bad one with none, while get throws an
// error that names the member at fault.
TEST(SiblingAppsTest, TAppJsonNeedsEveryMemberWithItsType) {
    const json stored = Constants::appInfo(Apps::tarvo);

    json withoutIsPloxa = stored;
    withoutIsPloxa.erase("isPloxa");
    EXPECT_FALSE(TApp::fromJson(withoutIsPloxa));
    try {
        (void)withoutIsPloxa.get<TApp>();
        // Reached only if get returns without throwing, which has to count as a failure.
        ADD_FAILURE() << "a record without isPloxa was read";
    } catch (const JsonRecordError& error) {
        EXPECT_NE(std::string(error.what()).find("isPloxa"), std::string::npos) << error.what();
    }

    const std::pair<const char*, json> broken[] = {
        {"title", json(1)},
        {"scheme", json("")},
        {"scheme", json("http://[::1")},
        {"icon", json(nullptr)},
        {"isPloxa", json("false")},
        {"isPloxa", json(0)},
        {"availableCaptureTarget", json::object()},
        {"availableCaptureTarget", json::array({json{{"title", "Display"}}})},
    };
    for (const auto& [member, value] : broken) {
        SCOPED_TRACE(std::string(member) + " = " + value.dump());
        // A new copy for each round keeps exactly one member wrong, so a rejection can be traced
        // to it.
        json record = stored;
        record[member] = value;
        EXPECT_FALSE(TApp::fromJson(record));
    }
    // The remaining member, isPloxa, was removed at the start of the test.
    for (const char* member : {"title", "scheme", "icon", "availableCaptureTarget"}) {
        SCOPED_TRACE(member);
        json record = stored;
        record.erase(member);
        EXPECT_FALSE(TApp::fromJson(record));
    }
}

// Title, targets and isPloxa may differ and the two are still equal, so equality means the same
// application and not the same content. Code that looks for changed details has to compare the
// fields itself.
TEST(SiblingAppsTest, TAppsAreEqualByScheme) {
    TApp reduced = Constants::appInfo(Apps::tarvoVideo);
    reduced.availableCaptureTarget = {Item::crop()};
    reduced.title = QStringLiteral("other");
    reduced.isPloxa = true;
    EXPECT_EQ(reduced, Constants::appInfo(Apps::tarvoVideo));
    EXPECT_NE(Constants::appInfo(Apps::tarvoVideo), Constants::appInfo(Apps::tarvoVideoPloxa));
    EXPECT_NE(Constants::appInfo(Apps::tarvo), Constants::appInfo(Apps::tarvoPloxa));
}

// ---- Constants' web pages -----------------------------------------------------------------

TEST(SiblingAppsTest, WebPagesLieOnTheServiceWebHost) {
    const QUrl web(tarvo::build::text(tarvo::build::service::kWebURL));
    const std::pair<const QUrl&, const char*> pages[] = {{Constants::capturesURL(), "/captures"},
                                                         {Constants::ploxaCapturesURL(), "/ploxa/captures"},
                                                         {Constants::downloadURL(), "/download"},
                                                         {Constants::signUpURL(), "/signup"}};
    // The address is compared in parts, so a failure shows whether the host, the port or the path
    // is off.
    for (const auto& [page, path] : pages) {
        SCOPED_TRACE(path);
        EXPECT_EQ(page.scheme(), web.scheme());
        EXPECT_EQ(page.host(), web.host());
        EXPECT_EQ(page.port(), web.port());
        EXPECT_EQ(page.path(), QString::fromUtf8(path));
    }
    EXPECT_FALSE(Constants::capturesURL().hasQuery());
    // The query is matched as a whole, including the order of its two items.
    EXPECT_EQ(Constants::signUpURL().query(), QStringLiteral("utm_source=tarvo_macos&utm_campaign=remind_signup"));
    EXPECT_EQ(Constants::updatesURL(), QUrl(tarvo::build::text(tarvo::build::service::kUpdatesURL)));
}

}  // namespace
