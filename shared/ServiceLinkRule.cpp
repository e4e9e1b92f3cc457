/*
 * Accepts a link that matches the development origin exactly, when there is one, or else an https
 * link on the domain.
 */
#include "shared/ServiceLinkRule.h"

#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"

namespace tarvo {
namespace {

bool isOnDomain(const QString& host, const QString& domain) {
    if (domain.isEmpty()) {
        return false;
    }
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

// A port that is not written reads as -1, so a link without one does not match an origin that
// spells out port 80.
bool hasOrigin(const QUrl& link, const QUrl& origin) {
    return link.scheme().toLower() == origin.scheme().toLower() && link.host().toLower() == origin.host().toLower() &&
           link.port() == origin.port();
}

}  // namespace

bool ServiceLinkRule::accepts(const QUrl& link) const {
    if (!link.isValid() || link.host().isEmpty()) {
        return false;
    }
    if (developmentOrigin && hasOrigin(link, *developmentOrigin)) {
        return true;
    }
    return link.scheme().toLower() == QLatin1String("https") && isOnDomain(link.host().toLower(), domain.toLower());
}

bool ServiceLinkRule::accepts(const QString& linkText) const {
    // Strict parsing leaves malformed text invalid instead of repairing it, and accepts then
    // refuses it.
    const QUrl link(linkText, QUrl::StrictMode);
    return accepts(link);
}

ServiceLinkRule ServiceLinkRule::forBuild() {
    const QUrl web(build::text(build::service::kWebURL));
    ServiceLinkRule rule{web.host().toLower(), std::nullopt};
    if constexpr (build::kIsDevelopmentBuild) {
        rule.developmentOrigin = web;
    }
    return rule;
}

}  // namespace tarvo
