/*
 * Sets up an analytics client from the build settings and passes events on to it unchanged. The
 * endpoint is fixed at construction, while the identifiers and keys are read only when configure
 * runs.
 */
#include "menu/shell/TAnalytics.h"

#include "shared/BuildText.h"
#include "shared/ProgramIdentity.h"
#include "tarvo/BuildInfo.h"

namespace tarvo::menu {
namespace {

plat::AnalyticsClient::Configuration buildConfiguration() {
    plat::AnalyticsClient::Configuration configuration;
    configuration.endpoint = QUrl(build::text(build::analytics::kEndpoint));
    return configuration;
}

}  // namespace

TAnalytics::TAnalytics() : TAnalytics(buildConfiguration()) {}

TAnalytics::TAnalytics(plat::AnalyticsClient::Configuration configuration) : client_(std::move(configuration)) {}

// Needs no TAnalytics object and reads everything afresh at each call; a missing bundle identifier
// becomes an empty string, so the options can still be built.
plat::AnalyticsOptions TAnalytics::buildOptions() {
    plat::AnalyticsOptions options(build::text(build::analytics::kApplicationId),
                                   build::text(build::analytics::kSenderId));
    options.apiKey = build::text(build::analytics::kApiKey);
    options.projectId = build::text(build::analytics::kProjectId);
    options.bundleIdentifier = ownBundleIdentifier().value_or(QString());
    return options;
}

void TAnalytics::configure() { client_.configure(buildOptions()); }

void TAnalytics::logEvent(const QString& name, const std::optional<QVariantMap>& parameters) {
    client_.logEvent(name, parameters);
}

}  // namespace tarvo::menu
