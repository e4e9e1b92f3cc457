/*
 * Hands each question about an inbound URL to the shared query functions, so the parsing rules are
 * kept there, not here.
 */
#include "video/shell/URLHelper.h"

#include "shared/UrlQuery.h"

namespace tarvo::video {

std::optional<QString> URLHelper::queryValue(const QUrl& url, const QString& name) {
    return firstValue(queryItems(url), name);
}

std::optional<QString> URLHelper::host(const QString& urlText) { return exactHost(urlText); }

std::optional<std::int64_t> URLHelper::parseDecimal(const QString& text) { return parseStrictDecimal(text); }

}  // namespace tarvo::video
