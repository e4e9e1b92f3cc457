#include "menu/shell/DropToUpload.h"

#include "menu/apps/AppInfo.h"
#include "menu/apps/Apps.h"
#include "menu/shell/AppDelegate.h"
#include "menu/shell/StatusMenuController.h"
#include "platform/core/Logger.h"
#include "platform/media/MediaFileCheck.h"
#include "shared/TarvoAppDestination.h"

#include <QFileInfo>

#include <utility>

namespace tarvo::menu {
namespace {

plat::Logger logger() { return plat::Logger::forCategory(QStringLiteral("DropToUpload")); }

// An item left out: why at the notice level, what at the debug level only (a path names the user's
// files).
void logLeftOut(const QString& reason, const QString& item) {
    const QString line = QStringLiteral("Left out an item handed over for upload (%1): %2");
    logger().notice(line.arg(QStringLiteral("<private>"), reason));
    logger().debug(line.arg(item, reason));
}

QString answerText(UploadConfirmation answer) {
    switch (answer) {
        case UploadConfirmation::upload:
            return QStringLiteral("upload");
        case UploadConfirmation::cancel:
            return QStringLiteral("canceled");
        case UploadConfirmation::closed:
            return QStringLiteral("closed without an answer");
        case UploadConfirmation::timedOut:
            return QStringLiteral("no answer in time");
    }
    return {};
}

}  // namespace

DropToUpload::Dependencies DropToUpload::Dependencies::standard(AppDelegate& delegate) {
    return {
        [](const QUrl& url) { return tarvo::canOpenURL(url); },
        [](const TApp& app, const QString& path, const QString& fileName) { return app.openUpload(path, fileName); },
        [&delegate](const std::vector<FileToUpload>& files) {
            StatusMenuController* statusMenu = delegate.statusMenuController();
            if (statusMenu == nullptr) return false;
            statusMenu->showUploadSelection(files);
            return true;
        },
        [&delegate](const std::vector<FileToUpload>& files, std::function<void(UploadConfirmation)> answered) {
            StatusMenuController* statusMenu = delegate.statusMenuController();
            if (statusMenu == nullptr) return false;
            statusMenu->showUploadConfirmation(files, std::move(answered));
            return true;
        },
        [&delegate](NotUploadedReason reason, const std::vector<FileToUpload>& files) {
            if (StatusMenuController* statusMenu = delegate.statusMenuController()) {
                statusMenu->showNotUploaded(reason, files);
            }
        },
    };
}

DropToUpload::DropToUpload(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

std::vector<FileToUpload> DropToUpload::filesToUpload(const QList<QUrl>& urls) {
    std::vector<FileToUpload> files;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) {
            // Its scheme only: a web link may carry a token.
            logLeftOut(QStringLiteral("not a local file"), url.scheme());
            continue;
        }
        const QString path = url.toLocalFile();
        const plat::MediaFileCheck check = plat::checkMediaFile(path);
        if (!check.kind) {
            logLeftOut(plat::refusalText(check.refusal), path);
            continue;
        }
        // The file that was looked at, and its own name: a link's name could pass off another file.
        files.push_back({check.realPath, QFileInfo(check.realPath).fileName(), check.version});
    }
    return files;
}

std::vector<FileToUpload> DropToUpload::changedFiles(const std::vector<FileToUpload>& files) {
    std::vector<FileToUpload> changed;
    for (const FileToUpload& file : files) {
        const plat::MediaFileCheck check = plat::checkMediaFile(file.path);
        // The status-change time too: bytes written in place with the modification time set back
        // move it, and only the clock sets it.
        const bool same = check.kind && check.realPath == file.path && check.version && check.version == file.version;
        if (!same) changed.push_back(file);
    }
    return changed;
}

bool DropToUpload::uploadDroppedFiles(const QList<QUrl>& urls) { return uploadFiles(filesToUpload(urls)); }

bool DropToUpload::uploadFiles(const std::vector<FileToUpload>& files) {
    if (files.empty()) return false;
    if (dependencies_.canOpenURL(Constants::tarvoURL()) && dependencies_.canOpenURL(Constants::tarvoPloxaURL())) {
        return dependencies_.showUploadSelection(files);
    }
    return uploadWithInstalledApp(files);
}

bool DropToUpload::uploadWithInstalledApp(const std::vector<FileToUpload>& files) {
    bool handedOver = false;
    for (const FileToUpload& file : files) {
        std::optional<Constants::Apps> app;
        if (dependencies_.canOpenURL(Constants::tarvoURL())) {
            app = Constants::Apps::tarvo;
        } else if (dependencies_.canOpenURL(Constants::tarvoPloxaURL())) {
            app = Constants::Apps::tarvoPloxa;
        }
        if (!app) continue;
        // Only a file really handed over counts: a copy that failed its check took nothing.
        if (dependencies_.openUpload(Constants::appInfo(*app), file.path, file.fileName)) handedOver = true;
    }
    return handedOver;
}

bool DropToUpload::isAnyEditionInstalled() const {
    return dependencies_.canOpenURL(Constants::tarvoURL()) || dependencies_.canOpenURL(Constants::tarvoPloxaURL());
}

void DropToUpload::openFiles(const QStringList& fileUrls, const plat::PeerIdentity&) {
    QList<QUrl> urls;
    for (const QString& text : fileUrls) urls.append(QUrl(text, QUrl::StrictMode));
    const std::vector<FileToUpload> files = filesToUpload(urls);
    if (files.empty()) {
        logger().notice(QStringLiteral("No file handed over for upload was taken on"));
        return;
    }
    // Nothing could take them: the user is not asked for nothing, only told.
    if (!isAnyEditionInstalled()) {
        logger().notice(
            QStringLiteral("%1 file(s) handed over for upload left out: no still-capture application is installed")
                .arg(files.size()));
        dependencies_.showNotUploaded(NotUploadedReason::noUploader, files);
        return;
    }
    // Whoever sent them, they go only once the user said so.
    const bool asked = dependencies_.confirmUpload(files, [this, files](UploadConfirmation answer) {
        if (answer != UploadConfirmation::upload) {
            logger().notice(QStringLiteral("%1 file(s) handed over for upload not uploaded: %2")
                                .arg(files.size())
                                .arg(answerText(answer)));
            return;
        }
        // The Upload was said for the files the card named: a file swapped, cut or grown since goes
        // nowhere, and the others do not go without it.
        if (const std::vector<FileToUpload> changed = changedFiles(files); !changed.empty()) {
            logger().notice(QStringLiteral("%1 file(s) handed over for upload not uploaded: %2 changed after the card "
                                           "showed")
                                .arg(files.size())
                                .arg(changed.size()));
            dependencies_.showNotUploaded(NotUploadedReason::filesChanged, changed);
            return;
        }
        if (!uploadFiles(files)) logger().notice(QStringLiteral("No file handed over for upload was taken on"));
    });
    if (!asked) {
        logger().notice(QStringLiteral("%1 file(s) handed over for upload not uploaded: the user cannot be asked")
                            .arg(files.size()));
    }
}

}  // namespace tarvo::menu
