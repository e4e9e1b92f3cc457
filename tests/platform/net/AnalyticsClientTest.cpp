#include "platform/net/AnalyticsClient.h"

#include "tests/support/LogCapture.h"
#include "tests/support/Wait.h"
#include "tests/tools/upload-service/LocalUploadService.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using tarvo::test::LocalUploadService;
using tarvo::test::waitUntil;

namespace {

using namespace std::chrono_literals;

// Long enough that no batch leaves by the delay while a test runs: only a full batch or a flush
// sends.
constexpr std::chrono::milliseconds kNeverDue = std::chrono::hours(1);

plat::AnalyticsOptions projectOptions() {
    plat::AnalyticsOptions options(QStringLiteral("1:123456789012:linux:0123456789abcdef01234"),
                                   QStringLiteral("123456789012"));
    options.apiKey = QStringLiteral("KEY-0123456789");
    options.projectId = QStringLiteral("tarvo-42");
    options.bundleIdentifier = QStringLiteral("com.tarvo.menu.dev");
    return options;
}

plat::AnalyticsClient::Configuration toService(const LocalUploadService& service, int batch,
                                               std::chrono::milliseconds delay = kNeverDue, int bound = 100) {
    plat::AnalyticsClient::Configuration configuration;
    configuration.endpoint = service.url(QStringLiteral("/analytics/events"));
    configuration.maxEventsPerBatch = batch;
    configuration.batchDelay = delay;
    configuration.maxQueuedEvents = bound;
    return configuration;
}

std::vector<std::string> eventNames(const nlohmann::json& batch) {
    std::vector<std::string> names;
    for (const auto& event : batch["body"]["events"]) names.push_back(event["name"].get<std::string>());
    return names;
}

std::vector<std::vector<std::string>> batchNames(const LocalUploadService& service) {
    std::vector<std::vector<std::string>> batches;
    for (const auto& batch : service.analyticsBatches()) batches.push_back(eventNames(batch));
    return batches;
}

// Counts the batches the client has finished, and those delivered.
struct Finished {
    explicit Finished(plat::AnalyticsClient& client) {
        QObject::connect(&client, &plat::AnalyticsClient::batchFinished, [this](int, bool delivered) {
            ++all;
            if (delivered) ++delivered_;
        });
    }
    int all = 0;
    int delivered_ = 0;
};

}  // namespace

TEST(AnalyticsClient, SendsFullBatchesOneRequestAtATimeAndTheRestOnFlush) {
    LocalUploadService service;
    ASSERT_TRUE(service.isRunning());
    plat::AnalyticsClient client(toService(service, 2));
    Finished finished(client);
    client.configure(projectOptions());
    client.logEvent(QStringLiteral("e1"));
    client.logEvent(QStringLiteral("e2"), QVariantMap{});
    client.logEvent(QStringLiteral("e3"),
                    QVariantMap{{QStringLiteral("target"), QStringLiteral("t")}, {QStringLiteral("isPloxa"), true}});
    client.logEvent(QStringLiteral("e4"));
    client.logEvent(QStringLiteral("e5"));
    ASSERT_TRUE(waitUntil([&] { return finished.all == 2; }));
    // The fifth waits for company (or the delay) ...
    EXPECT_EQ(client.queuedEventCount(), 1);
    // ... and a flush sends it.
    client.flush();
    ASSERT_TRUE(waitUntil([&] { return finished.all == 3; }));
    EXPECT_EQ(finished.delivered_, 3);

    using Names = std::vector<std::vector<std::string>>;
    EXPECT_EQ(batchNames(service), (Names{{"e1", "e2"}, {"e3", "e4"}, {"e5"}}));
    const auto batches = service.analyticsBatches();
    const auto& first = batches.at(0);
    EXPECT_EQ(first["apiKey"], "KEY-0123456789");
    EXPECT_EQ(first["body"]["applicationId"], "1:123456789012:linux:0123456789abcdef01234");
    EXPECT_EQ(first["body"]["senderId"], "123456789012");
    EXPECT_EQ(first["body"]["projectId"], "tarvo-42");
    EXPECT_EQ(first["body"]["bundleIdentifier"], "com.tarvo.menu.dev");
    // None is not an empty map: no parameters member at all, an empty object, the values as given.
    EXPECT_FALSE(first["body"]["events"][0].contains("parameters"));
    EXPECT_EQ(first["body"]["events"][1]["parameters"], nlohmann::json::object());
    EXPECT_EQ(batches.at(1)["body"]["events"][0]["parameters"], (nlohmann::json{{"target", "t"}, {"isPloxa", true}}));
    EXPECT_TRUE(first["body"]["events"][0]["timestamp"].is_number_integer());
}

TEST(AnalyticsClient, SendsALoneEventWhenTheBatchDelayEnds) {
    LocalUploadService service;
    ASSERT_TRUE(service.isRunning());
    plat::AnalyticsClient client(toService(service, 50, 20ms));
    client.configure(projectOptions());
    client.logEvent(QStringLiteral("alone"));
    ASSERT_TRUE(service.waitForAnalyticsBatches(1));
    EXPECT_EQ(batchNames(service), (std::vector<std::vector<std::string>>{{"alone"}}));
}

