#include "platform/core/Logger.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using plat::Logger;

struct Line {
    Logger::Level level;
    QString subsystem;
    QString category;
    QString message;
};

std::vector<Line>& captured() {
    static std::vector<Line> lines;
    return lines;
}

void capture(Logger::Level level, const QString& subsystem, const QString& category, const QString& message) {
    captured().push_back({level, subsystem, category, message});
}

TEST(LoggerTest, LinesCarryLevelSubsystemAndCategory) {
    captured().clear();
    Logger::setSink(capture);
    const QString previous = Logger::programSubsystem();
    Logger(QStringLiteral("com.tarvo.gif"), QStringLiteral("UploadController")).error(QStringLiteral("failed"));
    Logger::setProgramSubsystem(QStringLiteral("com.tarvo.menu"));
    Logger::forCategory(QStringLiteral("SettingsModel")).notice(QStringLiteral("hello"));
    Logger::setProgramSubsystem(previous);
    Logger::setSink(nullptr);

    ASSERT_EQ(captured().size(), 2u);
    EXPECT_EQ(captured()[0].level, Logger::Level::error);
    EXPECT_EQ(captured()[0].subsystem, QStringLiteral("com.tarvo.gif"));
    EXPECT_EQ(captured()[0].category, QStringLiteral("UploadController"));
    EXPECT_EQ(captured()[1].level, Logger::Level::notice);
    EXPECT_EQ(captured()[1].subsystem, QStringLiteral("com.tarvo.menu"));
    EXPECT_EQ(captured()[1].message, QStringLiteral("hello"));
}

}  // namespace
