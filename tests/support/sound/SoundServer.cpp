#include "tests/support/sound/SoundServer.h"

#include <QProcess>

#include <utility>

namespace tarvo::test::sound {

namespace {

// pactl answers within milliseconds; a server that is up never needs this long, one that is
// wedged must not hang the caller.
constexpr int kPactlTimeoutMs = 10'000;

}  // namespace

std::optional<QString> pactl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(kPactlTimeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

LoadedModule::LoadedModule(const QStringList& arguments)
    : index_(pactl(QStringList{QStringLiteral("load-module")} + arguments)) {}

LoadedModule::LoadedModule(LoadedModule&& other) noexcept : index_(std::exchange(other.index_, std::nullopt)) {}

LoadedModule::~LoadedModule() { unload(); }

void LoadedModule::unload() {
    if (index_) pactl({QStringLiteral("unload-module"), *index_});
    index_.reset();
}

}  // namespace tarvo::test::sound
