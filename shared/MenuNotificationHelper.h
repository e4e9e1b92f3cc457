#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tarvo {

// The reports Tarvo Video sends Tarvo Menu about its uploads, as URLs of
// Tarvo Menu's scheme. Each notify… operation builds its URL and hands it to a
// verified Tarvo Menu; it answers whether that worked. Reports are
// fire-and-forget and may be sent from any thread.
//
// Every report carries "path" (the file the upload is about, the key Tarvo
// Menu matches the reports of one upload by) and "app" ("tarvoVideo", or
// "tarvoVideoPloxa" for the team edition).
class MenuNotificationHelper {
public:
    MenuNotificationHelper() = delete;

    // The plain file-system path of a file URL, not percent-encoded.
    static QString filePathString(const QUrl& fileUrl);

    static bool notifyUploadBegin(const QString& path, bool isPloxa, const std::optional<QString>& micAudioUrl,
                                  const std::optional<QString>& systemAudioUrl, bool hasWebcam,
                                  const std::optional<QString>& sourcePath);
    static bool notifyStillUploadBegin(const QString& path, bool isPloxa);
    // `keptFiles`: the names of the files a failed video leaves beside `path`.
    static bool notifyUploadFailed(const QString& path, bool isPloxa, const QString& reason,
                                   const std::optional<QString>& code, const QStringList& keptFiles = {});
    static bool notifyUploadCanceled(const QString& path, bool isPloxa);
    static bool notifyUploaded(const QString& path, bool isPloxa, const QString& url);

    // The URLs the operations above open; none when no URL can be formed.
    // "upload-begin": path, app, shouldDeleteFile=true, then each given one of
    // micAudioUrl, systemAudioUrl, hasWebcam=true, sourcePath.
    static std::optional<QUrl> uploadBeginURL(const QString& path, bool isPloxa,
                                              const std::optional<QString>& micAudioUrl,
                                              const std::optional<QString>& systemAudioUrl, bool hasWebcam,
                                              const std::optional<QString>& sourcePath);
    // "upload-begin": path, app, shouldDeleteFile=true.
    static std::optional<QUrl> stillUploadBeginURL(const QString& path, bool isPloxa);
    // "upload-failed": path, app, reason, then code when given, then one "kept" for each kept file.
    static std::optional<QUrl> uploadFailedURL(const QString& path, bool isPloxa, const QString& reason,
                                               const std::optional<QString>& code, const QStringList& keptFiles = {});
    // "upload-canceled": path, app.
    static std::optional<QUrl> uploadCanceledURL(const QString& path, bool isPloxa);
    // "uploaded": path, app, url.
    static std::optional<QUrl> uploadedURL(const QString& path, bool isPloxa, const QString& url);
};

}  // namespace tarvo
