/*
 * Turns the build's text constants into QStrings, all through nonEmpty(), so that an empty
 * version, build number or name is reported as nullopt instead of as an empty string.
 */
#include "video/shell/BundleInfo.h"

#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"

#include <string_view>

namespace tarvo::video::BundleInfo {
namespace {

std::optional<QString> nonEmpty(std::string_view value) {
    if (value.empty()) {
        return std::nullopt;
    }
    return build::text(value);
}

}  // namespace

std::optional<QString> shortVersionString() { return nonEmpty(build::kVersion); }
std::optional<QString> buildNumber() { return nonEmpty(build::kBuildNumber); }
std::optional<QString> bundleName() { return nonEmpty(build::kVideoBundleName); }
QString bundleIdentifier() { return *nonEmpty(build::kVideoBundleId); }

}  // namespace tarvo::video::BundleInfo
