/*
 * Builds two cards about files handed over for upload: one asks whether to go on, the other
 * reports that nothing was sent. Both list the files through namedFilesLabel(), which cleans and
 * shortens each name. On the asking card the buttons, Escape, the time-out and the hiding of the
 * view all lead to answer(), which lets only the first of them through. The order of steps in
 * there matters, since closing the popover can hide the view and so call answer() again from
 * inside itself.
 */
#include "menu/ui/UploadConfirmationView.h"

#include "menu/ui/AlertCards.h"
#include "menu/ui/AlertView.h"
#include "platform/core/Localization.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace tarvo::menu {
namespace {

// Points between the card's lines of text, and above its buttons.
constexpr int kLineSpacing = 6;
constexpr int kButtonsSpacing = 14;
// A button's label is padded this much on every edge, in points (as the sign-up card's).
constexpr int kButtonLabelPadding = 8;

// The name with every character that could break, hide or reorder the text shown in its place.
QString visibleName(const QString& name) {
    QString shown = name;
    for (QChar& character : shown) {
        // Each character is swapped for exactly one other, so the length stays the same. A line
        // feed between two words becomes U+FFFD and the name stays on one line; ordinary spaces
        // are in another category and are kept.
        switch (character.category()) {
            case QChar::Other_Control:
            case QChar::Other_Format:
            case QChar::Separator_Line:
            case QChar::Separator_Paragraph:
                character = QChar(QChar::ReplacementCharacter);
                break;
            default:
                break;
        }
    }
    return shown;
}

QPushButton* cardButton(const QString& text, const QString& objectName) {
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    // No focus: Space on a focused button would answer for someone typing elsewhere.
    button->setFocusPolicy(Qt::NoFocus);
    // In a dialog, an auto-default button could be pressed by Return.
    button->setAutoDefault(false);
    // Measured after the text is set, since the hint depends on it. The padding counts on both
    // sides, so 16 is added to the width and to the height.
    button->setMinimumSize(button->sizeHint() + QSize(2 * kButtonLabelPadding, 2 * kButtonLabelPadding));
    return button;
}

}  // namespace

QString namedFilesText(const std::vector<FileToUpload>& files, const QFont& font, int width) {
    const QFontMetrics metrics(font);
    QStringList lines;
    for (std::size_t index = 0; index < files.size() && index < std::size_t(kNamedFilesShown); ++index) {
        // Cleaned first and measured after, so that the width is that of the characters really
        // shown. Cutting in the middle keeps the start of the name and its extension.
        lines << metrics.elidedText(visibleName(files[index].fileName), Qt::ElideMiddle, width);
    }
    // Five files give three names and a line that counts 2 more; exactly three files give no such
    // line.
    if (files.size() > std::size_t(kNamedFilesShown)) {
        lines << plat::L(QStringLiteral("upload-files-and-more")).arg(files.size() - std::size_t(kNamedFilesShown));
    }
    return lines.join(QLatin1Char('\n'));
}

QLabel* namedFilesLabel(const std::vector<FileToUpload>& files, int width) {
    QLabel* label = cardTextLabel(QString());
    label->setObjectName(QStringLiteral("fileNames"));
    // Each name is cut to the width already: a line never wraps.
    label->setWordWrap(false);
    QFont font = label->font();
    font.setWeight(QFont::Medium);
    label->setFont(font);
    // Measured with the font just set on the label: names cut for another weight could come out
    // wider than the column.
    label->setText(namedFilesText(files, font, width));
    label->setVisible(!files.empty());
    return label;
}

