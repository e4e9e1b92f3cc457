#include "video/shell/TRSettingStore.h"

#include "platform/core/Paths.h"
#include "tests/support/TempXdg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using tarvo::video::TRSettingStore;

mode_t modeOf(const QString& path) {
    struct stat status {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

class TRSettingStoreTest : public testing::Test {
protected:
    void writeIdentifierFile(const QByteArray& bytes) const {
        QDir().mkpath(plat::Paths::deviceIdentifierDirectory());
        QFile file(plat::Paths::deviceIdentifierFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QByteArray identifierFileBytes() const {
        QFile file(plat::Paths::deviceIdentifierFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    tarvo::test::TempXdg xdg;
    TRSettingStore store;
};

TEST_F(TRSettingStoreTest, SaveCreatesAPrivateFolderAndFileWithoutLineEnd) {
    ASSERT_FALSE(QFileInfo::exists(plat::Paths::deviceIdentifierDirectory()));
    EXPECT_TRUE(store.saveTarvoId(QStringLiteral("dev-42.ABC_x")));
    EXPECT_EQ(identifierFileBytes(), QByteArray("dev-42.ABC_x"));
    EXPECT_EQ(modeOf(plat::Paths::deviceIdentifierDirectory()), 0700u);
    EXPECT_EQ(modeOf(plat::Paths::deviceIdentifierFile()), 0600u);
    EXPECT_EQ(store.loadTarvoId(), QStringLiteral("dev-42.ABC_x"));

    EXPECT_TRUE(store.saveTarvoId(QStringLiteral("next")));
    EXPECT_EQ(store.loadTarvoId(), QStringLiteral("next"));
}

TEST_F(TRSettingStoreTest, RefusedSavesLeaveTheStoredIdentifier) {
    ASSERT_TRUE(store.saveTarvoId(QStringLiteral("kept")));
    const std::optional<QString> refused[] = {
        std::nullopt,
        QString(),
        QStringLiteral("two\r\nX-Injected: 1"),
        QStringLiteral("with space"),
        QStringLiteral("Grüße"),
        QString(129, QLatin1Char('a')),
    };
    for (const auto& identifier : refused) {
        SCOPED_TRACE(identifier.value_or(QStringLiteral("<nil>")).toStdString());
        EXPECT_FALSE(store.saveTarvoId(identifier));
        EXPECT_EQ(identifierFileBytes(), QByteArray("kept"));
    }
}

TEST_F(TRSettingStoreTest, LoadTrimsAndTreatsOddContentsAsAbsent) {
    const struct {
        QByteArray bytes;
        std::optional<QString> expected;
    } cases[] = {
        {" abc123\n", QStringLiteral("abc123")},
        {"\tabc\r\n\r\n", QStringLiteral("abc")},
        {"\n", std::nullopt},
        {"", std::nullopt},
        {"in side", std::nullopt},
        {"caf\xc3\xa9", std::nullopt},
        {QByteArray(129, 'a'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        writeIdentifierFile(c.bytes);
        EXPECT_EQ(store.loadTarvoId(), c.expected);
    }
    QFile::remove(plat::Paths::deviceIdentifierFile());
    EXPECT_EQ(store.loadTarvoId(), std::nullopt);
}

TEST_F(TRSettingStoreTest, GeneralTextFilesTrimAndExpandTheTilde) {
    EXPECT_TRUE(store.saveStringToFile(QStringLiteral("~/notes/a.txt"), QStringLiteral(" hello \n")));
    EXPECT_TRUE(QFileInfo::exists(xdg.home() + QStringLiteral("/notes/a.txt")));
    EXPECT_EQ(store.loadStringFromFile(QStringLiteral("~/notes/a.txt")), QStringLiteral("hello"));

    EXPECT_TRUE(store.saveStringToFile(QStringLiteral("~/notes/b.txt"), QStringLiteral("\n")));
    EXPECT_EQ(store.loadStringFromFile(QStringLiteral("~/notes/b.txt")), QString());
    EXPECT_EQ(store.loadStringFromFile(QStringLiteral("~/notes/missing.txt")), std::nullopt);

    EXPECT_FALSE(store.saveStringToFile(QStringLiteral("~/notes/a.txt"), std::nullopt));
    EXPECT_FALSE(store.saveStringToFile(QStringLiteral("~/notes/a.txt"), QStringLiteral("é")));
    EXPECT_EQ(store.loadStringFromFile(QStringLiteral("~/notes/a.txt")), QStringLiteral("hello"));
}

}  // namespace
