#pragma once

// Query items written as the tests read them: a name with a value, or a bare name.
#include "shared/UrlQuery.h"

#include <QString>

#include <optional>

namespace tarvo::test {

inline QueryItem item(const char* name, const QString& value) { return {QString::fromUtf8(name), value}; }
inline QueryItem item(const char* name, const char* value) { return item(name, QString::fromUtf8(value)); }
inline QueryItem bare(const char* name) { return {QString::fromUtf8(name), std::nullopt}; }

}  // namespace tarvo::test
