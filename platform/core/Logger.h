#pragma once

#include <QString>

namespace plat {

// The unified log: one logger per (subsystem, category), subsystem being the
// program's bundle identifier and category the class that logs.
// Lines go to the systemd journal when its socket exists, else to stderr.
// Tokens, device identifiers and URLs that carry them are never logged; values
// a caller considers private belong in debug() only.
class Logger {
public:
    enum class Level { debug, info, notice, error };

    Logger(QString subsystem, QString category);

    // A logger of the running program's own subsystem (see setProgramSubsystem).
    static Logger forCategory(QString category);
    // Each program names its subsystem (its bundle identifier) once at start-up;
    // until then the platform layer logs as "com.tarvo".
    static void setProgramSubsystem(const QString& subsystem);
    static QString programSubsystem();

    void debug(const QString& message) const { write(Level::debug, message); }
    void info(const QString& message) const { write(Level::info, message); }
    // The platform's "default" level.
    void notice(const QString& message) const { write(Level::notice, message); }
    void error(const QString& message) const { write(Level::error, message); }

    void write(Level level, const QString& message) const;

    const QString& subsystem() const { return subsystem_; }
    const QString& category() const { return category_; }

    // Diverts every logger's output to a sink (tests); nullptr restores the normal target.
    using Sink = void (*)(Level, const QString& subsystem, const QString& category, const QString& message);
    static void setSink(Sink sink);

private:
    QString subsystem_;
    QString category_;
};

}  // namespace plat
