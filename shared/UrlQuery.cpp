#include "shared/UrlQuery.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <limits>

namespace tarvo {
namespace {

// "/" means nothing inside a query, so it is left as it is and paths stay
// recognisable; everything else outside the unreserved set is escaped.
QString encodeComponent(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("/")));
}

QString decodeComponent(QStringView text) { return QUrl::fromPercentEncoding(text.toUtf8()); }

QueryItem decodeItem(QStringView piece) {
    const qsizetype equals = piece.indexOf(QLatin1Char('='));
    if (equals < 0) {
        return {decodeComponent(piece), std::nullopt};
    }
    return {decodeComponent(piece.first(equals)), decodeComponent(piece.sliced(equals + 1))};
}

}  // namespace

QString encodeQuery(const std::vector<QueryItem>& items) {
    QStringList pieces;
    pieces.reserve(qsizetype(items.size()));
    for (const QueryItem& item : items) {
        QString piece = encodeComponent(item.name);
        if (item.value) {
            piece += QLatin1Char('=') + encodeComponent(*item.value);
        }
        pieces.append(piece);
    }
    return pieces.join(QLatin1Char('&'));
}

std::vector<QueryItem> decodeQuery(const QString& encodedQuery) {
    std::vector<QueryItem> items;
    if (encodedQuery.isEmpty()) {
        return items;
    }
    for (const QStringView piece : QStringView(encodedQuery).split(QLatin1Char('&'))) {
        items.push_back(decodeItem(piece));
    }
    return items;
}

std::optional<QUrl> makeUrl(const QString& scheme, const QString& host, const std::vector<QueryItem>& items) {
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host, QUrl::StrictMode);
    if (!items.empty()) {
        // Strict mode takes our encoding as it is, so Qt neither re-encodes
        // nor decodes any part of it.
        url.setQuery(encodeQuery(items), QUrl::StrictMode);
    }
    // QUrl drops a malformed scheme or host without becoming invalid, so the
    // parts are compared with what was asked for.
    const bool partsKept = !scheme.isEmpty() && url.scheme() == scheme.toLower() && url.host() == host.toLower();
    if (!url.isValid() || !partsKept) {
        return std::nullopt;
    }
    return url;
}

std::optional<QString> firstValue(const std::vector<QueryItem>& items, const QString& name) {
    const auto found =
        std::find_if(items.begin(), items.end(), [&](const QueryItem& item) { return item.name == name; });
    if (found == items.end()) {
        return std::nullopt;
    }
    return found->value;
}

std::vector<QueryItem> queryItems(const QUrl& url) {
    if (!url.isValid() || !url.hasQuery()) {
        return {};
    }
    return decodeQuery(url.query(QUrl::FullyEncoded));
}

std::optional<QString> exactHost(const QString& urlText) {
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

std::optional<std::int64_t> parseStrictDecimal(const QString& text) {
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

}  // namespace tarvo
