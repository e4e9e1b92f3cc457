/*
 * Checks which usage events leave the program and with what content, and that a build with no
 * endpoint keeps them to the log. Both tests log the whole event table through one helper and then
 * flush the client, because the configuration used with the local service would otherwise hold the
 * events back. One test reads the batch that the service received; the other compares a count of
 * connection attempts before and after. In each case the client is configured before the first
 * event is logged.
 */
#include "ConnectionCounter.h"
#include "menu/shell/AnalyticsEvents.h"
#include "menu/shell/TAnalytics.h"
#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Wait.h"
#include "tests/tools/upload-service/LocalUploadService.h"

#include <QRegularExpression>
#include <QSet>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using tarvo::test::LocalUploadService;
using tarvo::test::networkConnectionAttempts;
using tarvo::test::waitUntil;
namespace event = tarvo::menu::analytics_event;

namespace {

// With a delay of an hour and room for 100 events, nothing but the explicit flush should send
// during a test, and the whole table arrives as one batch. A table of more than 100 events would
// no longer fit that expectation.
plat::AnalyticsClient::Configuration toService(const LocalUploadService& service) {
    plat::AnalyticsClient::Configuration configuration;
    configuration.endpoint = service.url(QStringLiteral("/analytics/events"));
    configuration.batchDelay = std::chrono::hours(1);
    configuration.maxEventsPerBatch = 100;
    return configuration;
}

// Every event of the table, as its feature logs it.
void logEveryEvent(tarvo::menu::Analytics& analytics) {
    // Walks the table itself, so an event added to it is covered without a change here. The one
    // event with parameters is picked out by name.
    for (const QLatin1StringView name : event::all) {
        if (name == event::launchCaptureApp) {
            analytics.logEvent(name, event::launchCaptureAppParameters(QStringLiteral("take-screenshot"), true,
                                                                       QStringLiteral("Display")));
        } else {
            analytics.logEvent(name);
        }
    }
}

}  // namespace

TEST(TAnalytics, SendsTheEventTableWithParametersOnlyForLaunchingACaptureApp) {
    LocalUploadService service;
    ASSERT_TRUE(service.isRunning());
    tarvo::menu::TAnalytics analytics(toService(service));
    analytics.configure();
    logEveryEvent(analytics);
    analytics.client().flush();
    ASSERT_TRUE(service.waitForAnalyticsBatches(1));

    const auto batch = service.analyticsBatches().at(0);
    // The build's options (empty in a development build; the key header only when there is a key).
    const std::string apiKey(tarvo::build::analytics::kApiKey);
    EXPECT_EQ(batch["apiKey"], apiKey.empty() ? nlohmann::json() : nlohmann::json(apiKey));
    EXPECT_EQ(batch["body"]["applicationId"], std::string(tarvo::build::analytics::kApplicationId));
    EXPECT_EQ(batch["body"]["senderId"], std::string(tarvo::build::analytics::kSenderId));
    EXPECT_EQ(batch["body"]["projectId"], std::string(tarvo::build::analytics::kProjectId));
    const auto& events = batch["body"]["events"];
    // Has to stop the test on a mismatch, since the loop below uses the same index for the
    // received events and the table.
    ASSERT_EQ(events.size(), event::all.size());
    QSet<QString> names;
    // Lower-case words joined by single underscores: launch_capture_app matches, while a digit, a
    // capital or an underscore at either end does not.
    static const QRegularExpression eventName(QStringLiteral("^[a-z]+(_[a-z]+)*$"));
    for (std::size_t i = 0; i < events.size(); ++i) {
        const QString name = QString::fromStdString(events[i]["name"].get<std::string>());
        SCOPED_TRACE(name.toStdString());
        // Comparing by index also fixes the order: events arrive in the order in which they were
        // logged.
        EXPECT_EQ(name, QString(event::all[i]));
        EXPECT_TRUE(eventName.match(name).hasMatch());
        names.insert(name);
        if (name == event::launchCaptureApp) {
            // isPloxa is a Boolean, not a text or a number.
            EXPECT_EQ(events[i]["parameters"],
                      (nlohmann::json{{"target", "take-screenshot"}, {"isPloxa", true}, {"mode", "Display"}}));
        } else {
            EXPECT_FALSE(events[i].contains("parameters")) << events[i].dump();
        }
    }
    // The set drops duplicates, so its size falls below that of the table if a name occurs twice.
    EXPECT_EQ(names.size(), qsizetype(event::all.size())) << "an event name is listed twice";
}

TEST(TAnalytics, ABuildWithoutAnEndpointLogsEventsAndOpensNoConnection) {
    if (!tarvo::build::analytics::kEndpoint.empty()) {
        GTEST_SKIP() << "this build names an analytics endpoint";
    }
    tarvo::test::LogCapture log;
    // Later checks compare with this starting value, as the count need not be zero when the test
    // begins.
    const int before = networkConnectionAttempts();
    {
        tarvo::menu::TAnalytics analytics;
        EXPECT_FALSE(analytics.client().sendsEvents());
        analytics.configure();
        logEveryEvent(analytics);
        analytics.client().flush();
        // A sending client would connect at once on a flush.
        EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return networkConnectionAttempts() != before; }));
    }
    // Checked again after the client is destroyed, so a connection opened while it shuts down
    // would be noticed too.
    EXPECT_EQ(networkConnectionAttempts(), before);
    EXPECT_TRUE(log.contains(QStringLiteral("Usage event remind_signup_click")));
    // The parameters are logged as compact JSON with sorted keys, so isPloxa comes first although
    // target is the first argument.
    EXPECT_TRUE(log.contains(QStringLiteral(
        R"(Usage event launch_capture_app {"isPloxa":true,"mode":"Display","target":"take-screenshot"})")))
        << log.all().join(QLatin1Char('\n')).toStdString();

    // The count sees the connections a client makes when it has an endpoint.
    LocalUploadService service;
    ASSERT_TRUE(service.isRunning());
    tarvo::menu::TAnalytics sending(toService(service));
    sending.configure();
    sending.logEvent(event::openUpdates);
    sending.client().flush();
    ASSERT_TRUE(service.waitForAnalyticsBatches(1));
    EXPECT_GT(networkConnectionAttempts(), before);
}
