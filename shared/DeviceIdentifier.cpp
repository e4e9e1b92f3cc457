/*
 * Tests the length and the two reserved names, then each character, and changes nothing in the
 * text.
 */
#include "shared/DeviceIdentifier.h"

#include <algorithm>

namespace tarvo {

bool isValidDeviceIdentifier(const QString& identifier) {
    if (identifier.isEmpty() || identifier.size() > kDeviceIdentifierMaxLength) return false;
    if (identifier == QLatin1String(".") || identifier == QLatin1String("..")) return false;
    // Comparing code units against ASCII ranges refuses accented letters and non-Latin digits,
    // which QChar's own letter tests would accept.
    return std::all_of(identifier.begin(), identifier.end(), [](QChar c) {
        const char16_t unit = c.unicode();
        return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9') ||
               unit == u'.' || unit == u'_' || unit == u'-';
    });
}

}  // namespace tarvo
