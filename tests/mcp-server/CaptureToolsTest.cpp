/*
 * Drives the capture tools of the MCP server against an in-memory destination and checks the URL
 * they open, the copy that receives it and the text they answer. A command wraps a use case, which
 * joins a Capturer to a repository of issued request identifiers; the Capturer reaches apps
 * through the callbacks FakeDestination hands out. Tests arrange the fake before a call and read
 * `opened` and `looked` once the call has returned. One test makes calls from many threads meet
 * inside the open callback, and the last checks URL building without a destination.
 */
#include "mcp-server/CaptureTools.h"

#include "shared/UrlQuery.h"
#include "tests/support/Wait.h"

#include <QRegularExpression>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

namespace {

using namespace tarvo::mcp;
using json = nlohmann::json;

// Anchored and upper case only, so a lower-case identifier or one in braces, the form
// QUuid::toString() gives by default, does not match.
const QRegularExpression kUpperUuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

// The folder, not the identifier, tells copies apart: "mac" gives the program /opt/mac/app and the
// install folder /opt/mac, which the tests compare.
plat::AppLocation copyOf(const QString& identifier, const QString& folder) {
    return {identifier, {}, QStringLiteral("/opt/%1/app").arg(folder), QStringLiteral("/opt/%1").arg(folder)};
}

// A sibling-app destination in memory: which copies exist, which pass the
// signature check, what the still-capture copy calls itself, and what was opened.
struct FakeDestination {
    // The vector keeps the order of the install() calls, and the lookup answers in that order, so
    // a test decides which copy is met first.
    std::map<QString, std::vector<plat::AppLocation>> installed;
    // Keyed by install folder, so two copies with the same identifier can differ in whether they
    // pass the check.
    QSet<QString> signedFolders;
    // Answered for whichever copy is asked, independently of the identifier it was installed
    // under. A copy listed as com.tarvo.mac can thus call itself com.tarvo.mac.dev.
    std::optional<QString> stillCaptureIdentifier = QStringLiteral("com.tarvo.mac");
    bool openSucceeds = true;
    // When set, each open waits until this many calls are inside open at once, so calls that
    // can overlap are made to; a wait that runs out (calls that cannot overlap) releases all.
    int openTogether = 0;
    int insideOpen = 0;
    int mostInsideOpen = 0;
    // A latch: once set it stays set for the life of the fake, so later opens pass without
    // waiting.
    bool released = false;
    std::condition_variable openChanged;

    // Held by the callbacks for lookups, counters and `opened`. The tests read the same members
    // without it, which holds only while no call is running.
    std::mutex mutex;
    std::vector<std::pair<QUrl, plat::AppLocation>> opened;
    QStringList looked;

    void install(const QString& identifier, const QString& folder, bool isSigned = true) {
        installed[identifier].push_back(copyOf(identifier, folder));
        if (isSigned) {
            signedFolders.insert(copyOf(identifier, folder).installDir);
        }
    }

    // The callbacks keep a pointer to this fake, so it must outlive every Capturer built from
    // them.
    AppDestinationAccess access() {
        return {[this](const QString& identifier) {
                    const std::lock_guard lock(mutex);
                    looked.append(identifier);
                    // For an unknown identifier operator[] inserts and returns an empty vector,
                    // which reads as "not installed". That is a write to the map, so the lock is
                    // needed even for a lookup.
                    return installed[identifier];
                },
                [this](const plat::AppLocation& app, const QString& identifier) {
                    // Both parts must hold: a signed folder does not pass for an identifier other
                    // than the copy's own.
                    return app.bundleIdentifier == identifier && signedFolders.contains(app.installDir);
                },
                [this](const QUrl& url, const plat::AppLocation& app, bool activate) {
                    EXPECT_TRUE(activate);
                    // A unique_lock, because the wait below must give up the mutex for other calls
                    // to get in and be counted.
                    std::unique_lock lock(mutex);
                    mostInsideOpen = std::max(mostInsideOpen, ++insideOpen);
                    // With openTogether at 20, calls 1 to 19 wait and the 20th sets the latch and
                    // wakes them. With the default 0, the first call already satisfies 1 >= 0 and
                    // nothing waits.
                    released = released || insideOpen >= openTogether;
                    openChanged.notify_all();
                    // The time-out is a safety net only: calls that can overlap meet at once.
                    if (!openChanged.wait_for(lock, std::chrono::seconds(10), [this] { return released; })) {
                        // Sets the latch on a time-out too; otherwise 20 calls that run one after
                        // another would each wait ten seconds.
                        released = true;
                        openChanged.notify_all();
                    }
                    --insideOpen;
                    // Recorded before the result is returned, so an open that reports failure
                    // still appears here.
                    opened.emplace_back(url, app);
                    return openSucceeds;
                },
                [this](const plat::AppLocation&) { return stillCaptureIdentifier; }};
    }
};

class CaptureToolsTest : public testing::Test {
protected:
    // A capture needs a still-capture copy and a matching menu copy, so the default arrangement
    // has both, signed.
    CaptureToolsTest() {
        destination.install(QStringLiteral("com.tarvo.mac"), QStringLiteral("mac"));
        destination.install(QStringLiteral("com.tarvo.menu"), QStringLiteral("menu"));
    }

