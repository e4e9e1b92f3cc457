#pragma once

#include <QString>

namespace tarvo {

// The device identifier the service issues and Tarvo Video keeps in its file: Tarvo Video sends it
// back as a header value, Tarvo Menu as one segment of an address's path. Both programs accept
// only what this rule lets through; anything else in the file counts as no identifier.

// The service's identifiers are far shorter; a longer text is not one.
inline constexpr qsizetype kDeviceIdentifierMaxLength = 128;

// 1 to kDeviceIdentifierMaxLength of [A-Za-z0-9._-], and neither "." nor "..", which a path
// would read as a step within or out of its folder.
bool isValidDeviceIdentifier(const QString& identifier);

}  // namespace tarvo