UploadConfirmationView::UploadConfirmationView(Parts parts, QWidget* parent)
    : QWidget(parent), router_(parts.router), answered_(std::move(parts.answered)) {
    // The keyboard comes here (for Escape), never to a button.
    setFocusPolicy(Qt::StrongFocus);

    // The text for one file takes no number; every other count goes into the plural text.
    const bool one = parts.files.size() == 1;
    QLabel* headline = cardTextLabel(one ? plat::L(QStringLiteral("upload-opened-file"))
                                         : plat::L(QStringLiteral("upload-opened-files")).arg(parts.files.size()));
    headline->setObjectName(QStringLiteral("headline"));

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kLineSpacing);
    column->addWidget(cardTextLabel(plat::L(QStringLiteral("upload-opened-files-explanation"))));
    names_ = namedFilesLabel(parts.files, kAlertCardWidth - 2 * AlertView::kPadding);
    column->addWidget(names_);
    // The column's own spacing of 6 is added between the names and the buttons anyway, so 8 more
    // make the 14 wanted.
    column->addSpacing(kButtonsSpacing - kLineSpacing);
    // Two buttons of one width across the card, the one that uploads nothing first.
    auto* buttons = new QHBoxLayout;
    cancelButton_ = cardButton(plat::L(QStringLiteral("cancel")), QStringLiteral("cancel"));
    uploadButton_ = cardButton(plat::L(QStringLiteral("upload")), QStringLiteral("upload"));
    buttons->addWidget(cancelButton_, 1);
    buttons->addWidget(uploadButton_, 1);
    column->addLayout(buttons);
    connect(cancelButton_, &QPushButton::clicked, this, [this] { answer(UploadConfirmation::cancel, true); });
    connect(uploadButton_, &QPushButton::clicked, this, [this] { answer(UploadConfirmation::upload, true); });

    card_ = new AlertView(false, headline, content);
    centreCard(*this, card_);

    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this, [this] { answer(UploadConfirmation::timedOut, true); });
    // The wait counts from construction, not from when the card is first shown.
    timeout_.start(parts.timeout);
}

void UploadConfirmationView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Escape reaches keyPressEvent() only while the view has the focus.
    setFocus(Qt::OtherFocusReason);
}

// The popover isn't asked to close from here, as the view is already going. When the hiding comes
// from answer() closing the popover, the answer has been given and this one is ignored.
void UploadConfirmationView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimised by the window manager (a popover without a tray is a window): it has not closed.
    if (!event->spontaneous()) answer(UploadConfirmation::closed, false);
}

void UploadConfirmationView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        answer(UploadConfirmation::cancel, true);
        return;
    }
    // Other keys, Return among them, get the default handling and give no answer.
    QWidget::keyPressEvent(event);
}

void UploadConfirmationView::answer(UploadConfirmation answer, bool closePopover) {
    if (hasAnswered_) return;
    // Set before the popover closes: the hide event that may follow would otherwise report
    // `closed` ahead of the real answer.
    hasAnswered_ = true;
    timeout_.stop();
    // Moved into a local because closing the popover may destroy this view. After that call only
    // locals are used, so keep member access above it.
    const auto answered = std::move(answered_);
    if (closePopover && router_ != nullptr) router_->closePopover();
    if (answered) answered(answer);
}

NotUploadedView::NotUploadedView(NotUploadedReason reason, const std::vector<FileToUpload>& files, QWidget* parent)
    : QWidget(parent) {
    // Any reason other than filesChanged gets the wording about no uploader.
    const bool changed = reason == NotUploadedReason::filesChanged;
    QString headline;
    if (files.size() == 1) {
        headline = changed ? plat::L(QStringLiteral("upload-file-changed"))
                           : plat::L(QStringLiteral("upload-file-no-uploader"));
    } else {
        // The count is filled in for both plural headlines; the single-file ones above have no
        // place for it.
        headline = (changed ? plat::L(QStringLiteral("upload-files-changed"))
                            : plat::L(QStringLiteral("upload-files-no-uploader")))
                       .arg(files.size());
    }
    headline_ = cardTextLabel(headline);
    headline_->setObjectName(QStringLiteral("headline"));

    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kLineSpacing);
    QLabel* explanation = cardTextLabel(changed ? plat::L(QStringLiteral("upload-changed-explanation"))
                                                : plat::L(QStringLiteral("upload-no-uploader-explanation")));
    explanation->setObjectName(QStringLiteral("explanation"));
    column->addWidget(explanation);
    // The same width as on the asking card, so a name is cut alike on both.
    names_ = namedFilesLabel(files, kAlertCardWidth - 2 * AlertView::kPadding);
    column->addWidget(names_);

    card_ = new AlertView(false, headline_, content);
    centreCard(*this, card_);
}

}  // namespace tarvo::menu
