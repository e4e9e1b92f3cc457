#pragma once

#include "platform/ui/AlertPresenter.h"

#include <QPointer>
#include <QWidget>

namespace plat {

// Alerts as QMessageBox dialogs, run modally with exec(). Must be called on the main
// thread.
//
// Differences from a stock QMessageBox, so that an alert answers only as asked:
// - Buttons keep the request's order on every desktop (no reordering by role).
// - Return activates the requested default button whichever button has focus; with
//   no default, Return does nothing. Space activates the focused button.
// - Escape activates the requested escape button and nothing else (a stock box
//   treats a lone button as the escape button).
// - Closing the window answers the escape button, or noButton when there is none.
// - Texts are shown as plain text: they may carry window titles or file names.
class QtAlertPresenter final : public AlertPresenter {
public:
    // Alerts are modal for `parent`'s window, or for the whole application without one.
    explicit QtAlertPresenter(QWidget* parent = nullptr);

    int present(const AlertRequest& request) override;

private:
    QPointer<QWidget> parent_;
};

}  // namespace plat
