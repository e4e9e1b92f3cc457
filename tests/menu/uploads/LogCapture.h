/*
 * Gathers log messages in one process-wide list: constructing a capture empties the list and
 * installs a sink that appends to it, and destroying the capture removes the sink, so captures
 * must not overlap.
 */
#pragma once

#include "platform/core/Logger.h"

#include <QString>
#include <QStringList>

namespace tarvo::test {

// Collects every log line written while it lives.
class LogCapture {
public:
    LogCapture() {
        lines().clear();
        plat::Logger::setSink(&collect);
    }
    ~LogCapture() { plat::Logger::setSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList linesContaining(const QString& text) const { return lines().filter(text); }
    // A reference to the shared list, so it changes as further lines are logged.
    const QStringList& all() const { return lines(); }

private:
    static QStringList& lines() {
        static QStringList collected;
        return collected;
    }
    static void collect(plat::Logger::Level, const QString&, const QString&, const QString& message) {
        lines().append(message);
    }
};

}  // namespace tarvo::test
