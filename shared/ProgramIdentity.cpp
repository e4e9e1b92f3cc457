/*
 * Keeps the process's bundle identifier behind a mutex, so any thread may read it, and names the
 * logger's subsystem after it.
 */
#include "shared/ProgramIdentity.h"

#include "platform/core/Logger.h"

#include <mutex>

namespace tarvo {
namespace {

std::mutex g_mutex;
std::optional<QString> g_bundleIdentifier;

}  // namespace

void initializeProgramIdentity(const std::optional<QString>& bundleIdentifier) {
    {
        const std::lock_guard lock(g_mutex);
        g_bundleIdentifier = bundleIdentifier;
    }
    // The fallback serves the logger alone; ownBundleIdentifier still answers none.
    plat::Logger::setProgramSubsystem(bundleIdentifier.value_or(QStringLiteral("com.tarvo")));
}

std::optional<QString> ownBundleIdentifier() {
    const std::lock_guard lock(g_mutex);
    return g_bundleIdentifier;
}

}  // namespace tarvo
