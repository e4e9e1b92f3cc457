#pragma once

#include <QString>

#include <string_view>

namespace tarvo::build {

// A build setting from tarvo/BuildInfo.h as a QString.
inline QString text(std::string_view value) { return QString::fromUtf8(value.data(), qsizetype(value.size())); }

}  // namespace tarvo::build
