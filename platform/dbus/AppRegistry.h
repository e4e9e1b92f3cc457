#pragma once

#include "platform/apps/AppLocation.h"

#include <QString>

#include <vector>

namespace plat {

// Every copy of a program the system knows, in this order: the running copy
// (the owner of its bus name, by the executable of the owning process), the
// preferred installed copy, every installed copy; copies with the same
// canonical executable appear once, first form kept.
std::vector<AppLocation> appURLs(const QString& bundleIdentifier);

}  // namespace plat
