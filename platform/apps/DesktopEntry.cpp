/*
 * Turns the bytes of a .desktop file into groups of raw key and value text, and answers lookups
 * from them. load() reads the file and hands it to parse(), which returns an entry that has its
 * main group or refuses the whole input. Escapes stay in the stored text until value() resolves
 * them, and the localized, boolean and Exec lookups go through value(). An Exec line thus passes
 * two layers: value() removes the file's escapes, then ExecSplitter handles quotes and field
 * codes. Writing runs the layers backwards, quoteExecArgument() first and escapeValue() second.
 */
#include "platform/apps/DesktopEntry.h"

#include "platform/apps/Manifest.h"
#include "platform/core/FileAccess.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace plat {
namespace {

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

QStringView withoutLeadingBlanks(QStringView text) {
    qsizetype start = 0;
    while (start < text.size() && isBlank(text[start])) {
        ++start;
    }
    return text.mid(start);
}

// Applied to group headers and keys but not to values, so blanks at the end of a value are kept as
// part of it.
QStringView withoutTrailingBlanks(QStringView text) {
    qsizetype end = text.size();
    while (end > 0 && isBlank(text[end - 1])) {
        --end;
    }
    return text.first(end);
}

// U+0000 is valid UTF-8, so the decoder does not report it and it needs its own test.
std::optional<QString> decodeUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringConverter::Utf8);
    QString text = decoder(bytes);
    if (decoder.hasError() || text.contains(QChar(u'\0'))) {
        return std::nullopt;
    }
    return text;
}

// Refusing brackets inside the name catches a header such as "[a]b]", which starts and ends
// correctly but would give the name "a]b".
bool isValidGroupName(QStringView name) {
    if (name.isEmpty()) {
        return false;
    }
    return std::none_of(name.begin(), name.end(),
                        [](QChar c) { return c == u'[' || c == u']' || c.category() == QChar::Other_Control; });
}

bool isValidKey(const QString& key) {
    // Key, optionally followed by a locale in brackets: Name[sr_RS@latin].
    static const QRegularExpression pattern(QStringLiteral(R"(^[A-Za-z0-9-]+(\[[A-Za-z0-9_.@-]+\])?$)"));
    return pattern.match(key).hasMatch();
}

// Works left to right and consumes the character after each backslash, so the raw text \\n gives a
// backslash and an n, not a line feed. A lone backslash at the end gives none.
std::optional<QString> unescapeString(const QString& raw) {
    QString result;
    result.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        if (c != u'\\') {
            result.append(c);
            continue;
        }
        if (++i == raw.size()) {
            return std::nullopt;
        }
        switch (raw[i].unicode()) {
            case u's':
                result.append(u' ');
                break;
            case u'n':
                result.append(u'\n');
                break;
            case u't':
                result.append(u'\t');
                break;
            case u'r':
                result.append(u'\r');
                break;
            case u'\\':
                result.append(u'\\');
                break;
            // A separator kept inside an element of a list value; lists split on it later.
            case u';':
                result.append(QStringLiteral("\\;"));
                break;
            default:
                return std::nullopt;
        }
    }
    return result;
}

// Locale names to try, best first, for "lang_COUNTRY.ENCODING@MODIFIER".
QStringList localeCandidates(const QString& locale) {
    QString rest = locale;
    QString modifier;
    // The modifier comes off before the encoding, because it stands last: cutting
    // "de_AT.UTF-8@euro" at the dot first would lose "euro".
    if (const qsizetype at = rest.indexOf(u'@'); at >= 0) {
        modifier = rest.mid(at + 1);
        rest.truncate(at);
    }
    if (const qsizetype dot = rest.indexOf(u'.'); dot >= 0) {
        rest.truncate(dot);
    }
    QString lang = rest;
    QString country;
    if (const qsizetype underscore = rest.indexOf(u'_'); underscore >= 0) {
        lang = rest.left(underscore);
        country = rest.mid(underscore + 1);
    }
    // The list is empty for these, so "C.UTF-8" makes localizedValue() go straight to the key
    // without a locale.
    if (lang.isEmpty() || lang == u"C" || lang == u"POSIX") {
        return {};
    }
    QStringList candidates;
    if (!country.isEmpty() && !modifier.isEmpty()) {
        candidates << lang + u'_' + country + u'@' + modifier;
    }
    if (!country.isEmpty()) {
        candidates << lang + u'_' + country;
    }
    if (!modifier.isEmpty()) {
        candidates << lang + u'@' + modifier;
    }
    candidates << lang;
    return candidates;
}

// An empty variable counts as unset. The first one with text decides alone: LC_ALL=C gives
// unlocalized values even when LANG names a language.
QString messagesLocaleFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty()) {
            return value;
        }
    }
    return {};
}

// The doubled percent sign is missing from this set because readFieldCode() handles it first, as a
// literal.
bool isFieldCode(QChar c) {
    static const QString codes = QStringLiteral("fFuUickdDnNvm");
    return codes.contains(c);
}

