#include "video/session/URLHelper.h"

#include "shared/UrlQuery.h"

#include <QRegularExpression>

#include <limits>

namespace tarvo::video {

std::optional<QString> URLHelper::queryValue(const QUrl& url, const QString& name) {
    if (!url.isValid() || !url.hasQuery()) {
        return std::nullopt;
    }
    return firstValue(decodeQuery(url.query(QUrl::FullyEncoded)), name);
}

std::optional<QString> URLHelper::host(const QString& urlText) {
    const QUrl url(urlText, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        return std::nullopt;
    }
    // A well-formed URL with a host reads "scheme://[userinfo@]host[:port]..."
    // and a well-formed host holds no escapes, so its text is found by position.
    const qsizetype authorityStart = urlText.indexOf(QLatin1String("://"));
    if (authorityStart < 0) {
        return std::nullopt;
    }
    QStringView authority = QStringView(urlText).mid(authorityStart + 3);
    authority = authority.left(authority.indexOf(QRegularExpression(QStringLiteral("[/?#]"))));
    authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    if (authority.startsWith(QLatin1Char('['))) {
        return url.host();  // an IP address: no letters whose case could matter
    }
    const qsizetype portStart = authority.lastIndexOf(QLatin1Char(':'));
    const QString host = (portStart >= 0 ? authority.left(portStart) : authority).toString();
    // The same host as the URL's own reading, up to case, or nothing at all.
    if (host.compare(url.host(QUrl::FullyEncoded), Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    return host;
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