TEST(AnalyticsClient, KeepsAtMostTheBoundAndWaitsForConfiguration) {
    LocalUploadService service;
    ASSERT_TRUE(service.isRunning());
    plat::AnalyticsClient client(toService(service, 2, kNeverDue, /*bound=*/5));
    Finished finished(client);
    tarvo::test::LogCapture log;
    // Events logged before the client is configured wait for it, up to the bound: the newest go.
    for (int i = 1; i <= 8; ++i) client.logEvent(QStringLiteral("e%1").arg(i));
    EXPECT_EQ(client.queuedEventCount(), 5);
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return !service.analyticsBatches().empty(); }));

    client.configure(projectOptions());
    client.flush();
    ASSERT_TRUE(waitUntil([&] { return finished.all == 3 && client.queuedEventCount() == 0; }));
    EXPECT_EQ(batchNames(service), (std::vector<std::vector<std::string>>{{"e1", "e2"}, {"e3", "e4"}, {"e5"}}));
    EXPECT_TRUE(log.contains(QStringLiteral("3 usage events were dropped while the queue was full")))
        << log.all().join(QLatin1Char('\n')).toStdString();
    // The key is never logged.
    EXPECT_FALSE(log.contains(QStringLiteral("KEY-0123456789")));
}

TEST(AnalyticsClient, DropsABatchThatFailsAndNeverSendsItAgain) {
    // Where the batches go: the service (which refuses the first), a port nobody listens on, or
    // one that takes the request and never answers (only the total limit ends it: the inactivity
    // time-out is far longer than the test waits).
    enum class Endpoint { service, closed, silent };
    struct Case {
        const char* what;
        QStringList serviceArguments;
        Endpoint endpoint;
    };
    const Case cases[] = {
        {"the service answers 503 once",
         {QStringLiteral("--analytics-failures"), QStringLiteral("1")},
         Endpoint::service},
        {"nothing listens", {}, Endpoint::closed},
        {"the endpoint never answers", {}, Endpoint::silent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LocalUploadService service(c.serviceArguments);
        ASSERT_TRUE(service.isRunning());
        auto configuration = toService(service, 2);
        configuration.requestTotalLimit = 300ms;
        QTcpServer other;
        if (c.endpoint != Endpoint::service) {
            ASSERT_TRUE(other.listen(QHostAddress::LocalHost));
            configuration.endpoint =
                QUrl(QStringLiteral("http://127.0.0.1:%1/analytics/events").arg(other.serverPort()));
            if (c.endpoint == Endpoint::closed) other.close();
        }
        plat::AnalyticsClient client(configuration);
        QSignalSpy finished(&client, &plat::AnalyticsClient::batchFinished);
        client.configure(projectOptions());
        client.logEvent(QStringLiteral("lost1"));
        client.logEvent(QStringLiteral("lost2"));
        ASSERT_TRUE(waitUntil([&] { return finished.size() == 1; }));
        EXPECT_FALSE(finished.at(0).at(1).toBool());
        EXPECT_EQ(client.queuedEventCount(), 0);

        // The next batch carries only its own events.
        client.logEvent(QStringLiteral("next1"));
        client.logEvent(QStringLiteral("next2"));
        ASSERT_TRUE(waitUntil([&] { return finished.size() == 2; }));
        EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return finished.size() > 2; }));
        const auto batches = batchNames(service);
        if (c.endpoint == Endpoint::service) {
            EXPECT_TRUE(finished.at(1).at(1).toBool());
            EXPECT_EQ(batches, (std::vector<std::vector<std::string>>{{"lost1", "lost2"}, {"next1", "next2"}}));
            EXPECT_EQ(service.analyticsBatches().at(0)["outcome"], "rejected");
        } else {
            EXPECT_FALSE(finished.at(1).at(1).toBool());
            EXPECT_TRUE(batches.empty());
        }
    }
}

TEST(AnalyticsClient, SendsOnlyToHttpsOrLoopback) {
    const struct {
        const char* endpoint;
        bool sends;
    } cases[] = {
        {"https://analytics.example.com/v1/events", true},
        {"http://127.0.0.1:8745/analytics/events", true},
        {"http://localhost/analytics/events", true},
        {"", false},
        {"http://analytics.example.com/v1/events", false},
        {"http://127.0.0.1.example.com/events", false},
        {"ftp://127.0.0.1/events", false},
        {"https://user:secret@analytics.example.com/events", false},
        {"analytics.example.com/events", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        plat::AnalyticsClient::Configuration configuration;
        configuration.endpoint = QUrl(QString::fromLatin1(c.endpoint));
        const plat::AnalyticsClient client(configuration);
        EXPECT_EQ(client.sendsEvents(), c.sends);
    }
}
