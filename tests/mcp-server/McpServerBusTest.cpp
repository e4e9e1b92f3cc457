#include "mcp-server/TarvoServer.h"

#include "shared/ProgramContracts.h"
#include "shared/ProgramIdentity.h"
#include "shared/UrlQuery.h"
#include "tests/support/FakeApp.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDir>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <future>

namespace {

using namespace tarvo::mcp;
using namespace std::chrono_literals;
using tarvo::test::FakeApp;
using tarvo::test::TestKeyPair;
using json = nlohmann::json;

const QString kStillCapture = QStringLiteral("com.tarvo.mac");
const QString kMenu = QStringLiteral("com.tarvo.menu");
const QString kFakeMenuConnection = QStringLiteral("fake-tarvo-menu");
const QString kForgerConnection = QStringLiteral("forger");

// The server on the real session bus with the still-capture application
// played by the fake program, installed and signed with the build's key, and
// Tarvo Menu played by a second connection of this process that owns Tarvo
// Menu's bus name and posts the uploaded-image notification.
class McpServerBusTest : public testing::Test {
protected:
    void SetUp() override {
        tarvo::initializeProgramIdentity(std::nullopt);
        // A still-capture fake that an earlier test left running would take the URLs.
        FakeApp::terminateOwner(kStillCapture);
        record = scratch.filePath("still-capture.jsonl");
        const auto stillCapture = tarvo::test::makeSignedInstall(xdg.dataHome(), kStillCapture,
                                                                 FakeApp::builtExecutable(), TestKeyPair::buildKey());
        ASSERT_TRUE(FakeApp::writeConfigBeside(stillCapture.executable, {kStillCapture, record, {}, {}, 60000}));
        tarvo::test::makeSignedInstall(xdg.dataHome(), kMenu, QStringLiteral("/bin/true"), TestKeyPair::buildKey());

        menuBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kFakeMenuConnection);
        ASSERT_TRUE(menuBus.registerService(kMenu)) << menuBus.lastError().message().toStdString();
        menuCenter = std::make_unique<plat::DistributedNotificationCenter>(menuBus);

        ServerParts parts;
        parts.notificationCenter = &serverCenter;
        server =
            std::make_unique<TarvoServer>([](const std::string&) {}, [](std::function<void()>) {}, std::move(parts));
        ASSERT_TRUE(server->uploadObserver().isObserving());
        waitUntilTheServerHearsTheMenu();

        captures = xdg.cacheHome() + "/com.tarvo.mac/Captures";
        ASSERT_TRUE(QDir().mkpath(captures));
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        ASSERT_TRUE(picture.save(captures + "/shot.png", "png"));
        QFile file(captures + "/shot.png");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        imageBytes = file.readAll();
    }

    void TearDown() override {
        server.reset();
        menuCenter.reset();
        menuBus.unregisterService(kMenu);
        QDBusConnection::disconnectFromBus(kFakeMenuConnection);
        QDBusConnection::disconnectFromBus(kForgerConnection);
        FakeApp::terminateOwner(kStillCapture);
    }

    // The server's observer learns who owns Tarvo Menu's name from the bus; a
    // probe observer set up after it hears the menu only once that has happened.
    void waitUntilTheServerHearsTheMenu() {
        const QString name = tarvo::notification::menuDidDetectUploadedImage;
        bool heard = false;
        const auto probe = serverCenter.observe(name, tarvo::notification::menuBusNames(),
                                                [&](const plat::NotificationUserInfo&) { heard = true; });
        ASSERT_TRUE(tarvo::test::waitUntil([&] {
            postUploaded(*menuCenter, QStringLiteral("PROBE"), "/nowhere", "https://probe");
            return tarvo::test::waitUntil([&] { return heard; }, 200ms);
        }));
    }

    static void postUploaded(plat::DistributedNotificationCenter& center, const QString& requestId, const QString& file,
                             const QString& url) {
        plat::NotificationUserInfo info;
        info.setText("requestId", requestId);
        info.setText("file", file);
        info.setText("url", url);
        center.post(tarvo::notification::menuDidDetectUploadedImage, info);
    }

