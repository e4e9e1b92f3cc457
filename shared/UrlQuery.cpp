#include "shared/UrlQuery.h"

#include <QStringList>

#include <algorithm>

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

}  // namespace tarvo
