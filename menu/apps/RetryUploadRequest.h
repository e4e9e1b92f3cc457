#pragma once

#include <QString>

#include <optional>

namespace tarvo::menu {

// What a retry upload sends about a failed upload: its file, the window
// metadata captured with it and whether the file may be deleted afterwards.
struct RetryUploadRequest {
    QString filePath;
    std::optional<QString> metaAppName;
    std::optional<QString> metaWindowTitle;
    std::optional<QString> metaWindowUrl;
    bool shouldDeleteFile = false;
};

}  // namespace tarvo::menu
