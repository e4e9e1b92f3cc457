/*
 * Checks how a text key is looked up through a chain of JSON tables, from region to language to
 * English, and ends as the key itself when no table has it. Tests write small tables into a
 * temporary folder, build a localization for a fixed locale and look keys up. Tables are read at
 * the first lookup and kept, so a test must have its files in place, and its log capture running,
 * before that lookup. Broken tables are logged and skipped, while absent ones pass in silence.
 */
#include "platform/core/Localization.h"

#include "tests/support/LogCapture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Tables live in a temporary directory: the loader reads "<prefix>/<name>.json" through
// QFile, so a directory serves as well as a resource prefix.
class TextTables {
public:
    // A constructor cannot use ASSERT, which returns a value-less return from its function, so
    // this records the failure and goes on.
    TextTables() { EXPECT_TRUE(dir_.isValid()); }

    void write(const QString& name, const QByteArray& json) const {
        QFile file(dir_.filePath(name + QStringLiteral(".json")));
        // Truncating lets a test replace a table it wrote earlier without leaving the tail of a
        // longer one behind.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }

    QString prefix() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

TEST(LocalizationTest, TableNamesPutRegionBeforeLanguageAndEnglishOnce) {
    const std::vector<std::pair<const char*, const char*>> regionAndLanguage{
        {"en_GB", "en"}, {"de_AT", "de"}, {"pt_BR", "pt"}, {"zh_TW", "zh"}};
    for (const auto& [region, language] : regionAndLanguage) {
        const QStringList names = plat::Localization::tableNames(QLocale(QString::fromLatin1(region)));
        const auto regionIndex = names.indexOf(QString::fromLatin1(region));
        const auto languageIndex = names.indexOf(QString::fromLatin1(language));
        EXPECT_GE(regionIndex, 0) << region;
        // indexOf answers -1 for a missing name. As the region's index is at least 0, a greater
        // one also proves that the language is in the list.
        EXPECT_GT(languageIndex, regionIndex) << region;
        // For en_GB, English is both the language and the last resort, and it must still be listed
        // only once. For the other locales it is added after their own names.
        EXPECT_EQ(names.count(QStringLiteral("en")), 1) << region;
        EXPECT_EQ(names.last(), QStringLiteral("en")) << region;
    }
}

struct LookupCase {
    const char* locale;
    const char* key;
    const char* expected;
};

// GoogleTest finds this by its name and prints a case as locale and key instead of raw bytes.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.locale << " \"" << c.key << '"'; }

class LocalizationLookupTest : public testing::TestWithParam<LookupCase> {
protected:
    // The tables are written once for the whole suite; its cases only read them, so they can share
    // one folder.
    static void SetUpTestSuite() {
        tables = std::make_unique<TextTables>();
        tables->write(QStringLiteral("en"),
                      R"({"Allow": "Allow access", "post-capture-action-open-browser": "Open in Browser",
                                               "only-english": "English"})");
        // The empty text under "untranslated" stands for an entry nobody has filled in; the lookup
        // must treat it as absent and not show a blank.
        tables->write(QStringLiteral("de"),
                      R"({"Allow": "Erlauben", "post-capture-action-open-browser": "Im Browser öffnen",
                                               "untranslated": ""})");
        tables->write(QStringLiteral("de_AT"), R"({"Allow": "Zulassen"})");
        tables->write(QStringLiteral("pt_BR"), R"({"Allow": "Permitir"})");
    }
    // Releases the folder when the suite ends rather than during static destruction at exit.
    static void TearDownTestSuite() { tables.reset(); }

    static inline std::unique_ptr<TextTables> tables;
};

TEST_P(LocalizationLookupTest, FindsMostSpecificText) {
    const LookupCase& c = GetParam();
    // Each case builds its own instance, so no case sees tables that another one loaded.
    const plat::Localization localization(tables->prefix(), QLocale(QString::fromLatin1(c.locale)));
    EXPECT_EQ(localization.text(QString::fromUtf8(c.key)), QString::fromUtf8(c.expected));
}

// For de_AT, "Allow" is found in the region's table, the browser action one step on in de, and
// "only-english" at the end in en. pt_PT does not borrow from pt_BR: with no pt_PT or pt table it
// goes straight to English. The cases are named by index because keys contain spaces and hyphens,
// which test names may not.
INSTANTIATE_TEST_SUITE_P(
    Tables, LocalizationLookupTest,
    testing::Values(LookupCase{"de_AT", "Allow", "Zulassen"},
                    LookupCase{"de_AT", "post-capture-action-open-browser", "Im Browser öffnen"},
                    LookupCase{"de_AT", "only-english", "English"},
                    LookupCase{"de_AT", "Not in any table", "Not in any table"},
                    LookupCase{"de_DE", "Allow", "Erlauben"}, LookupCase{"de_DE", "untranslated", "untranslated"},
                    LookupCase{"pt_BR", "Allow", "Permitir"}, LookupCase{"pt_PT", "Allow", "Allow access"},
                    LookupCase{"fr_FR", "post-capture-action-open-browser", "Open in Browser"},
                    LookupCase{"fr_FR", "", ""}),
    [](const testing::TestParamInfo<LookupCase>& info) { return "case" + std::to_string(info.index); });

TEST(LocalizationTest, TrailingSlashInPrefixIsHarmless) {
    TextTables tables;
    tables.write(QStringLiteral("de"), R"({"Allow": "Erlauben"})");
    const plat::Localization localization(tables.prefix() + QStringLiteral("/"), QLocale(QStringLiteral("de_DE")));
    EXPECT_EQ(localization.text(QStringLiteral("Allow")), QStringLiteral("Erlauben"));
}

