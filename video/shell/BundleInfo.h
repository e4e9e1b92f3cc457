#pragma once

#include <QString>

#include <optional>

namespace tarvo::video {

// What the program says about itself: version, build number and name.
namespace BundleInfo {
std::optional<QString> shortVersionString();
std::optional<QString> buildNumber();
std::optional<QString> bundleName();
QString bundleIdentifier();
}  // namespace BundleInfo

}  // namespace tarvo::video
