#pragma once

// Commands to the sound server this process's environment names (PULSE_SERVER and friends), for
// tests and benchmarks that set up sinks, sources and tones of their own.

#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo::test::sound {

// Runs `pactl` with `arguments`; its output, trimmed, or nothing when it failed or took longer
// than a server that answers at all ever takes (10 s).
std::optional<QString> pactl(const QStringList& arguments);

// A module loaded into the sound server (`pactl load-module <arguments>`) for the lifetime of the
// object.
class LoadedModule {
public:
    explicit LoadedModule(const QStringList& arguments);
    ~LoadedModule();
    LoadedModule(LoadedModule&& other) noexcept;
    LoadedModule& operator=(LoadedModule&&) = delete;
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool isLoaded() const { return index_.has_value(); }
    void unload();

private:
    std::optional<QString> index_;
};

}  // namespace tarvo::test::sound
