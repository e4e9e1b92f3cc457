#include "menu/shell/DropToUpload.h"

#include "menu/shell/AppDelegate.h"
#include "menu/shell/StatusMenuController.h"
#include "platform/core/Logger.h"
#include "shared/TarvoAppDestination.h"

#include <QFileInfo>

#include <utility>

namespace tarvo::menu {
namespace {

plat::Logger logger() { return plat::Logger::forCategory(QStringLiteral("DropToUpload")); }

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
    };
}

DropToUpload::DropToUpload(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

std::vector<FileToUpload> DropToUpload::filesToUpload(const QList<QUrl>& urls) {
    std::vector<FileToUpload> files;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        const QFileInfo file(url.toLocalFile());
        // A regular file (a link to one counts as the file): not a folder, a device or a pipe.
        if (!file.isAbsolute() || !file.isFile()) continue;
        files.push_back({file.absoluteFilePath(), file.fileName()});
    }
    return files;
}

bool DropToUpload::uploadDroppedFiles(const QList<QUrl>& urls) {
    const std::vector<FileToUpload> files = filesToUpload(urls);
    if (files.size() < std::size_t(urls.size())) {
        logger().notice(QStringLiteral("Left out %1 of %2 item(s) handed over for upload: only local files upload")
                            .arg(urls.size() - qsizetype(files.size()))
                            .arg(urls.size()));
    }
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

void DropToUpload::openFiles(const QStringList& fileUrls, const plat::PeerIdentity&) {
    QList<QUrl> urls;
    for (const QString& text : fileUrls) urls.append(QUrl(text, QUrl::StrictMode));
    if (!uploadDroppedFiles(urls)) logger().notice(QStringLiteral("No file handed over for upload was taken on"));
}

}  // namespace tarvo::menu