// Applies outside quotes only. split() deals with the space and the opening quote before asking,
// so here a backslash, for one, makes the whole value invalid.
bool isReservedInExec(QChar c) {
    static const QString reserved = QStringLiteral("\t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

bool isEscapableInQuotes(QChar c) { return c == u'"' || c == u'`' || c == u'$' || c == u'\\'; }

// Splits Exec into arguments. An argument made of field codes alone is
// dropped, quoted or not; empty quotes are an empty argument.
class ExecSplitter {
public:
    // Only a reference to the text is kept, so the string must outlive the splitter; splitExec()
    // uses it within a single expression.
    explicit ExecSplitter(const QString& exec) : exec_(exec) {}

    std::optional<QStringList> split() {
        while (pos_ < exec_.size()) {
            const QChar c = exec_[pos_];
            if (c == u' ') {
                finishArgument();
                ++pos_;
            } else if (c == u'"') {
                // A quote may only open an argument: in a"b" the letter has already set started_,
                // and the value is refused.
                if (started_ || !readQuoted()) {
                    return std::nullopt;
                }
            } else if (c == u'%') {
                if (!readFieldCode()) {
                    return std::nullopt;
                }
            } else if (isReservedInExec(c)) {
                return std::nullopt;
            } else {
                appendLiteral(c);
                ++pos_;
            }
        }
        finishArgument();
        if (arguments_.isEmpty()) {
            return std::nullopt;
        }
        return arguments_;
    }

private:
    // Entered with pos_ on the opening quote and, on success, left just after the closing one. The
    // argument is not stored here; the space or the end of the text that follows makes split()
    // call finishArgument().
    bool readQuoted() {
        ++pos_;  // opening quote
        quoted_ = true;
        started_ = true;
        while (pos_ < exec_.size()) {
            const QChar c = exec_[pos_];
            if (c == u'"') {
                ++pos_;
                // A quoted argument is the whole argument.
                return pos_ == exec_.size() || exec_[pos_] == u' ';
            }
            if (c == u'\\') {
                if (pos_ + 1 == exec_.size() || !isEscapableInQuotes(exec_[pos_ + 1])) {
                    return false;
                }
                appendLiteral(exec_[pos_ + 1]);
                pos_ += 2;
            } else if (c == u'%') {
                if (!readFieldCode()) {
                    return false;
                }
            } else {
                appendLiteral(c);
                ++pos_;
            }
        }
        return false;  // no closing quote
    }

    // Shared by quoted and unquoted text. On success it moves past both characters; a percent sign
    // at the end of the text, or before an unknown letter, fails the whole split.
    bool readFieldCode() {
        if (pos_ + 1 == exec_.size()) {
            return false;
        }
        const QChar code = exec_[pos_ + 1];
        if (code == u'%') {
            appendLiteral(code);
        } else if (isFieldCode(code)) {
            // The code adds no text but still marks the argument as begun, so a quote straight
            // after it is refused.
            started_ = true;
            hadFieldCode_ = true;
        } else {
            return false;
        }
        pos_ += 2;
        return true;
    }

    void appendLiteral(QChar c) {
        current_.append(c);
        started_ = true;
        hadLiteral_ = true;
    }

    // Called at each space and once at the end, so it must do nothing for runs of spaces, where
    // all flags are false. Examples: --x=%f gives "--x=", while %U and "%U" give nothing, and ""
    // gives an empty argument because it was quoted and held no field code.
    void finishArgument() {
        if (hadLiteral_ || (quoted_ && !hadFieldCode_)) {
            arguments_.append(current_);
        }
        current_.clear();
        started_ = false;
        quoted_ = false;
        hadLiteral_ = false;
        hadFieldCode_ = false;
    }

    const QString& exec_;
    qsizetype pos_ = 0;
    QString current_;
    // These four flags describe the argument being read and are reset together in
    // finishArgument(). The text in current_ cannot replace them, since it is empty both for ""
    // and for %f, which end differently.
    bool started_ = false;
    bool quoted_ = false;
    bool hadLiteral_ = false;
    bool hadFieldCode_ = false;
    QStringList arguments_;
};

}  // namespace

std::optional<DesktopEntry> DesktopEntry::load(const QString& path) {
    const std::optional<QByteArray> bytes = readSmallFile(path, kMaxFileSize);
    if (!bytes) {
        return std::nullopt;
    }
    return parse(*bytes);
}

std::optional<DesktopEntry> DesktopEntry::parse(const QByteArray& bytes) {
    // load() has already applied this limit, but parse() can also be called directly with bytes
    // from elsewhere.
    if (bytes.size() > kMaxFileSize) {
        return std::nullopt;
    }
    const std::optional<QString> text = decodeUtf8(bytes);
    if (!text) {
        return std::nullopt;
    }
    DesktopEntry entry;
    // Points into the map of groups. Adding further groups does not move existing std::map
    // elements, so the pointer stays good until the next header replaces it.
    Group* current = nullptr;
    // Each line is a view into the decoded text, which is local to this call, so names, keys and
    // values are copied with toString() before they are stored.
    for (QStringView line : QStringView(*text).split(u'\n')) {
        line = withoutLeadingBlanks(line);
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        if (line.startsWith(u'[')) {
            line = withoutTrailingBlanks(line);
            if (!line.endsWith(u']')) {
                return std::nullopt;
            }
            // The length is at least 2 here, because a single "[" has already failed the test for
            // the closing bracket. "[]" gives an empty name, which isValidGroupName() refuses.
            const QStringView name = line.sliced(1, line.size() - 2);
            if (!isValidGroupName(name)) {
                return std::nullopt;
            }
            const bool first = entry.groups_.empty();
            if ((first && name != kMainGroup) || entry.groups_.contains(name.toString())) {
                return std::nullopt;
            }
            current = &entry.groups_[name.toString()];
            continue;
        }
        // Only the first equals sign separates, so "Exec=a --b=c" has the key Exec and the value
        // "a --b=c". A line starting with the sign has an empty key and fails isValidKey().
        const qsizetype equals = line.indexOf(u'=');
        if (current == nullptr || equals < 0) {
            return std::nullopt;
        }
        const QString key = withoutTrailingBlanks(line.first(equals)).toString();
        if (!isValidKey(key) || current->contains(key)) {
            return std::nullopt;
        }
        current->emplace(key, withoutLeadingBlanks(line.sliced(equals + 1)).toString());
    }
    // Reached without a main group only when the input had no header at all, such as an empty file
    // or one of comments alone.
    if (!entry.hasGroup(kMainGroup)) {
        return std::nullopt;
    }
    return entry;
}

bool DesktopEntry::hasGroup(const QString& group) const { return groups_.contains(group); }

// An absent group, an absent key and a malformed escape all give none; callers cannot tell them
// apart.
std::optional<QString> DesktopEntry::value(const QString& key, const QString& group) const {
    const auto groupIt = groups_.find(group);
    if (groupIt == groups_.end()) {
        return std::nullopt;
    }
    const auto valueIt = groupIt->second.find(key);
    if (valueIt == groupIt->second.end()) {
        return std::nullopt;
    }
    return unescapeString(valueIt->second);
}

std::optional<QString> DesktopEntry::localizedValue(const QString& key, const QString& locale) const {
    // at() throws for a missing group; parse() returns no entry without this one.
    const Group& main = groups_.at(kMainGroup);
    for (const QString& candidate : localeCandidates(locale)) {
        const QString localizedKey = key + u'[' + candidate + u']';
        // The first key present decides. If its text has a bad escape the result is none, with no
        // fall back to a less specific key.
        if (main.contains(localizedKey)) {
            return value(localizedKey);
        }
    }
    return value(key);
}

std::optional<QString> DesktopEntry::localizedValue(const QString& key) const {
    return localizedValue(key, messagesLocaleFromEnvironment());
}

// The match is exact and case-sensitive, so "True" and "1" give none, as does an absent key.
std::optional<bool> DesktopEntry::boolValue(const QString& key, const QString& group) const {
    const std::optional<QString> text = value(key, group);
    if (text == u"true") {
        return true;
    }
    if (text == u"false") {
        return false;
    }
    return std::nullopt;
}

std::optional<QStringList> DesktopEntry::execArguments() const {
    const std::optional<QString> exec = value(QStringLiteral("Exec"));
    if (!exec) {
        return std::nullopt;
    }
    return splitExec(*exec);
}

std::optional<QStringList> DesktopEntry::splitExec(const QString& exec) { return ExecSplitter(exec).split(); }

// For the argument 50% $x the result is "50%% \$x" with its quotes. It still has to go through
// escapeValue() before it is written: the file then holds \\$, which value() turns into \$ and
// splitExec() into $. Written directly, \$ would be an undefined escape and value() would give
// none.
QString DesktopEntry::quoteExecArgument(const QString& argument) {
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (isEscapableInQuotes(c)) {
            quoted.append(u'\\');
        } else if (c == u'%') {
            quoted.append(u'%');
        }
        quoted.append(c);
    }
    quoted.append(u'"');
    return quoted;
}

QString DesktopEntry::escapeValue(const QString& value) {
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        if (c == u'\\') {
            escaped.append(QStringLiteral("\\\\"));
        } else if (c == u'\n') {
            escaped.append(QStringLiteral("\\n"));
        } else if (c == u'\t') {
            escaped.append(QStringLiteral("\\t"));
        } else if (c == u'\r') {
            // Only the very first character can meet this condition. One \s is enough for several
            // leading spaces, since the reader stops skipping at the backslash.
            escaped.append(QStringLiteral("\\r"));
        } else if (c == u' ' && escaped.isEmpty()) {
            // The reader drops blanks after '='.
            escaped.append(QStringLiteral("\\s"));
        } else {
            escaped.append(c);
        }
    }
    return escaped;
}

}  // namespace plat
