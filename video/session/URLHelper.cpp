#include "video/session/URLHelper.h"

#include "shared/UrlQuery.h"

#include <limits>

namespace tarvo::video {

std::optional<QString> URLHelper::queryValue(const QUrl& url, const QString& name) {
    if (!url.isValid() || !url.hasQuery()) {
        return std::nullopt;
    }
    return firstValue(decodeQuery(url.query(QUrl::FullyEncoded)), name);
}

std::optional<std::int64_t> URLHelper::parseDecimal(const QString& text) {
    qsizetype position = 0;
    bool negative = false;
    if (position < text.size() && (text[position] == QLatin1Char('+') || text[position] == QLatin1Char('-'))) {
        negative = text[position] == QLatin1Char('-');
        ++position;
    }
    if (position == text.size()) {
        return std::nullopt;
    }
    // Accumulated as a negative number, whose range is one larger, so the
    // smallest value parses without overflowing on the way.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    for (; position < text.size(); ++position) {
        const char16_t c = text[position].unicode();
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const int digit = c - u'0';
        if (value < (lowest + digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 - digit;
    }
    if (negative) {
        return value;
    }
    if (value == lowest) {
        return std::nullopt;
    }
    return -value;
}

}  // namespace tarvo::video
