/*
 * Builds two cards for the popover, one for a failed upload and one that asks for a sign-up. Each
 * view assembles its text and button, hands them to an AlertView as headline and content, and has
 * centreCard place that in its own width. What the buttons do comes in from outside as functions,
 * and a button whose function is missing opens nothing.
 */
#include "menu/ui/AlertCards.h"

#include "menu/shell/Analytics.h"
#include "menu/shell/AnalyticsEvents.h"
#include "menu/shell/ServicePages.h"
#include "menu/ui/AlertView.h"
#include "platform/core/Localization.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace tarvo::menu {
namespace {

// The label of a card's button is padded this much on every edge, in points.
constexpr int kButtonLabelPadding = 8;

// A folder as the user reads it: under the home folder it starts with "~".
QString homeRelative(const QString& folder) {
    const QString home = QDir::homePath();
    if (folder == home) return QStringLiteral("~");
    // The slash keeps a sibling folder from matching: with the home /home/u, /home/u/Videos
    // becomes ~/Videos, but /home/user2 stays as it is.
    if (folder.startsWith(home + QLatin1Char('/'))) return QStringLiteral("~") + folder.mid(home.size());
    return folder;
}

}  // namespace

// The holder must not have a layout yet, since this installs one. The equal stretches share the
// spare width: in a holder 400 wide, a card of 300 gets 50 on each side.
void centreCard(QWidget& holder, QWidget* card) {
    card->setFixedWidth(kAlertCardWidth);
    auto* layout = new QHBoxLayout(&holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    layout->addWidget(card);
    layout->addStretch();
}

ErrorAlertView::ErrorAlertView(const TrError& error, const TApp& app, FolderOpener openFolder, QWidget* parent)
    : QWidget(parent), message_(cardTextLabel(error.message)) {
    message_->setObjectName(QStringLiteral("errorMessage"));
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Nothing to say: no empty line under the headline.
    message_->setVisible(!error.message.isEmpty());
    QWidget* content = message_;
    // The folder alone decides whether this is shown as a failed video. Without it kept_ and
    // showFolder_ stay nullptr, so callers of their getters must check.
    if (!error.recordingFolder.isEmpty()) {
        content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(message_);
        // Both values go into one arg() call, so a "%1" or "%2" inside a folder or file name is
        // not taken for a placeholder.
        kept_ = cardTextLabel(
            error.keptFiles.isEmpty()
                ? plat::L(QStringLiteral("recording-kept-in")).arg(homeRelative(error.recordingFolder))
                : plat::L(QStringLiteral("recording-kept-as"))
                      .arg(homeRelative(error.recordingFolder), error.keptFiles.join(QStringLiteral(", "))));
        kept_->setObjectName(QStringLiteral("keptRecording"));
        kept_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(kept_);
        showFolder_ = new QPushButton(plat::L(QStringLiteral("show-recording-folder")));
        showFolder_->setObjectName(QStringLiteral("showRecordingFolder"));
        showFolder_->setFocusPolicy(Qt::NoFocus);
        // The padding counts on both edges, so a size hint of 90 x 24 gives a minimum of 106 x 40.
        showFolder_->setMinimumSize(showFolder_->sizeHint() + QSize(2 * kButtonLabelPadding, 2 * kButtonLabelPadding));
        connect(showFolder_, &QPushButton::clicked, this,
                [openFolder = std::move(openFolder), folder = error.recordingFolder] {
                    if (openFolder) openFolder(folder);
                });
        column->addWidget(showFolder_, 0, Qt::AlignLeft);
    }
    card_ = new AlertView(app.isPloxa, cardTextLabel(plat::L(QStringLiteral("error-has-occured"))), content);
    centreCard(*this, card_);
}

SignUpReminderView::SignUpReminderView(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(cardTextLabel(plat::L(QStringLiteral("please-sign-up"))));
    button_ = new QPushButton(plat::L(QStringLiteral("sign-up-for-free")));
    button_->setObjectName(QStringLiteral("signUp"));
    button_->setDefault(true);
    button_->setFocusPolicy(Qt::NoFocus);
    button_->setMinimumSize(button_->sizeHint() + QSize(2 * kButtonLabelPadding, 2 * kButtonLabelPadding));
    connect(button_, &QPushButton::clicked, this, &SignUpReminderView::signUp);
    column->addWidget(button_, 0, Qt::AlignLeft);
    // No upload stands behind this card, so it takes the icon without the Ploxa edition.
    card_ = new AlertView(false, cardTextLabel(plat::L(QStringLiteral("finish-setting-up"))), content);
    centreCard(*this, card_);
}

// Either service may be missing without stopping the other, and the event is logged whatever
// openURL returns.
void SignUpReminderView::signUp() {
    if (services_.openURL) services_.openURL(Constants::signUpURL());
    if (services_.analytics != nullptr) services_.analytics->logEvent(QString(analytics_event::remindSignupClick));
}

}  // namespace tarvo::menu
