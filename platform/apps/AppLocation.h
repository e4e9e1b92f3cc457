#pragma once

#include <QString>

namespace plat {

// One copy of a program that the system knows: installed (found through its
// desktop entry) or running (found through the owner of its bus name).
struct AppLocation {
    // The identifier the copy was looked up by, e.g. "com.tarvo.menu.dev".
    QString bundleIdentifier;
    // Absolute path of its desktop entry; empty when none is known (a running
    // copy whose entry cannot be found).
    QString desktopEntry;
    // Canonical absolute path of its executable. Copies are the same copy when
    // their executables are.
    QString executable;
    // The folder that holds the executable and its signed manifest.
    QString installDir;

    bool operator==(const AppLocation&) const = default;
};

}  // namespace plat
