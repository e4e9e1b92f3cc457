#pragma once

#include "menu/shell/DropToUpload.h"
#include "menu/shell/Router.h"

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;

namespace tarvo::menu {

class AlertView;

// How many files a view names; the others are only counted.
inline constexpr int kNamedFilesShown = 3;

// The names of the first kNamedFilesShown files, one a line, each cut in the middle to fit `width`
// pixels of `font`, then "and N more" for the rest. Characters that break, hide or reorder text
// (line breaks, bidirectional overrides, other control and format characters) show as U+FFFD, so
// that a name can pass neither for another name nor for more lines.
QString namedFilesText(const std::vector<FileToUpload>& files, const QFont& font, int width);
// That text in a plain-text label of the cards' text for a column `width` wide; hidden when there
// are no files.
QLabel* namedFilesLabel(const std::vector<FileToUpload>& files, int width);

// The card that asks before files that reached Tarvo Menu without a gesture of the user's (opened
// with it by another program, or named on its command line) are uploaded: how many, the first few
// names, "Cancel" and "Upload". The popover takes the keyboard for it: Escape answers Cancel, and
// Return answers nothing (someone typing elsewhere when it comes up must not upload by accident).
// Closing the card, another popover in its place, or no answer within the time-out upload
// nothing. The answer is given once; the popover closes before it is heard, so that what the
// answer shows next (the choice of edition) is not closed with it.
class UploadConfirmationView : public QWidget {
    Q_OBJECT
public:
    // Without an answer for this long the card goes and nothing is uploaded: time to come back to
    // the screen and read it, short enough that a card nobody saw is not left to be clicked by
    // chance much later.
    static constexpr std::chrono::seconds kAnswerTimeout{60};

    struct Parts {
        Router* router = nullptr;  // closes the popover
        std::vector<FileToUpload> files;
        std::function<void(UploadConfirmation answer)> answered;
        std::chrono::milliseconds timeout = kAnswerTimeout;
    };

    explicit UploadConfirmationView(Parts parts, QWidget* parent = nullptr);

    AlertView* card() const { return card_; }
    QLabel* names() const { return names_; }
    QPushButton* uploadButton() const { return uploadButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The one answer; with `closePopover`, the popover closes first.
    void answer(UploadConfirmation answer, bool closePopover);

    Router* router_;
    std::function<void(UploadConfirmation answer)> answered_;
    QTimer timeout_;
    bool hasAnswered_ = false;
    AlertView* card_ = nullptr;
    QLabel* names_ = nullptr;
    QPushButton* uploadButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

// The card that says files handed to Tarvo Menu were not uploaded: because one changed after the
// user chose Upload (the changed files named), or because no installed application can upload them
// (the files named). It has no button: it goes as the other cards that come up by themselves do.
class NotUploadedView : public QWidget {
    Q_OBJECT
public:
    NotUploadedView(NotUploadedReason reason, const std::vector<FileToUpload>& files, QWidget* parent = nullptr);

    AlertView* card() const { return card_; }
    QLabel* headline() const { return headline_; }
    QLabel* names() const { return names_; }

private:
    AlertView* card_ = nullptr;
    QLabel* headline_ = nullptr;
    QLabel* names_ = nullptr;
};

}  // namespace tarvo::menu
