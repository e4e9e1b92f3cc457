#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <map>
#include <optional>

namespace tarvo::test {

// Sets environment variables (nullopt: removes one) for the lifetime of the object and restores
// what was there before, also when an assertion leaves the test early. Child processes started
// meanwhile inherit the changes.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(const char* name, const std::optional<QByteArray>& value) { set(name, value); }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            value ? qputenv(name.constData(), *value) : qunsetenv(name.constData());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // Sets one more variable, or the same one again; each comes back to what it was before the
    // first change this object made.
    void set(const char* name, const std::optional<QByteArray>& value) {
        saved_.try_emplace(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        value ? qputenv(name, *value) : qunsetenv(name);
    }

private:
    std::map<QByteArray, std::optional<QByteArray>> saved_;
};

}  // namespace tarvo::test
