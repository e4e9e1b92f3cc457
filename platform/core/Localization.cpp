#include "platform/core/Localization.h"

#include "platform/core/Logger.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <optional>

namespace plat {
namespace {

void logTableError(const QString& message) { Logger::forCategory(QStringLiteral("Localization")).error(message); }

// A table's entries; nullopt when the file is absent (a language without texts) or
// unusable. Entries with an empty text are left out so that an untranslated entry
// falls through to the next table.
std::optional<QHash<QString, QString>> readTable(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        return std::nullopt;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        logTableError(QStringLiteral("Cannot read text table %1: %2").arg(path, file.errorString()));
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        logTableError(QStringLiteral("Ignoring text table %1: %2 at offset %3")
                          .arg(path, parseError.errorString())
                          .arg(parseError.offset));
        return std::nullopt;
    }
    if (!document.isObject()) {
        logTableError(QStringLiteral("Ignoring text table %1: not a JSON object").arg(path));
        return std::nullopt;
    }
    QHash<QString, QString> table;
    const QJsonObject object = document.object();
    for (auto entry = object.begin(); entry != object.end(); ++entry) {
        if (!entry.value().isString()) {
            logTableError(
                QStringLiteral("Ignoring entry \"%1\" of text table %2: not a string").arg(entry.key(), path));
            continue;
        }
        if (const QString text = entry.value().toString(); !text.isEmpty()) {
            table.insert(entry.key(), text);
        }
    }
    return table;
}

// "de-Latn-AT" → {"de", "Latn", "AT"}.
QStringList subtags(const QString& uiLanguage) {
    return QString(uiLanguage).replace(QLatin1Char('-'), QLatin1Char('_')).split(QLatin1Char('_'), Qt::SkipEmptyParts);
}

void appendMissing(QStringList& names, const QStringList& candidates) {
    for (const QString& candidate : candidates) {
        if (!names.contains(candidate)) {
            names.append(candidate);
        }
    }
}

}  // namespace

QString Localization::defaultPrefix() { return QStringLiteral(":/tarvo/texts"); }

const Localization& Localization::shared() {
    static const Localization instance(defaultPrefix(), QLocale());
    return instance;
}

Localization::Localization(QString prefix, QLocale locale) : prefix_(std::move(prefix)), locale_(std::move(locale)) {
    while (prefix_.endsWith(QLatin1Char('/'))) {
        prefix_.chop(1);
    }
}

QStringList Localization::tableNames(const QLocale& locale) {
    // Qt lists a language's variants together ("de-Latn-AT", "de-AT") but not always
    // the bare language; each variant's shorter forms follow once the run of that
    // language's variants ends, so "de" comes after "de_AT" and before the next language.
    QStringList names;
    QStringList shorterForms;
    QString runLanguage;
    for (const QString& uiLanguage : locale.uiLanguages()) {
        QStringList parts = subtags(uiLanguage);
        if (parts.isEmpty()) {
            continue;
        }
        if (parts.first() != runLanguage) {
            appendMissing(names, shorterForms);
            shorterForms.clear();
            runLanguage = parts.first();
        }
        appendMissing(names, {parts.join(QLatin1Char('_'))});
        while (parts.size() > 1) {
            parts.removeLast();
            shorterForms.append(parts.join(QLatin1Char('_')));
        }
    }
    appendMissing(names, shorterForms);
    // English comes last unless the user ranked it higher.
    appendMissing(names, {QStringLiteral("en")});
    return names;
}

QString Localization::text(const QString& key) const {
    std::call_once(loaded_, [this] { loadTables(); });
    for (const Table& table : tables_) {
        if (const auto found = table.constFind(key); found != table.constEnd()) {
            return found.value();
        }
    }
    return key;
}

void Localization::loadTables() const {
    for (const QString& name : tableNames(locale_)) {
        if (auto table = readTable(QStringLiteral("%1/%2.json").arg(prefix_, name))) {
            tables_.push_back(std::move(*table));
        }
    }
}

QString localized(const QString& key) { return Localization::shared().text(key); }

}  // namespace plat
