#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace tarvo::test {

// Sets an environment variable (nullopt: removes it) for the lifetime of the object and restores
// what was there before, also when an assertion leaves the test early.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QByteArray>& value)
        : name_(name), saved_(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
        value ? qputenv(name, *value) : qunsetenv(name);
    }
    ~ScopedEnv() { saved_ ? qputenv(name_, *saved_) : qunsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<QByteArray> saved_;
};

}  // namespace tarvo::test
