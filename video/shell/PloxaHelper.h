#pragma once

#include "tarvo/BuildInfo.h"

namespace tarvo::video {

// The edition this build of Tarvo Video belongs to: true for the team edition.
class PloxaHelper {
public:
    PloxaHelper() = delete;
    static constexpr bool isPloxa() { return build::kIsTeamEdition; }
};

}  // namespace tarvo::video
