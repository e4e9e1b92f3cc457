#pragma once

#include <QString>

namespace plat {

// A new random (version 4) UUID as 36 upper-case hex digits and hyphens,
// e.g. "3F2504E0-4F89-41D3-9A0C-0305E82C3301".
QString makeUuidString();

}  // namespace plat
