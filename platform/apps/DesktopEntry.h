#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace plat {

// A freedesktop desktop entry file (".desktop"), read strictly: a file with a
// malformed line, a key before the first group, a repeated group or key, bytes
// that are not UTF-8, or no [Desktop Entry] as its first group is refused as a
// whole, and so is a file larger than kMaxFileSize. Values are kept as written
// and unescaped when asked for; a value with an undefined escape reads as none.
class DesktopEntry {
public:
    // Bytes. Real entries are a few KiB even with every translation; a larger
    // file, planted to make the reader slow or big, is refused unread.
    static constexpr qint64 kMaxFileSize = 64 * 1024;
    static inline const QString kMainGroup = QStringLiteral("Desktop Entry");

    // Reads a regular file of at most kMaxFileSize bytes.
    static std::optional<DesktopEntry> load(const QString& path);
    static std::optional<DesktopEntry> parse(const QByteArray& bytes);

    bool hasGroup(const QString& group) const;
    // A string value with the escapes \s \n \t \r \\ resolved.
    std::optional<QString> value(const QString& key, const QString& group = kMainGroup) const;
    // The value for the best match of a locale such as "de_AT.UTF-8@euro":
    // key[lang_COUNTRY@MODIFIER], key[lang_COUNTRY], key[lang@MODIFIER], key[lang], key.
    std::optional<QString> localizedValue(const QString& key, const QString& locale) const;
    // The same for the locale of messages in the environment (LC_ALL, LC_MESSAGES, LANG).
    std::optional<QString> localizedValue(const QString& key) const;
    // "true" or "false"; anything else reads as none.
    std::optional<bool> boolValue(const QString& key, const QString& group = kMainGroup) const;

    // Exec of the main group as an argument vector, field codes removed.
    std::optional<QStringList> execArguments() const;
    // Splits an unescaped Exec value: arguments are separated by spaces; an
    // argument holding a reserved character is double-quoted, and inside the
    // quotes \" \` \$ \\ stand for the character. Field codes (%f %F %u %U %i
    // %c %k and the deprecated %d %D %n %N %v %m) are removed, an argument that
    // held nothing else disappears, and %% is a percent sign. None when the
    // quoting is broken, a field code is unknown or no program is left.
    static std::optional<QStringList> splitExec(const QString& exec);

    // The writing side of the two rules above, for entries the product writes.
    // One Exec argument, always double-quoted, with " ` $ \ escaped and %
    // doubled, so that splitExec gives back exactly `argument`.
    static QString quoteExecArgument(const QString& argument);
    // A string value as the file holds it: \ and the control characters
    // \n \t \r escaped, and a leading blank as \s, so that value() gives back
    // exactly `value`.
    static QString escapeValue(const QString& value);

private:
    using Group = std::map<QString, QString>;
    std::map<QString, Group> groups_;
};

}  // namespace plat