    // Builds a new command for each call but issues into the fixture's one repository, so the
    // issued count adds up over calls. The argument is one the empty schema does not define, and
    // the tool is expected to work regardless.
    ToolResult callScreen(TarvoTarget target) {
        CaptureScreenCommand command({"screen", "", emptyObjectSchema()},
                                     std::make_shared<CaptureScreenUseCase>(capturer(target), repository));
        return command.handle(json{{"ignored", true}}, CancelToken());
    }

    std::shared_ptr<Capturer> capturer(TarvoTarget target) {
        return std::make_shared<Capturer>(TarvoSettings{target, std::nullopt}, destination.access());
    }

    // The query is taken fully encoded so that decodeQuery does the only decoding. at() throws if
    // nothing was opened at that index.
    std::vector<tarvo::QueryItem> openedItems(std::size_t index = 0) {
        return tarvo::decodeQuery(destination.opened.at(index).first.query(QUrl::FullyEncoded));
    }

    FakeDestination destination;
    CapturedImageRepositoryImpl repository;
};

TEST_F(CaptureToolsTest, ScreenToolsOpenTheirCaptureUrlInTheVerifiedCopy) {
    for (const auto& [target, text] :
         {std::pair{TarvoTarget::display, "display"}, std::pair{TarvoTarget::crop, "crop"}}) {
        // Only the record of opens starts afresh for each target; the repository keeps its
        // identifiers, hence the count of 2 after the loop.
        destination.opened.clear();
        const ToolResult result = callScreen(target);
        EXPECT_EQ(result.toJson(), json::parse(R"({"content":[{"type":"text","text":"The capture and upload process )"
                                               R"(has started. Please wait a moment, then use the get-captured-image )"
                                               R"(tool to retrieve the URL and image."}],"isError":false})"));
        ASSERT_EQ(destination.opened.size(), 1u);
        const QUrl url = destination.opened[0].first;
        EXPECT_EQ(url.scheme(), "tarvo");
        EXPECT_EQ(url.host(), "capture");
        const auto items = openedItems();
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0], (tarvo::QueryItem{"target", QString::fromLatin1(text)}));
        EXPECT_EQ(items[1].name, "requestId");
        EXPECT_TRUE(kUpperUuid.match(*items[1].value).hasMatch()) << items[1].value->toStdString();
        // Ties the URL to the repository: a well-formed identifier that was not issued there would
        // fail.
        EXPECT_TRUE(repository.isIssued(*items[1].value));
        EXPECT_EQ(destination.opened[0].second.installDir, "/opt/mac");
    }
    EXPECT_EQ(repository.issuedCount(), 2);
}

