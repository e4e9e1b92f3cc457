#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace plat {

enum class AlertStyle { informational, warning, critical };

// A modal alert: a message, an informative text below it, and buttons in the order
// given. Button indices are 0-based positions in `buttons`.
struct AlertRequest {
    QString messageText{};
    QString informativeText{};
    AlertStyle style = AlertStyle::warning;
    // No buttons shows a single "OK" button, which is then the default button.
    QStringList buttons{};
    // The button Return activates; none means Return activates nothing.
    std::optional<int> defaultButton{};
    // The button Escape and closing the window answer; none means Escape does nothing.
    std::optional<int> escapeButton{};
};

// Shows modal alerts. An interface so that tests can script the answers.
class AlertPresenter {
public:
    // The answer when the alert was closed without choosing a button.
    static constexpr int noButton = -1;
    // The answer as a return code, for callers that compare return codes rather than
    // indices: the first button answers 1000, the second 1001, and so on.
    static constexpr int firstButtonReturnCode = 1000;

    virtual ~AlertPresenter();

    // Blocks until the user answers; returns the chosen button's index or noButton.
    virtual int present(const AlertRequest& request) = 0;

    // firstButtonReturnCode + index for a button; noButton stays noButton.
    static int returnCode(int buttonIndex);
};

}  // namespace plat
