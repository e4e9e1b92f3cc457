#include "menu/apps/AppInfo.h"
#include "menu/apps/Apps.h"
#include "menu/apps/TApp.h"
#include "menu/apps/TAppConfigurationItem.h"
#include "platform/core/Localization.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace tarvo::menu;

// Tarvo Menu's English table as the program carries it.
QJsonObject englishTable() {
    QFile file(plat::Localization::defaultPrefix() + QStringLiteral("/en.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << qPrintable(error.errorString());
    EXPECT_TRUE(document.isObject());
    return document.object();
}

// A lookup call with a written key: localized("…") or L("…"), the key bare or in QStringLiteral,
// QLatin1String, QString or u"…".
const QRegularExpression& lookupCall() {
    static const QRegularExpression pattern(QStringLiteral(
        R"re(\b(?:localized|L)\s*\(\s*(?:(?:QStringLiteral|QLatin1String|QString)\s*\(\s*|u)?"((?:[^"\\]|\\.)*)")re"));
    return pattern;
}

// Every key looked up in Tarvo Menu's sources as they are now, with the files that look it up.
std::map<QString, QStringList> keysInSources() {
    std::map<QString, QStringList> keys;
    QDirIterator files(QStringLiteral(TARVO_MENU_SOURCE_DIR), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                       QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(path);
        const QString source = QString::fromUtf8(file.readAll());
        for (auto match = lookupCall().globalMatch(source); match.hasNext();) {
            keys[match.next().captured(1)].append(path);
        }
    }
    return keys;
}

// Whether the table has a text for the key (an empty text would show the key).
::testing::AssertionResult hasText(const QJsonObject& table, const QString& key, const QString& where) {
    const QJsonValue value = table.value(key);
    if (value.isString() && !value.toString().isEmpty()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no English text for \"" << qPrintable(key) << "\", looked up in "
                                         << qPrintable(where);
}

TEST(MenuTextsTest, PatternFindsTheWaysKeysAreWritten) {
    const struct {
        const char* source;
        const char* key;
    } cases[] = {
        {R"(plat::localized(QStringLiteral("help-url")))", "help-url"},
        {R"(plat::L(QStringLiteral("onboarding-help")))", "onboarding-help"},
        {R"(L("Upload Failed"))", "Upload Failed"},
        {R"(localized( QLatin1String("a-b") ))", "a-b"},
        {R"(plat::L(u"countdown-"))", "countdown-"},
    };
    for (const auto& c : cases) {
        const auto match = lookupCall().match(QString::fromUtf8(c.source));
        EXPECT_TRUE(match.hasMatch()) << c.source;
        EXPECT_EQ(match.captured(1), QString::fromUtf8(c.key)) << c.source;
    }
    for (const char* other : {R"(localizedTitle(value))", R"(QUrl("https://x"))", R"(plat::L(key))"}) {
        EXPECT_FALSE(lookupCall().match(QString::fromUtf8(other)).hasMatch()) << other;
    }
}

// Every key Tarvo Menu's sources look up has an English text, so no key ever shows as it is.
TEST(MenuTextsTest, EveryKeyInTheSourcesHasAnEnglishText) {
    const QJsonObject table = englishTable();
    const auto keys = keysInSources();
    // The walk reached the sources: keys of the shell and of the onboarding are among those found.
    for (const char* known : {"post-capture-action-show-popup", "help-url", "onboarding-welcome"}) {
        EXPECT_TRUE(keys.count(QString::fromLatin1(known))) << known;
    }
    for (const auto& [key, files] : keys) {
        EXPECT_TRUE(hasText(table, key, files.join(QStringLiteral(", "))));
    }
}

// Keys kept as data rather than written at a lookup: the applications' titles and their capture
// targets' tooltips.
TEST(MenuTextsTest, KeysInTheApplicationTablesHaveEnglishTexts) {
    const QJsonObject table = englishTable();
    for (const Constants::Apps app : Constants::allApps) {
        const TApp info = Constants::appInfo(app);
        EXPECT_TRUE(hasText(table, info.title, Constants::rawValue(app) + QStringLiteral(" title")));
        for (const TAppConfigurationItem& item : info.availableCaptureTarget) {
            if (!item.tooltip.isEmpty()) {
                EXPECT_TRUE(hasText(table, item.tooltip, item.title + QStringLiteral(" tooltip")));
            }
        }
    }
}

// The table holds texts only: a value of another type would be dropped and its key shown.
TEST(MenuTextsTest, TableHoldsOnlyTexts) {
    const QJsonObject table = englishTable();
    EXPECT_FALSE(table.isEmpty());
    for (auto entry = table.begin(); entry != table.end(); ++entry) {
        EXPECT_TRUE(hasText(table, entry.key(), QStringLiteral("the table")));
    }
    EXPECT_EQ(plat::Localization(plat::Localization::defaultPrefix(), QLocale(QLocale::English))
                  .text(QStringLiteral("onboarding-got-it")),
              table.value(QStringLiteral("onboarding-got-it")).toString());
}

}  // namespace