TEST_F(CaptureToolsTest, FailuresMapToTheirTexts) {
    const std::string tarvoMissing =
        "Capture could not be completed because the latest version of Tarvo is not installed. Please instruct the "
        "user on how to install Tarvo.";
    const std::string menuMissing =
        "Capture could not be completed because the latest version of Tarvo Menu is not installed. Tarvo Menu is "
        "included when installing Tarvo. Please instruct the user on how to install Tarvo.";
    struct Case {
        const char* name;
        std::function<void(FakeDestination&)> arrange;
        std::string text;
        // Whether the open callback is reached: true for a failing open, false where the capture
        // is refused beforehand.
        bool opens;
    };
    const std::vector<Case> cases{
        {"still capture missing", [](FakeDestination& d) { d.installed.erase("com.tarvo.mac"); }, tarvoMissing, false},
        {"still capture unsigned", [](FakeDestination& d) { d.signedFolders.remove("/opt/mac"); }, tarvoMissing, false},
        {"menu missing", [](FakeDestination& d) { d.installed.erase("com.tarvo.menu"); }, menuMissing, false},
        {"only a development menu for a release still capture",
         [](FakeDestination& d) {
             d.installed.erase("com.tarvo.menu");
             d.install("com.tarvo.menu.dev", "menu-dev");
         },
         menuMissing, false},
        {"open fails", [](FakeDestination& d) { d.openSucceeds = false; }, tarvoMissing, true},
    };
    for (const auto& testCase : cases) {
        // A new fake per case, since `arrange` changes it. It is declared before the command,
        // whose callbacks point to it, and so is destroyed after it.
        FakeDestination fresh;
        fresh.install("com.tarvo.mac", "mac");
        fresh.install("com.tarvo.menu", "menu");
        testCase.arrange(fresh);
        CapturedImageRepositoryImpl store;
        CaptureScreenCommand command(
            {"screen", "", emptyObjectSchema()},
            std::make_shared<CaptureScreenUseCase>(
                std::make_shared<Capturer>(TarvoSettings{TarvoTarget::display, std::nullopt}, fresh.access()), store));
        const ToolResult result = command.handle(std::nullopt, CancelToken());
        EXPECT_EQ(result.toJson(),
                  (json{{"content", {{{"type", "text"}, {"text", testCase.text}}}}, {"isError", true}}))
            << testCase.name;
        EXPECT_EQ(fresh.opened.size(), testCase.opens ? 1u : 0u) << testCase.name;
        // The identifier stays issued whatever came of the capture.
        EXPECT_EQ(store.issuedCount(), 1) << testCase.name;
    }
}

TEST_F(CaptureToolsTest, FirstVerifiedCopyGetsTheUrl) {
    // Leaves signedFolders as the constructor filled it, which has no effect on copies no longer
    // listed. The forged copy goes in first, so taking the first entry without the check would
    // open /opt/mac-forged.
    destination.installed.clear();
    destination.install("com.tarvo.mac", "mac-forged", false);
    destination.install("com.tarvo.mac", "mac-good");
    destination.install("com.tarvo.menu", "menu");
    callScreen(TarvoTarget::display);
    ASSERT_EQ(destination.opened.size(), 1u);
    EXPECT_EQ(destination.opened[0].second.installDir, "/opt/mac-good");
}

TEST_F(CaptureToolsTest, DevelopmentStillCaptureAcceptsEitherMenu) {
    destination.stillCaptureIdentifier = QStringLiteral("com.tarvo.mac.dev");
    destination.installed.erase("com.tarvo.menu");
    destination.install("com.tarvo.menu.dev", "menu-dev");
    EXPECT_EQ(callScreen(TarvoTarget::display).isError, false);

    // With just the release menu left, the exact lookup order shows the development menu being
    // tried first and the release one as the fallback.
    destination.installed.erase("com.tarvo.menu.dev");
    destination.install("com.tarvo.menu", "menu");
    destination.looked.clear();
    EXPECT_EQ(callScreen(TarvoTarget::display).isError, false);
    EXPECT_EQ(destination.looked, (QStringList{"com.tarvo.mac", "com.tarvo.menu.dev", "com.tarvo.menu"}));
}

