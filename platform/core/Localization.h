#pragma once

#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <mutex>
#include <vector>

namespace plat {

// Key → text tables, one JSON object per language stored as <prefix>/<name>.json,
// e.g. ":/tarvo/texts/de.json" or ":/tarvo/texts/pt_BR.json". A key is looked up in
// the tables of the locale's UI languages, most specific first, then in English, and
// is its own text when no table has it: English sentences used as keys need no entry.
// Tables are read on the first lookup, once, from any thread.
class Localization {
public:
    static QString defaultPrefix();  // ":/tarvo/texts"

    // The process-wide instance: default prefix, default locale.
    static const Localization& shared();

    Localization(QString prefix, QLocale locale);
    Localization(const Localization&) = delete;
    Localization& operator=(const Localization&) = delete;

    QString text(const QString& key) const;

    // Table names tried for a locale, in lookup order: each UI language from most to
    // least specific ("de-AT" gives "de_AT" then "de"), then "en" unless listed already.
    static QStringList tableNames(const QLocale& locale);

private:
    using Table = QHash<QString, QString>;

    void loadTables() const;

    QString prefix_;
    QLocale locale_;
    mutable std::once_flag loaded_;
    mutable std::vector<Table> tables_;
};

// The shared instance's text for a key.
QString localized(const QString& key);
// Short form of localized() for call sites that are mostly text.
inline QString L(const QString& key) { return localized(key); }

}  // namespace plat
