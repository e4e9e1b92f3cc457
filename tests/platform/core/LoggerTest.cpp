/*
 * Logs one line through an explicitly built logger and one through the program-wide subsystem,
 * then checks what the capture received for each.
 */
#include "platform/core/Logger.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using plat::Logger;

TEST(LoggerTest, LinesCarryLevelSubsystemAndCategory) {
    std::vector<tarvo::test::LogLine> captured;
    {
        const tarvo::test::LogCapture log;
        // The program subsystem is process-wide, so it is saved here and put back below; otherwise
        // later tests in the same binary would log as com.tarvo.menu.
        const QString previous = Logger::programSubsystem();
        Logger(QStringLiteral("com.tarvo.gif"), QStringLiteral("UploadController")).error(QStringLiteral("failed"));
        Logger::setProgramSubsystem(QStringLiteral("com.tarvo.menu"));
        Logger::forCategory(QStringLiteral("SettingsModel")).notice(QStringLiteral("hello"));
        Logger::setProgramSubsystem(previous);
        // Copied out because the assertions run after the capture is gone.
        captured = log.lines();
    }

    ASSERT_EQ(captured.size(), 2u);
    EXPECT_EQ(captured[0].level, Logger::Level::error);
    EXPECT_EQ(captured[0].subsystem, QStringLiteral("com.tarvo.gif"));
    EXPECT_EQ(captured[0].category, QStringLiteral("UploadController"));
    EXPECT_EQ(captured[1].level, Logger::Level::notice);
    EXPECT_EQ(captured[1].subsystem, QStringLiteral("com.tarvo.menu"));
    EXPECT_EQ(captured[1].message, QStringLiteral("hello"));
}

}  // namespace
