#pragma once

#include "menu/shell/InboundHandlers.h"
#include "menu/shell/SiblingApps.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

namespace tarvo::menu {

class AppDelegate;

// A file handed to Tarvo Menu for upload: its path and its name.
struct FileToUpload {
    QString path;
    QString fileName;

    friend bool operator==(const FileToUpload&, const FileToUpload&) = default;
};

// Files handed to Tarvo Menu (dropped on its popover, or opened with it through its desktop entry
// or its command line) go to the still-capture application for upload, one "upload" URL each.
// With both editions installed the user picks one in the popover; otherwise the installed edition
// takes them. Only local regular files are taken: a web link dragged from a browser, a folder or a
// file that is not there is left out. The video recorder never receives files. Main thread only.
class DropToUpload final : public OpenedFilesHandler {
public:
    struct Dependencies {
        // Whether a still-capture application of this scheme is installed.
        std::function<bool(const QUrl& url)> canOpenURL;
        // Hands one file to the application; answers whether its URL was handed over.
        std::function<bool(const TApp& app, const QString& path, const QString& fileName)> openUpload;
        // Asks the user which edition uploads the files; false when it cannot be asked (there is
        // no status item yet).
        std::function<bool(const std::vector<FileToUpload>& files)> showUploadSelection;

        // tarvo::canOpenURL, TApp::openUpload and the delegate's status item.
        static Dependencies standard(AppDelegate& delegate);
    };

    explicit DropToUpload(Dependencies dependencies);

    // The files among the URLs that can be uploaded, in order.
    static std::vector<FileToUpload> filesToUpload(const QList<QUrl>& urls);

    // Whether the files were taken on: handed over, or put before the user to choose an edition.
    bool uploadDroppedFiles(const QList<QUrl>& urls);
    // Hands each file to the personal edition when it is installed, else to the team edition
    // (looked up again for each file); answers whether at least one was handed over.
    bool uploadWithInstalledApp(const std::vector<FileToUpload>& files);

    // OpenedFilesHandler
    void openFiles(const QStringList& fileUrls, const plat::PeerIdentity& sender) override;

private:
    Dependencies dependencies_;
};

}  // namespace tarvo::menu
