#pragma once

#include "platform/core/Defaults.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace plat {

// What Defaults::update() answers: whether the store could be read, whether it was written, and
// the key's value afterwards.
struct Defaults::UpdateOutcome {
    bool available = false;
    bool written = false;
    std::optional<Json> value;
};

}  // namespace plat
