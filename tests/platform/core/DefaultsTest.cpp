/*
 * Exercises a key-value store kept as one JSON object in a file, both through its own methods and
 * by writing the file's bytes directly. Handles opened on the same path hold no private view: a
 * change made through one, by hand or by another process shows in the next read of the others. The
 * later tests fork real writers to show that concurrent updates are not lost and that a kill in
 * mid-write leaves a readable file. The fixture's temporary configuration folder keeps all of this
 * away from the user's own settings.
 */
#include "platform/core/Defaults.h"

#include "platform/core/DefaultsUpdate.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

namespace {

using plat::Defaults;
using plat::Json;

class DefaultsTest : public testing::Test {
protected:
    QString path() const { return xdg.configHome() + QStringLiteral("/tarvo/test.json"); }

    // Goes around the store to plant exact bytes, valid or not. The folder is made first because
    // QFile does not create missing parents. A failed ASSERT here leaves only this helper; the
    // calling test goes on.
    void writeRaw(const QByteArray& contents) const {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    }

    // Answers an empty array for a file that cannot be opened, the same as for an empty file.
    QByteArray readRaw() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    tarvo::test::TempXdg xdg;
};

// What each typed reader answers for one stored value.
struct TypeCase {
    const char* stored;  // JSON text of the value under "k"
    std::optional<bool> asBool;
    std::optional<std::int64_t> asInteger;
    std::optional<double> asDouble;
    std::optional<QString> asString;
};

TEST_F(DefaultsTest, ReadersAcceptOnlyTheirOwnJsonType) {
    // An integer also reads as a double, but 30.5 does not read as an integer.
    // 18446744073709551615 is 2^64 - 1, beyond the signed 64-bit maximum of 9223372036854775807,
    // so the integer reader must refuse it rather than wrap to -1. Quoted "true" and "30" stay
    // strings: nothing is converted.
    const TypeCase cases[] = {
        {"true", true, std::nullopt, std::nullopt, std::nullopt},
        {"false", false, std::nullopt, std::nullopt, std::nullopt},
        {"0", std::nullopt, 0, 0.0, std::nullopt},
        {"1", std::nullopt, 1, 1.0, std::nullopt},
        {"-30", std::nullopt, -30, -30.0, std::nullopt},
        {"30.5", std::nullopt, std::nullopt, 30.5, std::nullopt},
        {"18446744073709551615", std::nullopt, std::nullopt, 18446744073709551615.0, std::nullopt},
        {"\"true\"", std::nullopt, std::nullopt, std::nullopt, QStringLiteral("true")},
        {"\"30\"", std::nullopt, std::nullopt, std::nullopt, QStringLiteral("30")},
        {"\"Grüße\"", std::nullopt, std::nullopt, std::nullopt, QStringLiteral("Grüße")},
        {"null", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"[true]", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"{\"a\": 1}", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.stored);
        writeRaw(QByteArray("{\"k\": ") + c.stored + "}");
        const Defaults store(path());
        // True for the null row as well: a key that holds null is present, though no typed reader
        // accepts it.
        EXPECT_TRUE(store.contains(QStringLiteral("k")));
        EXPECT_EQ(store.boolValue(QStringLiteral("k")), c.asBool);
        EXPECT_EQ(store.integerValue(QStringLiteral("k")), c.asInteger);
        EXPECT_EQ(store.doubleValue(QStringLiteral("k")), c.asDouble);
        EXPECT_EQ(store.stringValue(QStringLiteral("k")), c.asString);
    }
}

TEST_F(DefaultsTest, MissingFileIsAnEmptyStoreThatWritesCreate) {
    Defaults store(path());
    EXPECT_TRUE(store.isAvailable());
    EXPECT_FALSE(store.value(QStringLiteral("k")));

    EXPECT_TRUE(store.setBool(QStringLiteral("flag"), false));
    EXPECT_TRUE(store.setInteger(QStringLiteral("rate"), 30));
    EXPECT_TRUE(store.setString(QStringLiteral("mode"), QStringLiteral("normal")));
    // The length is given because the data starts with a zero byte; without it the array would end
    // there and be empty. The 0xff byte is not valid UTF-8, so the bytes could not be stored as a
    // plain JSON string.
    EXPECT_TRUE(store.setData(QStringLiteral("blob"), QByteArray("\x00\xff[]", 4)));

    const Defaults reopened(path());
    EXPECT_EQ(reopened.boolValue(QStringLiteral("flag")), false);
    EXPECT_EQ(reopened.integerValue(QStringLiteral("rate")), 30);
    EXPECT_EQ(reopened.stringValue(QStringLiteral("mode")), QStringLiteral("normal"));
    EXPECT_EQ(reopened.dataValue(QStringLiteral("blob")), QByteArray("\x00\xff[]", 4));
    // Stored data is kept in a form that the string reader does not take for text.
    EXPECT_FALSE(reopened.stringValue(QStringLiteral("blob")));

    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_TRUE(store.remove(QStringLiteral("flag")));
    // This handle was opened before the removal and still has to notice it.
    EXPECT_FALSE(reopened.contains(QStringLiteral("flag")));
}

TEST_F(DefaultsTest, FileThatIsNotAJsonObjectIsNeverOverwritten) {
    for (const QByteArray& contents : {QByteArray("{\"k\": tru"), QByteArray("[1, 2]"), QByteArray("\"text\""),
                                       QByteArray(""), QByteArray("\xff\xfe garbage")}) {
        SCOPED_TRACE(contents.toStdString());
        writeRaw(contents);
        Defaults store(path());
        // A file that exists but holds no JSON object makes the store unavailable, even at zero
        // bytes, whereas a missing file counts as an empty store. Refusing the writes keeps a
        // damaged file as it was, so its content can still be rescued by hand.
        EXPECT_FALSE(store.isAvailable());
        EXPECT_FALSE(store.value(QStringLiteral("k")));
        EXPECT_FALSE(store.setBool(QStringLiteral("k"), true));
        EXPECT_FALSE(store.remove(QStringLiteral("k")));
        const auto outcome = store.update(QStringLiteral("k"), [](const auto&) { return Json(1); });
        EXPECT_FALSE(outcome.available);
        EXPECT_EQ(readRaw(), contents);
    }
}

TEST_F(DefaultsTest, ReadsSeeChangesMadeThroughAnotherHandleAndByHand) {
    Defaults reader(path());
    Defaults writer(path());
    writer.setInteger(QStringLiteral("n"), 1);
    EXPECT_EQ(reader.integerValue(QStringLiteral("n")), 1);
    writer.setInteger(QStringLiteral("n"), 2);
    EXPECT_EQ(reader.integerValue(QStringLiteral("n")), 2);
    // An editor that rewrites the file in place, at the same size.
    writeRaw("{\"n\": 3}");
    // Neither the size nor the file's identity differs from before, so a cache that compared only
    // those would still answer 2.
    EXPECT_EQ(reader.integerValue(QStringLiteral("n")), 3);
}

TEST_F(DefaultsTest, UpdateSeesTheCurrentValueAndReportsTheResult) {
    Defaults store(path());
    // Keeps what is there and supplies 30 only when the key is absent. The second call hands back
    // the current value unchanged, which counts as nothing to write.
    const auto seed = [](const std::optional<Json>& current) { return current ? current : Json(30); };
    auto outcome = store.update(QStringLiteral("rate"), seed);
    EXPECT_TRUE(outcome.available);
    EXPECT_TRUE(outcome.written);
    EXPECT_EQ(outcome.value, Json(30));

    store.setString(QStringLiteral("rate"), QStringLiteral("fast"));
    outcome = store.update(QStringLiteral("rate"), seed);
    EXPECT_FALSE(outcome.written);
    EXPECT_EQ(outcome.value, Json("fast"));
}

// Runs `body` in a forked child and answers its pid.
template <typename Body>
pid_t forkChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child leaves through _exit, so it never returns into the test runner and runs no
        // destructors or exit handlers that belong to the parent.
        body();
        ::_exit(0);
    }
    return pid;
}

