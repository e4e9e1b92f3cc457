#pragma once

#include "tests/support/LogCapture.h"

#include <QRegularExpression>

#include <optional>

namespace tarvo::test {

// What a recording's screen track logged at its end: the frames the grabber took (complete and
// idle) and the frames the movie writer wrote and dropped with its queue full. A loaded machine
// grabs and writes fewer frames than the rate asks for; a test judges the movie against these.
struct LoggedFrames {
    int grabbed = 0;
    int written = 0;
    int droppedQueueFull = 0;
};

// The last recording's counts in `log`; none when either line is missing.
inline std::optional<LoggedFrames> loggedFrames(const LogCapture& log) {
    static const QRegularExpression grabs(QStringLiteral(R"(^Screen grabs: (\d+) taken, (\d+) idle)"));
    static const QRegularExpression frames(
        QStringLiteral(R"(^Screen frames: (\d+) written .*, (\d+) dropped with the writer's queue full)"));
    std::optional<QRegularExpressionMatch> grabbed, written;
    for (const QString& line : log.all()) {
        if (const auto match = grabs.match(line); match.hasMatch()) grabbed = match;
        if (const auto match = frames.match(line); match.hasMatch()) written = match;
    }
    if (!grabbed || !written) return std::nullopt;
    return LoggedFrames{grabbed->captured(1).toInt() + grabbed->captured(2).toInt(), written->captured(1).toInt(),
                        written->captured(2).toInt()};
}

}  // namespace tarvo::test
