#pragma once

#include <QString>

#include <optional>

namespace tarvo {

// Which of the product's programs this process is. Each program's entry names
// its bundle identifier once, before anything logs or opens a URL; the MCP
// server has none.
void initializeProgramIdentity(const std::optional<QString>& bundleIdentifier);
std::optional<QString> ownBundleIdentifier();

}  // namespace tarvo