// Blocks until the child ends and reaps it. Death by a signal counts as failure, just as a nonzero
// exit code does.
bool exitedCleanly(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(DefaultsTest, TwoProcessesWritingDifferentKeysLoseNothing) {
    constexpr int kWrites = 1000;
    const QString file = path();
    const auto writer = [&file](char prefix) {
        // The prefix is copied because the outer call has returned by the time the body runs; the
        // path outlives both children, so a reference is enough. Each child opens its own store
        // after the fork.
        return [&file, prefix] {
            Defaults store(file);
            for (int i = 0; i < kWrites; ++i) {
                if (!store.setInteger(QStringLiteral("%1%2").arg(prefix).arg(i), i)) {
                    ::_exit(1);
                }
            }
        };
    };
    const pid_t first = forkChild(writer('a'));
    const pid_t second = forkChild(writer('b'));
    ASSERT_TRUE(exitedCleanly(first));
    ASSERT_TRUE(exitedCleanly(second));

    const Defaults store(file);
    // All 2000 keys must be there. If one process wrote back a copy it had read before the other's
    // write, the other's key would be gone.
    for (int i = 0; i < kWrites; ++i) {
        ASSERT_EQ(store.integerValue(QStringLiteral("a%1").arg(i)), i);
        ASSERT_EQ(store.integerValue(QStringLiteral("b%1").arg(i)), i);
    }
}

TEST_F(DefaultsTest, KilledWriterLeavesAValidFile) {
    const QString file = path();
    Defaults(file).setString(QStringLiteral("keep"), QStringLiteral("me"));
    const QString payload(4096, QLatin1Char('x'));
    // Answers 0 when the file cannot be examined.
    const auto inodeOf = [&file] {
        struct stat status {};
        return ::stat(QFile::encodeName(file).constData(), &status) == 0 ? status.st_ino : ino_t(0);
    };
    for (int round = 0; round < 5; ++round) {
        const ino_t before = inodeOf();
        const pid_t pid = forkChild([&] {
            Defaults store(file);
            for (int i = 0;; ++i) {
                // Reusing 50 keys caps the file at about 50 × 4096 bytes, some 200 KB, however
                // long the child runs.
                store.setString(QStringLiteral("big%1").arg(i % 50), payload);
            }
        });
        // Each write renames a new file into place: once one of the child's writes has landed,
        // it is writing without pause, and the kill falls in the middle of some write.
        const bool wrote = tarvo::test::waitUntil([&] { return inodeOf() != before; });
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // Checked only after the kill and the wait, so a failure here cannot leave the endless
        // writer running.
        ASSERT_TRUE(wrote) << "the writer never replaced the file";

        const Defaults store(file);
        ASSERT_TRUE(store.isAvailable());
        ASSERT_EQ(store.stringValue(QStringLiteral("keep")), QStringLiteral("me"));
    }
}

}  // namespace
