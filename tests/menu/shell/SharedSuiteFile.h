#pragma once

// The defaults file that Tarvo Menu and Tarvo Video share, as the settings tests write it before
// the code under test reads it.

#include "platform/core/Paths.h"
#include "shared/SharedSettings.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

namespace tarvo::test {

inline QString sharedSuiteFile() { return plat::Paths::suiteDefaultsFile(tarvo::shared_settings::suiteName()); }

// Writes `json` as the whole file, its folder made when missing.
inline void writeSharedSuite(const QByteArray& json) {
    QDir().mkpath(QFileInfo(sharedSuiteFile()).absolutePath());
    QFile file(sharedSuiteFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(json);
}

}  // namespace tarvo::test
