#pragma once

#include "menu/apps/Apps.h"
#include "menu/apps/RetryUploadRequest.h"
#include "shared/UrlQuery.h"

#include <nlohmann/json_fwd.hpp>

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace tarvo::menu {

// One capture that a capture application hands Tarvo Menu for upload. The
// file path is its identity: two records with the same path are the same
// upload. Kept in flight, in the failed list and in the recent list, each a
// copy of its own.
struct UploadedFile {
    QString filePath;  // for a video, the converted MPEG-4 file
    Constants::Apps app = Constants::Apps::tarvo;
    bool shouldDeleteFile = false;
    std::optional<QString> metaAppName;
    std::optional<QString> metaWindowTitle;
    std::optional<QString> metaWindowUrl;
    std::optional<QString> tarvoUrl;        // the page link, once uploaded
    std::optional<QString> micAudioUrl;     // a file URL in text form
    std::optional<QString> systemAudioUrl;  // a file URL in text form
    std::optional<bool> hasWebcam;          // only carried through the stored form
    std::optional<QString> thumbnailPath;
    std::optional<double> duration;  // seconds

    const QString& id() const { return filePath; }
    bool isVideo() const { return Constants::isVideoApp(app); }

    // What the still-capture application's "retryupload" URL carries.
    RetryUploadRequest retryUploadRequest() const;

    friend bool operator==(const UploadedFile&, const UploadedFile&) = default;
};

// The stored form: "filePath", "app" and "shouldDeleteFile" always; each
// optional field only when it holds a value. A duration that is not a finite
// number is unknown and left out, so it never makes a list unstorable.
void to_json(nlohmann::json& json, const UploadedFile& file);
// Strict: the three required keys with their exact types, optional keys
// absent, null or of their exact type, unknown keys ignored. Throws
// JsonRecordError otherwise.
void from_json(const nlohmann::json& json, UploadedFile& file);

// A list as compact UTF-8 JSON; none when it cannot be encoded.
std::optional<QByteArray> encodeUploadedFiles(const std::vector<UploadedFile>& files);
// None unless the data is a JSON array of which every element is a readable record.
std::optional<std::vector<UploadedFile>> decodeUploadedFiles(const QByteArray& data);

// What an "upload-begin" report says: the record, and the movie it was
// converted from (used only for the first thumbnail, never stored).
struct UploadBeginReport {
    UploadedFile file;
    std::optional<QString> sourcePath;
};

// The record an "upload-begin" report's items describe; none without a
// "path" or without one of the four "app" values (letter case counts).
// "shouldDeleteFile" counts as set whenever it has a value, whatever the text.
std::optional<UploadBeginReport> uploadBeginReport(const std::vector<QueryItem>& items);

}  // namespace tarvo::menu
