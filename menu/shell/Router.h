#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace tarvo::menu {

class ModifierKeyMonitor;

// What a popover shows: its root view, made when the popover is, with the popover's own
// Option-key monitor (the views' environment).
struct RootView {
    // The screens of the popover, by who shows them.
    enum class Kind {
        mainMenu,            // the status item's click, the settings screen's back button
        settings,            // the menu's gear, the shortcut recording screen's return
        registerHotKey,      // a row of the settings screen's shortcut list
        uploadSelection,     // files handed to Tarvo Menu for upload
        uploadConfirmation,  // files opened with Tarvo Menu, before anything is uploaded
        uploadCompleted,     // an "uploaded" report (a card that opens by itself)
        error,               // an "upload-failed" report (a card that opens by itself)
        signUpReminder,      // the sign-up reminder (a card that opens by itself)
        notUploaded,         // files handed over that were not uploaded (a card that opens by itself)
    };

    Kind kind = Kind::mainMenu;
    // Makes the view; the popover takes it. Only the main menu's monitor polls.
    std::function<QWidget*(ModifierKeyMonitor& monitor)> make;
};

// How the popover's views change what the popover shows: a view builds the next root view itself
// and hands it over, or closes its popover.
class Router {
public:
    virtual ~Router() = default;
    // Closes the popover now held and shows the view in a new one under the status item.
    virtual void showInPopover(const RootView& view) = 0;
    virtual void closePopover() = 0;
};

// How a view that changed its height has its popover fit it again.
class ContainerPanel {
public:
    virtual ~ContainerPanel() = default;
    // Fits the popover to its view once the event loop comes back, after the view's own change.
    virtual void resizePopoverAsync() = 0;
};

// An upload failure as the error card shows it: the capture application's reason (shown) and its
// code (kept, never shown); for a video, the folder its recording stays in, which the card offers
// to open (failed videos are not kept for a retry), and the names of the files kept there.
struct TrError {
    QString message;
    qint64 code = 0;
    QString recordingFolder{};  // empty: nothing to offer
    QStringList keptFiles{};    // empty: not told
};

}  // namespace tarvo::menu
