#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

namespace tarvo {

// One item of a URL query. An item without a value is written as its bare
// name, with no "=".
struct QueryItem {
    QString name;
    std::optional<QString> value;

    friend bool operator==(const QueryItem&, const QueryItem&) = default;
};

// The query text of the items, in order, joined by "&". Names and values are
// percent-encoded as UTF-8 except for the unreserved characters
// (A-Z a-z 0-9 - . _ ~) and "/", so "&", "=", "+", "#", "%" and blanks inside
// a path never change how the receiver splits or decodes it.
QString encodeQuery(const std::vector<QueryItem>& items);

// The receiver's reading of a fully encoded query: items split on "&", name
// and value split on the first "=", both percent-decoded as UTF-8; "+" stays
// a plus sign; a piece without "=" is an item without a value. An empty query
// has no items.
std::vector<QueryItem> decodeQuery(const QString& encodedQuery);

// "<scheme>://<host>?<query>" with the items encoded as above, or
// "<scheme>://<host>" when there are none. None when the parts do not make a
// URL (an empty or malformed scheme, a host that is not a host name).
std::optional<QUrl> makeUrl(const QString& scheme, const QString& host, const std::vector<QueryItem>& items);

// The value of the first item with exactly this name; none when there is no
// such item or it has no value.
std::optional<QString> firstValue(const std::vector<QueryItem>& items, const QString& name);

// The items of a URL's query, read as decodeQuery() reads them; none for an
// invalid URL or one without a query.
std::vector<QueryItem> queryItems(const QUrl& url);

// The host exactly as the URL's text spells it ("Capture" stays "Capture",
// where a QUrl folds it to lower case). None when the text is not a
// well-formed URL or has no host.
std::optional<QString> exactHost(const QString& urlText);

// A strict decimal: an optional single "+" or "-", then one or more digits
// 0-9 and nothing else, within the signed 64-bit range. Anything else (empty,
// a lone sign, "+-1", blanks, letters, other scripts' digits, an overflow) is
// none.
std::optional<std::int64_t> parseStrictDecimal(const QString& text);

}  // namespace tarvo
