#pragma once

#include "menu/apps/TApp.h"
#include "menu/shell/InboundHandlers.h"
#include "platform/core/FileAccess.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

namespace tarvo::menu {

class AppDelegate;

// A file handed to Tarvo Menu for upload: its path and its name, and the version of it that was
// looked at (none for a file named without being looked at).
struct FileToUpload {
    QString path;
    QString fileName;
    std::optional<plat::FileVersion> version = {};

    friend bool operator==(const FileToUpload&, const FileToUpload&) = default;
};

// How the user answered the card that asks before files that reached Tarvo Menu without a gesture
// of theirs are uploaded.
enum class UploadConfirmation {
    upload,    // the Upload button
    cancel,    // the Cancel button, or Escape
    closed,    // the card went without an answer (closed, or replaced by another popover)
    timedOut,  // nobody answered in time
};

// Why files handed to Tarvo Menu were not uploaded, as a card tells the user.
enum class NotUploadedReason {
    filesChanged,  // a file is no longer the one the user said Upload for
    noUploader,    // no still-capture application is installed to upload it
};

// Files handed to Tarvo Menu (dropped on its popover, or opened with it through its command line
// or the application service) go to the still-capture application for upload, one "upload" URL
// each. With both editions installed the user picks one in the popover; otherwise the installed
// edition takes them. Only pictures and movies are taken, told by their content
// (plat::checkMediaFile): a web link dragged from a browser, a folder, a device, a pipe, a system
// file, a file that is not there or anything else is left out with a log line. A drop is the
// user's own gesture and goes at once; opened files come from whichever process asked, so they go
// only once the user chose Upload in a card that names them, and only when each is still the file
// the card named (looked at again at the click: any change, such as a link or another file put in
// its place, or the file cut or grown, sends none and says so in a card). Opened files that no
// installed application could upload are named in a card too. The video recorder never receives
// files. Main thread only.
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
        // Asks the user whether the files are uploaded at all, and hands the answer to `answered`
        // (once, later); false when it cannot be asked.
        std::function<bool(const std::vector<FileToUpload>& files,
                           std::function<void(UploadConfirmation answer)> answered)>
            confirmUpload;
        // Tells the user that the files were not uploaded, and why.
        std::function<void(NotUploadedReason reason, const std::vector<FileToUpload>& files)> showNotUploaded;

        // tarvo::canOpenURL, TApp::openUpload and the delegate's status item. The delegate's
        // handler outlives its status item, and so the cards' answers.
        static Dependencies standard(AppDelegate& delegate);
    };

    explicit DropToUpload(Dependencies dependencies);

    // The pictures and movies among the URLs, in order, each by where it really lies (links
    // resolved) and its name there, with the version looked at. Each item left out is logged with
    // the reason, its path only at the debug level.
    static std::vector<FileToUpload> filesToUpload(const QList<QUrl>& urls);
    // The files that are no longer what was looked at: another file or a link in their place, or
    // not there; another size, modification or status-change time; no longer a picture or a movie
    // by its content. Only the access time may differ (the file was read).
    static std::vector<FileToUpload> changedFiles(const std::vector<FileToUpload>& files);

    // A drop: whether the files were taken on (handed over, or put before the user to choose an
    // edition).
    bool uploadDroppedFiles(const QList<QUrl>& urls);
    // Files that may upload: to the edition the user picks when both are installed, else to the
    // installed one. Whether they were taken on.
    bool uploadFiles(const std::vector<FileToUpload>& files);
    // Hands each file to the personal edition when it is installed, else to the team edition
    // (looked up again for each file); answers whether at least one was handed over.
    bool uploadWithInstalledApp(const std::vector<FileToUpload>& files);

    // OpenedFilesHandler: the pictures and movies among them, after the user chose Upload.
    void openFiles(const QStringList& fileUrls, const plat::PeerIdentity& sender) override;

private:
    bool isAnyEditionInstalled() const;

    Dependencies dependencies_;
};

}  // namespace tarvo::menu