    // A tool call runs off the main thread, which keeps its loop running meanwhile.
    ToolResult call(const std::string& name, std::optional<json> arguments = std::nullopt) {
        auto result = std::async(std::launch::async, [&] { return server->callTool(name, arguments, CancelToken()); });
        EXPECT_TRUE(tarvo::test::waitUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 30s));
        return result.get();
    }

    // The request identifier of the last URL the still-capture application got.
    QString lastRequestId() {
        const auto calls = FakeApp::readCalls(record);
        const auto items = tarvo::decodeQuery(QUrl(calls.back().uris.value(0)).query(QUrl::FullyEncoded));
        return tarvo::firstValue(items, "requestId").value_or(QString());
    }

    tarvo::test::TempXdg xdg;
    QTemporaryDir scratch;
    QString record;
    QString captures;
    QByteArray imageBytes;
    QDBusConnection menuBus{QString()};
    std::unique_ptr<plat::DistributedNotificationCenter> menuCenter;
    // Tarvo Menu is played by this unsigned process, so the server's centre hears any owner of
    // Tarvo Menu's names; which owners pass is the notification centre's own test.
    plat::DistributedNotificationCenter serverCenter{QDBusConnection::sessionBus(),
                                                     [](const QString&, const QDBusConnection&) { return true; }};
    std::unique_ptr<TarvoServer> server;
};

TEST_F(McpServerBusTest, CaptureToolsOpenTheirUrlsInTheStillCaptureApplication) {
    EXPECT_EQ(call("tarvo_capture_and_upload_primary_screen").isError, false);
    ASSERT_TRUE(FakeApp::waitForCalls(record, 1));
    EXPECT_EQ(call("tarvo_capture_and_upload_region", json{{"ignored", 1}}).isError, false);
    EXPECT_EQ(call("tarvo_capture_and_upload_window", json{{"windowId", 12345}}).isError, false);
    ASSERT_TRUE(FakeApp::waitForCalls(record, 3));

    const auto calls = FakeApp::readCalls(record);
    const QRegularExpression uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    const std::vector<QRegularExpression> expected{
        QRegularExpression("^tarvo://capture\\?target=display&requestId=(" + uuid.pattern() + ")$"),
        QRegularExpression("^tarvo://capture\\?target=crop&requestId=(" + uuid.pattern() + ")$"),
        QRegularExpression("^tarvo://capture-window\\?windowId=12345&requestId=(" + uuid.pattern() + ")$"),
    };
    QSet<QString> requestIds;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(calls[i].method, "Open");
        ASSERT_EQ(calls[i].uris.size(), 1);
        const auto match = expected[i].match(calls[i].uris[0]);
        ASSERT_TRUE(match.hasMatch()) << calls[i].uris[0].toStdString();
        EXPECT_TRUE(server->repository().isIssued(match.captured(1)));
        EXPECT_EQ(calls[i].platformData.value("activate").toBool(), true);
        requestIds.insert(match.captured(1));
    }
    EXPECT_EQ(requestIds.size(), 3);
}

TEST_F(McpServerBusTest, GetReturnsOnlyWhatTarvoMenuReportedForOurRequests) {
    ASSERT_EQ(call("tarvo_capture_and_upload_primary_screen").isError, false);
    ASSERT_TRUE(FakeApp::waitForCalls(record, 1));
    const QString requestId = lastRequestId();
    ASSERT_FALSE(requestId.isEmpty());

    // A forger without Tarvo Menu's name, and Tarvo Menu for a request that is not ours.
    plat::DistributedNotificationCenter forger(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, kForgerConnection));
    postUploaded(forger, requestId, captures + "/shot.png", "https://forged");
    postUploaded(*menuCenter, "0A0A0A0A-0000-0000-0000-000000000000", captures + "/shot.png", "https://other");

    // The real report arrives once the get call has found nothing and waits its two seconds.
    auto get = std::async(std::launch::async, [&] { return server->callTool("tarvo_get_captured_image", {}, {}); });
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return server->getCapturedImage().callsWaiting() == 1; }));
    postUploaded(*menuCenter, requestId, captures + "/shot.png", "https://tarvo.example/i/1");
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return get.wait_for(0s) == std::future_status::ready; }, 10s));
    EXPECT_EQ(
        get.get().toJson(),
        (json{{"content",
               {{{"type", "text"}, {"text", "https://tarvo.example/i/1"}},
                {{"type", "image"}, {"data", imageBytes.toBase64().toStdString()}, {"mimeType", "image/png"}}}}}));
}

TEST_F(McpServerBusTest, CaptureWithoutTarvoMenuOpensNothing) {
    const auto menuEntry = xdg.dataHome() + "/applications/com.tarvo.menu.desktop";
    ASSERT_TRUE(QFile::remove(menuEntry));
    // The fake menu connection still owns the name, but it runs no verified copy.
    const ToolResult result = call("tarvo_capture_and_upload_primary_screen");
    EXPECT_EQ(result.isError, true);
    EXPECT_NE(result.content.at(0).text.find("Tarvo Menu is not installed"), std::string::npos);
    EXPECT_TRUE(FakeApp::readCalls(record).empty());
    EXPECT_EQ(server->repository().issuedCount(), 1);
}

}  // namespace
