/*
 * Each line goes to the first target that takes it: an installed sink, then the systemd journal,
 * then stderr. A logger made by forCategory() copies the program's subsystem at that moment, so a
 * later setProgramSubsystem() leaves existing loggers unchanged. The sink pointer and the
 * subsystem are shared by all threads, the first as an atomic, the second behind a mutex.
 */
#include "platform/core/Logger.h"

#include <QFileInfo>

#include <syslog.h>
#include <atomic>
#include <cstdio>
#include <mutex>

#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

namespace plat {
namespace {

std::atomic<Logger::Sink> g_sink{nullptr};

std::mutex g_subsystemMutex;
// Returns a reference to the shared string, so callers hold g_subsystemMutex for as long as they
// use it.
QString& programSubsystemStorage() {
    static QString subsystem = QStringLiteral("com.tarvo");
    return subsystem;
}

// Looked up once per process: a journal socket that appears after the first line is not noticed.
bool journalAvailable() {
    static const bool available = QFileInfo::exists(QStringLiteral("/run/systemd/journal/socket"));
    return available;
}

int syslogPriority(Logger::Level level) {
    switch (level) {
        case Logger::Level::debug:
            return LOG_DEBUG;
        case Logger::Level::info:
            return LOG_INFO;
        case Logger::Level::notice:
            return LOG_NOTICE;
        case Logger::Level::error:
            return LOG_ERR;
    }
    return LOG_NOTICE;
}

const char* levelName(Logger::Level level) {
    switch (level) {
        case Logger::Level::debug:
            return "debug";
        case Logger::Level::info:
            return "info";
        case Logger::Level::notice:
            return "default";
        case Logger::Level::error:
            return "error";
    }
    return "default";
}

// Read once; an unset or non-numeric value counts as 0, so "1" turns debug lines on and "yes" does
// not.
bool debugToStderr() {
    static const bool enabled = qEnvironmentVariableIntValue("TARVO_LOG_DEBUG") != 0;
    return enabled;
}

void writeToStderr(Logger::Level level, const QString& subsystem, const QString& category, const QString& message) {
    if (level == Logger::Level::debug && !debugToStderr()) {
        return;
    }
    // One fprintf per line keeps lines from several threads whole.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    std::fprintf(stderr, "[%s] %s(%s): %s\n", levelName(level), subsystem.toUtf8().constData(),
                 category.toUtf8().constData(), message.toUtf8().constData());
}

}  // namespace

Logger::Logger(QString subsystem, QString category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

Logger Logger::forCategory(QString category) { return Logger(programSubsystem(), std::move(category)); }

void Logger::setProgramSubsystem(const QString& subsystem) {
    const std::lock_guard lock(g_subsystemMutex);
    programSubsystemStorage() = subsystem;
}

QString Logger::programSubsystem() {
    const std::lock_guard lock(g_subsystemMutex);
    // The copy returned is made before the lock is released.
    return programSubsystemStorage();
}

void Logger::setSink(Sink sink) { g_sink.store(sink); }

void Logger::write(Level level, const QString& message) const {
    // Loaded once into a local, so a setSink(nullptr) on another thread cannot clear the pointer
    // between the test and the call. The sink runs on the logging thread with no lock held, and
    // gets debug lines too.
    if (const Sink sink = g_sink.load()) {
        sink(level, subsystem_, category_, message);
        return;
    }
    if (journalAvailable()) {
        const QByteArray text = message.toUtf8();
        const QByteArray identifier = subsystem_.toUtf8();
        const QByteArray category = category_.toUtf8();
        // The message is an argument to %s, never the format itself, so a "%" in it is plain text.
        // The nullptr ends the argument list.
        const int rc = sd_journal_send("MESSAGE=%s", text.constData(), "PRIORITY=%d", syslogPriority(level),
                                       "SYSLOG_IDENTIFIER=%s", identifier.constData(), "TARVO_CATEGORY=%s",
                                       category.constData(), nullptr);
        // A negative result means the journal did not take the line, which then goes to stderr,
        // where debug lines are dropped unless TARVO_LOG_DEBUG is set.
        if (rc >= 0) {
            return;
        }
    }
    writeToStderr(level, subsystem_, category_, message);
}

}  // namespace plat
