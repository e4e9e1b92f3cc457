// A program started detached and watched: every way it can fail before the watch ends is told
// apart from success, a program that keeps running is not waited for, and no child of ours is
// left behind, running or as a zombie.
#include "platform/core/DetachedProgram.h"

#include "tests/support/ProgramFile.h"
#include "tests/support/Wait.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>
#include <ostream>

#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;
using plat::DetachedProgramEnd;
namespace DetachedProgram = plat::DetachedProgram;

// The watch a link's opener gets: long enough that a fake which takes a second still ends in it.
constexpr std::chrono::milliseconds kLongWatch{15'000};
// Short beside the minute a fake that keeps running sleeps, so waiting for it would show.
constexpr std::chrono::milliseconds kShortWatch{500};

struct Case {
    const char* name;
    std::optional<QByteArray> content;  // none: no file at all
    std::chrono::milliseconds watchFor;
    bool starts;
    DetachedProgramEnd::How how;
    int value;
};

// A process with no child left: none running, none a zombie.
bool hasNoChildren() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class DetachedProgramTest : public testing::TestWithParam<Case> {};

TEST_P(DetachedProgramTest, ReportsHowTheProgramEndedWithinItsWatchAndLeavesNoChild) {
    const Case& c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString program = folder.filePath(QStringLiteral("opener"));
    const QString pidFile = folder.filePath(QStringLiteral("pid"));
    if (c.content) {
        ASSERT_TRUE(tarvo::test::writeProgram(program, *c.content));
    }

    std::mutex mutex;
    std::optional<DetachedProgramEnd> reported;
    int reports = 0;
    const auto begun = std::chrono::steady_clock::now();
    const bool started = DetachedProgram::start(program, {pidFile}, c.watchFor, [&](const DetachedProgramEnd& end) {
        const std::lock_guard lock(mutex);
        reported = end;
        ++reports;
    });
    ASSERT_EQ(started, c.starts);
    // Waiting for the watches is what an ending program does: when it returns, the report is in.
    DetachedProgram::waitForWatches();
    const auto waited = std::chrono::steady_clock::now() - begun;
    EXPECT_EQ(DetachedProgram::pendingWatches(), 0);
    {
        const std::lock_guard lock(mutex);
        if (!c.starts) {
            EXPECT_EQ(reports, 0) << "a program that never started was reported as well";
        } else {
            ASSERT_EQ(reports, 1) << "the watch ended without its one report";
            EXPECT_EQ(reported->how, c.how) << reported->describe().toStdString();
            EXPECT_EQ(reported->value, c.value) << reported->describe().toStdString();
        }
    }
    EXPECT_TRUE(hasNoChildren()) << "a child of ours was left behind";

    if (c.how == DetachedProgramEnd::How::stillRunning) {
        // Not waited for: the program sleeps for a minute and still runs, as nobody's child of ours.
        EXPECT_LT(waited, 30s);
        pid_t pid = 0;
        ASSERT_TRUE(tarvo::test::waitUntil([&] {
            QFile written(pidFile);
            pid = written.open(QIODevice::ReadOnly) ? written.readAll().trimmed().toInt() : 0;
            return pid > 0;
        })) << "the program never wrote its process id";
        EXPECT_EQ(::kill(pid, 0), 0) << "the program did not outlive its watch";
        ::kill(pid, SIGKILL);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, DetachedProgramTest,
    testing::Values(
        Case{"NoSuchFile", std::nullopt, kLongWatch, false, DetachedProgramEnd::How::exited, 0},
        // Marked executable, but no program the system can run (no "#!" line, no ELF header).
        Case{"NotAProgram", QByteArray("just some words\n"), kLongWatch, false, DetachedProgramEnd::How::exited, 0},
        Case{"InterpreterMissing", QByteArray("#!/nonexistent/sh\nexit 0\n"), kLongWatch, false,
             DetachedProgramEnd::How::exited, 0},
        Case{"ExitsWithAnErrorAtOnce", QByteArray("#!/bin/sh\nexit 3\n"), kLongWatch, true,
             DetachedProgramEnd::How::exited, 3},
        Case{"ExitsWithAnErrorAfterASecond", QByteArray("#!/bin/sh\nsleep 1\nexit 4\n"), kLongWatch, true,
             DetachedProgramEnd::How::exited, 4},
        Case{"KilledBySignal", QByteArray("#!/bin/sh\nkill -KILL $$\n"), kLongWatch, true,
             DetachedProgramEnd::How::killedBySignal, SIGKILL},
        Case{"Succeeds", QByteArray("#!/bin/sh\nexit 0\n"), kLongWatch, true, DetachedProgramEnd::How::exited, 0},
        Case{"KeepsRunning", QByteArray("#!/bin/sh\necho $$ > \"$1\"\nexec sleep 60\n"), kShortWatch, true,
             DetachedProgramEnd::How::stillRunning, 0}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
