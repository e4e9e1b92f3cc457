#pragma once

// Failure messages show a QString as its text in quotes, not as GoogleTest's dump of its bytes.
// QString is in the global namespace, so its printer is too (GoogleTest finds it by argument-
// dependent lookup).
#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
