/*
 * Runs small shell scripts through runShellCommand() and checks what comes back: standard output
 * on success, otherwise a ShellError that carries the error stream.
 */
#include "video/shell/ShellCommand.h"

#include <gtest/gtest.h>

namespace {

using tarvo::video::runShellCommand;
using tarvo::video::ShellError;

// Backslashes are doubled for C++, so printf itself receives and expands escapes such as \n or
// \377.
QString sh(const char* script) {
    return runShellCommand(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromUtf8(script)});
}

TEST(ShellCommandTest, AnswersStandardOutputOfASuccessfulCommand) {
    EXPECT_EQ(sh("printf 'out\\n'; printf 'noise\\n' >&2"), QStringLiteral("out\n"));
    // The three octal bytes are E2 9C 93, the UTF-8 form of U+2713.
    EXPECT_EQ(sh("printf '\\342\\234\\223'"), QStringLiteral("\u2713"));
}

TEST(ShellCommandTest, AFailedCommandThrowsItsErrorStream) {
    try {
        sh("printf 'partial\\n'; printf 'went wrong\\n' >&2; exit 1");
        FAIL() << "no ShellError";
    } catch (const ShellError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("went wrong\n"));
    }
    try {
        sh("printf '\\377\\376' >&2; exit 3");
        FAIL() << "no ShellError";
    } catch (const ShellError& error) {
        EXPECT_EQ(error.description(), QString()) << "an error stream that is not UTF-8 reads as empty";
    }
    // The shell kills itself, so there is no ordinary exit code; death by a signal must count as
    // failure too.
    EXPECT_THROW(sh("kill -9 $$"), ShellError);
}

// One invalid byte empties the whole answer, not just its own place.
TEST(ShellCommandTest, OutputThatIsNotUtf8IsEmpty) { EXPECT_EQ(sh("printf 'a\\377b'"), QString()); }

TEST(ShellCommandTest, LargeOutputOnBothStreamsDoesNotBlock) {
    // Far more than a pipe holds, on both streams at once.
    const QString output = sh("head -c 1048576 /dev/zero | tr '\\0' x; head -c 1048576 /dev/zero | tr '\\0' y >&2");
    EXPECT_EQ(output.size(), 1048576);
}

TEST(ShellCommandTest, OnlyAbsoluteProgramsRun) {
    EXPECT_THROW(runShellCommand(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("true")}), ShellError);
    EXPECT_THROW(runShellCommand(QStringLiteral("/nonexistent/tool"), {}), ShellError);
    EXPECT_EQ(runShellCommand(QStringLiteral("/bin/echo"), {QStringLiteral("a b; $(x)")}),
              QStringLiteral("a b; $(x)\n"))
        << "arguments reach the program as they are, no shell in between";
}

}  // namespace