struct BrokenTableCase {
    const char* description;
    QByteArray germanTable;
};

void PrintTo(const BrokenTableCase& c, std::ostream* os) { *os << c.description; }

class LocalizationBrokenTableTest : public testing::TestWithParam<BrokenTableCase> {};

TEST_P(LocalizationBrokenTableTest, IsLoggedAndSkipped) {
    TextTables tables;
    tables.write(QStringLiteral("en"), R"({"Allow": "Allow access"})");
    tables.write(QStringLiteral("de"), GetParam().germanTable);
    // Has to exist before the lookup below, since that is when the broken table is read and
    // reported.
    const tarvo::test::LogCapture log;

    const plat::Localization localization(tables.prefix(), QLocale(QStringLiteral("de_DE")));

    EXPECT_EQ(localization.text(QStringLiteral("Allow")), QStringLiteral("Allow access"));
    const QStringList errors = log.errors();
    // One error exactly: the broken de table is reported, while the absent de_DE table is not.
    ASSERT_EQ(errors.size(), 1) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(log.lines().back().category, QStringLiteral("Localization"));
    EXPECT_TRUE(errors.first().contains(QStringLiteral("de.json")));
}

// Three ways to fail: text that does not parse, valid JSON that is not an object, and a file with
// no content, which unlike a missing file counts as an error.
INSTANTIATE_TEST_SUITE_P(Tables, LocalizationBrokenTableTest,
                         testing::Values(BrokenTableCase{"truncated", R"({"Allow": "Erlau)"},
                                         BrokenTableCase{"array", R"(["Allow", "Erlauben"])"},
                                         BrokenTableCase{"empty file", ""}),
                         [](const testing::TestParamInfo<BrokenTableCase>& info) {
                             std::string name = info.param.description;
                             // Test names may hold only letters, digits and underscores, so "empty
                             // file" becomes "empty_file".
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST(LocalizationTest, EntryWithWrongTypeDoesNotSpoilTheOthers) {
    TextTables tables;
    tables.write(QStringLiteral("de"), R"({"Allow": ["Erlauben"], "Deny": "Verweigern"})");
    const tarvo::test::LogCapture log;
    const plat::Localization localization(tables.prefix(), QLocale(QStringLiteral("de_DE")));

    EXPECT_EQ(localization.text(QStringLiteral("Deny")), QStringLiteral("Verweigern"));
    // The entry holding an array is dropped, and with no English table here the key itself is the
    // answer.
    EXPECT_EQ(localization.text(QStringLiteral("Allow")), QStringLiteral("Allow"));
    // Still one error after two lookups, so a bad entry is not reported again each time.
    ASSERT_EQ(log.errors().size(), 1);
    EXPECT_TRUE(log.errors().first().contains(QStringLiteral("\"Allow\"")));
}

TEST(LocalizationTest, MissingTablesAreNotErrors) {
    TextTables tables;
    const tarvo::test::LogCapture log;
    const plat::Localization localization(tables.prefix(), QLocale(QStringLiteral("ja_JP")));

    EXPECT_EQ(localization.text(QStringLiteral("Allow")), QStringLiteral("Allow"));
    EXPECT_TRUE(log.errors().isEmpty());
}

TEST(LocalizationTest, ReadsTablesOnFirstLookupOnly) {
    TextTables tables;
    const plat::Localization localization(tables.prefix(), QLocale(QStringLiteral("de_DE")));
    // Written after the instance was built and found all the same, which shows that construction
    // reads no tables.
    tables.write(QStringLiteral("de"), R"({"Allow": "Erlauben"})");
    EXPECT_EQ(localization.text(QStringLiteral("Allow")), QStringLiteral("Erlauben"));

    tables.write(QStringLiteral("de"), R"({"Allow": "Zulassen"})");
    // The old text stays: once loaded, the tables are not read again, even though the file has
    // changed.
    EXPECT_EQ(localization.text(QStringLiteral("Allow")), QStringLiteral("Erlauben"));
}

TEST(LocalizationTest, ConcurrentFirstLookupsAllSeeTheTables) {
    TextTables tables;
    tables.write(QStringLiteral("de"), R"({"Allow": "Erlauben"})");
    const tarvo::test::LogCapture log;
    const plat::Localization localization(tables.prefix(), QLocale(QStringLiteral("de_DE")));

    constexpr int threadCount = 8;
    // Sized up front, so the references handed to the threads stay valid and each thread writes
    // only its own element.
    std::vector<QString> results(threadCount);
    {
        // Leaving this block destroys the jthreads, which joins them, so the results are complete
        // before they are compared.
        std::vector<std::jthread> threads;
        for (int i = 0; i < threadCount; ++i) {
            threads.emplace_back([&localization, &result = results[static_cast<std::size_t>(i)]] {
                result = localization.text(QStringLiteral("Allow"));
            });
        }
    }
    for (const QString& result : results) {
        EXPECT_EQ(result, QStringLiteral("Erlauben"));
    }
    EXPECT_TRUE(log.errors().isEmpty());
}

TEST(LocalizationTest, SharedInstanceFallsBackToTheKey) {
    // Both calls must return the same object, not equal copies.
    EXPECT_EQ(&plat::Localization::shared(), &plat::Localization::shared());
    // Either shorthand gives an unknown key back unchanged, whether it is an identifier or a whole
    // English sentence.
    EXPECT_EQ(plat::localized(QStringLiteral("a-key-no-table-has")), QStringLiteral("a-key-no-table-has"));
    EXPECT_EQ(plat::L(QStringLiteral("A sentence no table has.")), QStringLiteral("A sentence no table has."));
}

}  // namespace
