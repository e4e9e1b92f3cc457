#pragma once

#include "platform/core/Logger.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tarvo::test {

// One line a logger wrote.
struct LogLine {
    plat::Logger::Level level;
    QString subsystem;
    QString category;
    QString message;
};

// Takes every logger's output, from any thread, while it lives; nothing reaches the journal or
// standard error meanwhile. The logger has one sink, so one capture at a time; a new capture
// starts empty.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line, in the order written.
    std::vector<LogLine> lines() const;
    // The messages alone, in order: all of them, those at error level, those containing a text.
    QStringList all() const;
    QStringList errors() const;
    QStringList linesContaining(const QString& text) const;
    bool contains(const QString& text) const { return !linesContaining(text).isEmpty(); }
};

}  // namespace tarvo::test
