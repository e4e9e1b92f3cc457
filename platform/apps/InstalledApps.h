#pragma once

#include "platform/apps/AppLocation.h"
#include "platform/apps/CodeVerifier.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace plat {

// Installed copies of a program: desktop entries named "<bundle id>.desktop"
// in the applications/ folder of $XDG_DATA_HOME, then of each $XDG_DATA_DIRS
// entry in order (defaults per the XDG base directory rules). An entry counts
// only when it parses, is of Type=Application and its Exec names an existing
// executable by absolute path.
namespace InstalledApps {

// The entry that wins by XDG precedence.
std::optional<AppLocation> preferred(const QString& bundleIdentifier);
// Every entry, in XDG precedence order.
std::vector<AppLocation> all(const QString& bundleIdentifier);
// A copy known by its executable (for example a running one): the desktop
// entry of that identifier whose Exec is this executable, when there is one.
AppLocation forExecutable(const QString& bundleIdentifier, const QString& executable);
// The version the copy declares: its signed manifest's version, else the
// desktop entry's X-Tarvo-Version; none when neither can be read.
std::optional<QString> readVersion(const AppLocation& app);
// The same with another verifier (tests sign with their own key).
std::optional<QString> readVersion(const AppLocation& app, const CodeVerifier& verifier);

// The data dirs searched, in precedence order: Paths::dataHome(), then
// Paths::systemDataDirs(); a folder named twice is searched once.
QStringList dataDirs();

}  // namespace InstalledApps
}  // namespace plat
