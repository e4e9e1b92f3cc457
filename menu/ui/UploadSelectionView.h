#pragma once

#include "menu/apps/TApp.h"
#include "menu/shell/DropToUpload.h"
#include "menu/shell/Router.h"

#include <QWidget>

#include <functional>
#include <vector>

namespace tarvo::menu {

class PlainButton;

// Asks which edition of the still-capture application uploads the files handed to Tarvo Menu,
// naming the first few of them: one button for the personal edition, one for the team edition
// (with the team badge). The chosen edition gets one "upload" request per file, in order, then the
// popover closes; but when a file that was looked at (one with a version) has changed since
// (DropToUpload::changedFiles), none goes and the card that says so shows in its place.
class UploadSelectionView : public QWidget {
    Q_OBJECT
public:
    using UploadOpener = std::function<bool(const TApp& app, const QString& path, const QString& fileName)>;

    UploadSelectionView(Router& router, std::vector<FileToUpload> files, UploadOpener openUpload,
                        QWidget* parent = nullptr);

    // A button's action: every file to the edition, then the popover closes.
    void upload(const TApp& app);

    PlainButton* personalButton() const { return personalButton_; }
    PlainButton* teamButton() const { return teamButton_; }

private:
    PlainButton* appButton(const TApp& app, const QString& nameKey);

    Router& router_;
    std::vector<FileToUpload> files_;
    UploadOpener openUpload_;
    PlainButton* personalButton_;
    PlainButton* teamButton_;
};

}  // namespace tarvo::menu
