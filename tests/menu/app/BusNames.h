#pragma once

// The names Tarvo Menu and Tarvo Video own on the session bus while they run: the programs'
// identifiers of this build.
#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"

#include <QString>

namespace tarvo::test {

inline const QString kMenuBusName = build::text(build::kMenuBundleId);
inline const QString kVideoBusName = build::text(build::kVideoBundleId);

}  // namespace tarvo::test