TEST_F(CaptureToolsTest, WindowToolChecksItsArgument) {
    CaptureWindowCommand command(CaptureWindowCommand::definition(),
                                 std::make_shared<CaptureWindowUseCase>(capturer(TarvoTarget::window), repository));
    const std::string notInteger = "`windowId` must be an integer.";
    const std::string outOfRange = "`windowId` must be an integer from 0 to 4294967295.";
    // The JSON type decides before the range does: 12.0 is refused as a floating-point number
    // although its value is whole. 4294967296 is one above the largest 32-bit value, and
    // 18446744073709551615 is the largest unsigned 64-bit one, which would turn into -1 if
    // narrowed to a signed type.
    const std::vector<std::pair<std::optional<json>, std::string>> refused{
        {std::nullopt, notInteger},
        {json::object(), notInteger},
        {json::parse(R"({"windowId":"12345"})"), notInteger},
        {json::parse(R"({"windowId":12.5})"), notInteger},
        {json::parse(R"({"windowId":12.0})"), notInteger},
        {json::parse(R"({"windowId":true})"), notInteger},
        {json::parse(R"({"windowId":null})"), notInteger},
        {json::parse(R"({"windowId":{}})"), notInteger},
        {json::parse(R"({"windowId":[1]})"), notInteger},
        {json::parse(R"({"windowid":1})"), notInteger},
        {json::parse(R"({"windowId":-1})"), outOfRange},
        {json::parse(R"({"windowId":4294967296})"), outOfRange},
        {json::parse(R"({"windowId":18446744073709551615})"), outOfRange},
    };
    for (const auto& [arguments, text] : refused) {
        const ToolResult result = command.handle(arguments, CancelToken());
        EXPECT_EQ(result.toJson(), (json{{"content", {{{"type", "text"}, {"text", text}}}}, {"isError", true}}))
            << (arguments ? arguments->dump() : "absent");
    }
    // A refused argument must stop the call before an identifier is issued or anything is opened.
    EXPECT_EQ(repository.issuedCount(), 0);
    EXPECT_TRUE(destination.opened.empty());

    // Both ends of the range are accepted, and 4294967295 must reach the URL without turning
    // negative.
    for (const auto& [value, text] :
         {std::pair{json(12345), "12345"}, std::pair{json(0), "0"}, std::pair{json(4294967295u), "4294967295"}}) {
        destination.opened.clear();
        EXPECT_EQ(command.handle(json{{"windowId", value}}, CancelToken()).isError, false);
        ASSERT_EQ(destination.opened.size(), 1u);
        EXPECT_EQ(destination.opened[0].first.host(), "capture-window");
        const auto items = openedItems();
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0], (tarvo::QueryItem{"windowId", QString::fromLatin1(text)}));
        EXPECT_EQ(items[1].name, "requestId");
    }
}

TEST_F(CaptureToolsTest, OverlappingWindowCallsEachSendTheirOwnWindow) {
    constexpr int kCalls = 20;
    destination.openTogether = kCalls;
    // All threads share this one use case and command. If the window were kept in either,
    // overlapping calls would overwrite each other's value.
    auto useCase = std::make_shared<CaptureWindowUseCase>(capturer(TarvoTarget::window), repository);
    CaptureWindowCommand command(CaptureWindowCommand::definition(), useCase);
    std::atomic<int> done{0};
    std::vector<std::thread> calls;
    for (int i = 0; i < kCalls; ++i) {
        // `i` is captured by value because the loop changes it while the threads run.
        calls.emplace_back([&, i] {
            command.handle(json{{"windowId", 1000 + i}}, CancelToken());
            ++done;
        });
    }
    // The identifiers are issued on this (the main) thread, so it keeps its loop running.
    EXPECT_TRUE(tarvo::test::waitUntil([&] { return done == kCalls; }));
    // The wait above is an EXPECT, so a time-out still gets here; destroying a std::thread that
    // was not joined ends the process. After the joins the fake can be read without its mutex.
    for (auto& call : calls) {
        call.join();
    }
    ASSERT_EQ(destination.opened.size(), std::size_t{kCalls});
    // Every call was inside open at the same time, each with the window it was given.
    EXPECT_EQ(destination.mostInsideOpen, kCalls);
    // Sets drop duplicates, so a size of 20 means that no window, 1000 to 1019, and no request
    // identifier was sent twice.
    QSet<QString> windows;
    QSet<QString> requests;
    for (std::size_t i = 0; i < destination.opened.size(); ++i) {
        const auto items = openedItems(i);
        windows.insert(*items[0].value);
        requests.insert(*items[1].value);
    }
    EXPECT_EQ(windows.size(), kCalls);
    EXPECT_EQ(requests.size(), kCalls);
}

TEST(TarvoSettingsTest, CaptureUrlForEachTarget) {
    EXPECT_EQ(TarvoSettings({TarvoTarget::display, std::nullopt}).captureURL("ID").toString(),
              "tarvo://capture?target=display&requestId=ID");
    // A window number is ignored unless the target is a window: the 7 does not appear in the URL.
    EXPECT_EQ(TarvoSettings({TarvoTarget::crop, 7}).captureURL("ID").toString(),
              "tarvo://capture?target=crop&requestId=ID");
    EXPECT_EQ(TarvoSettings({TarvoTarget::window, std::nullopt}).captureURL("ID").toString(),
              "tarvo://capture?target=window&requestId=ID");
    // The number switches both host and parameter; without one, a window target keeps the plain
    // capture form above.
    EXPECT_EQ(TarvoSettings({TarvoTarget::window, 42}).captureURL("ID").toString(),
              "tarvo://capture-window?windowId=42&requestId=ID");
}

}  // namespace
