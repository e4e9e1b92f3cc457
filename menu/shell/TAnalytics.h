#pragma once

#include "menu/shell/Analytics.h"
#include "platform/net/AnalyticsClient.h"

#include <memory>

namespace tarvo::menu {

// Tarvo Menu's usage analytics on the platform's client. Configured once when launching has
// finished, with the analytics project's options from the build settings and the program's
// bundle identifier; every event goes to the client, which sends them only where the build names
// an endpoint (none in a development build: the debug log only). Main thread only.
class TAnalytics final : public Analytics {
public:
    // The endpoint the build names.
    TAnalytics();
    explicit TAnalytics(plat::AnalyticsClient::Configuration configuration);

    // configureAnalytics: the build's options (application and sender identifiers, then the API
    // key and the project identifier) and the bundle identifier (empty when the program has
    // none); only the first call counts.
    void configure() override;
    void logEvent(const QString& name, const std::optional<QVariantMap>& parameters = std::nullopt) override;

    static plat::AnalyticsOptions buildOptions();
    plat::AnalyticsClient& client() { return client_; }

private:
    plat::AnalyticsClient client_;
};

}  // namespace tarvo::menu
