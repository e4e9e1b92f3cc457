#pragma once

#include "menu/apps/TApp.h"
#include "menu/shell/Router.h"

#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace tarvo::menu {

class AlertView;
class Analytics;

// The popover's cards are this wide (points), centred in the popover.
inline constexpr int kAlertCardWidth = 300;

// The card of a failed upload: the failing edition's icon, "error-has-occured" and the reason
// the capture application gave, verbatim as plain text and wrapped onto as many lines as it
// needs. The error's code is never shown; an empty reason shows no text at all. A failed video
// also says where its recording was kept, with a button that shows that folder.
class ErrorAlertView : public QWidget {
    Q_OBJECT
public:
    // Shows a folder in the file manager (plat::WorkspaceOpener::openFolder in the program).
    using FolderOpener = std::function<bool(const QString& folder)>;

    ErrorAlertView(const TrError& error, const TApp& app, FolderOpener openFolder = {}, QWidget* parent = nullptr);

    AlertView* card() const { return card_; }
    QLabel* message() const { return message_; }
    // Only for a failed video: where its recording stays, and the button that shows it.
    QLabel* keptRecording() const { return kept_; }
    QPushButton* showFolderButton() const { return showFolder_; }

private:
    AlertView* card_;
    QLabel* message_;
    QLabel* kept_ = nullptr;
    QPushButton* showFolder_ = nullptr;
};

// The card that asks a user who has not signed up to finish setting up, with a button that opens
// the service's sign-up page. The card stays open after the button.
class SignUpReminderView : public QWidget {
    Q_OBJECT
public:
    struct Services {
        std::function<bool(const QUrl& url)> openURL;
        Analytics* analytics = nullptr;
    };

    explicit SignUpReminderView(Services services, QWidget* parent = nullptr);

    // The button's action: the sign-up page, then the event "remind_signup_click".
    void signUp();

    AlertView* card() const { return card_; }
    QPushButton* signUpButton() const { return button_; }

private:
    Services services_;
    AlertView* card_;
    QPushButton* button_;
};

// Puts a card of kAlertCardWidth into a widget of the popover's width, centred.
void centreCard(QWidget& holder, QWidget* card);

}  // namespace tarvo::menu
