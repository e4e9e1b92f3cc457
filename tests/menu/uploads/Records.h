#pragma once

#include "menu/apps/Apps.h"
#include "menu/uploads/UploadedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <gtest/gtest.h>

namespace tarvo::test {

// A record with only its path and application set.
inline menu::UploadedFile record(const QString& path, menu::Constants::Apps app = menu::Constants::Apps::tarvo) {
    menu::UploadedFile file;
    file.filePath = path;
    file.app = app;
    return file;
}

// A small file at `path`, its folders made; returns the path.
inline QString makeFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("capture");
    return path;
}

}  // namespace tarvo::test
