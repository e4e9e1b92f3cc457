/*
 * Routes every logger's output into one process-wide list guarded by one mutex. The constructor
 * empties the list and installs the sink; the destructor takes the sink out again. Queries work on
 * a copy made under the lock, so filtering does not hold up a thread that is logging.
 */
#include "tests/support/LogCapture.h"

#include <mutex>

namespace tarvo::test {
namespace {

std::mutex& mutex() {
    static std::mutex instance;
    return instance;
}

std::vector<LogLine>& captured() {
    static std::vector<LogLine> instance;
    return instance;
}

void capture(plat::Logger::Level level, const QString& subsystem, const QString& category, const QString& message) {
    const std::lock_guard lock(mutex());
    captured().push_back({level, subsystem, category, message});
}

}  // namespace

LogCapture::LogCapture() {
    {
        // Cleared before the sink goes in, so no newly captured line is wiped; the lock ends
        // before the call into the logger.
        const std::lock_guard lock(mutex());
        captured().clear();
    }
    plat::Logger::setSink(&capture);
}

LogCapture::~LogCapture() { plat::Logger::setSink(nullptr); }

std::vector<LogLine> LogCapture::lines() const {
    const std::lock_guard lock(mutex());
    return captured();
}

QStringList LogCapture::all() const {
    QStringList messages;
    for (const LogLine& line : lines()) {
        messages.append(line.message);
    }
    return messages;
}

QStringList LogCapture::errors() const {
    QStringList messages;
    for (const LogLine& line : lines()) {
        if (line.level == plat::Logger::Level::error) {
            messages.append(line.message);
        }
    }
    return messages;
}

// Case-sensitive, the default of QStringList::filter.
QStringList LogCapture::linesContaining(const QString& text) const { return all().filter(text); }

}  // namespace tarvo::test
