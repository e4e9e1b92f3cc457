#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace tarvo::video {

// Reading the items of an inbound URL.
class URLHelper {
public:
    URLHelper() = delete;

    // The decoded value of the first query item whose name is exactly `name`;
    // none when the URL is invalid, has no query, no such item, or the first
    // such item has no value ("a" rather than "a=").
    static std::optional<QString> queryValue(const QUrl& url, const QString& name);

    // The host exactly as the URL's text spells it ("Capture" stays
    // "Capture"; a QUrl folds it to lower case). None when the text is not a
    // well-formed URL or has no host.
    static std::optional<QString> host(const QString& urlText);

    // A strict decimal: an optional single "+" or "-", then one or more digits
    // 0-9 and nothing else, within the signed 64-bit range. Anything else
    // (empty, a lone sign, "+-1", blanks, letters, an overflow) is none.
    static std::optional<std::int64_t> parseDecimal(const QString& text);
};

}  // namespace tarvo::video
