#pragma once

#include "menu/apps/Apps.h"
#include "menu/uploads/UploadedFile.h"

namespace tarvo::test {

// A record with only its path and application set.
inline menu::UploadedFile record(const QString& path, menu::Constants::Apps app = menu::Constants::Apps::tarvo) {
    menu::UploadedFile file;
    file.filePath = path;
    file.app = app;
    return file;
}

}  // namespace tarvo::test
