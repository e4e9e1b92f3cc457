#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace plat::ui {

// Tells the user that the desktop could not open a web link (no browser took it): a small card
// with the link, which can be selected, a Copy button that puts it on the clipboard, and a Close
// button. One card at a time: a link that fails while one is shown takes its place.
class UnopenedLinkCard : public QWidget {
public:
    // Shows the card for `url`, from any thread (it is made on the main thread).
    static void showLink(const QUrl& url);
    // The card on screen, if any.
    static UnopenedLinkCard* current();
    // A program that ends through plat::terminate() while the card shows stays, holding only the
    // card, until the user closes it or kStayLimit passes: installs one shutdown hook, once.
    // A browser still being watched (plat::DetachedProgram) is waited for first, since it may yet
    // ask for the card. `beforeStaying` gives up what the program must not hold meanwhile (its bus
    // name, so that a new request starts a new copy).
    static void stayWhileShownAtExit(std::function<void()> beforeStaying);
    // Long enough to copy the link and paste it, short enough that a forgotten card does not keep
    // the program for the rest of the session.
    static constexpr std::chrono::minutes kStayLimit{10};

    QUrl link() const { return link_; }
    QPushButton* copyButton() const { return copy_; }

private:
    UnopenedLinkCard();
    void setLink(const QUrl& url);

    static QPointer<UnopenedLinkCard>& shown();

    QUrl link_;
    QLabel* message_ = nullptr;
    QLineEdit* text_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* close_ = nullptr;
};

}  // namespace plat::ui
