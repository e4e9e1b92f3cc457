/*
 * Lays out plain labels and a Quit button for the popover and hands them out through factories.
 * PendingPopoverViews answers a request with a RootView that holds a kind and a function, and no
 * widget exists until that function is called. The modifier monitor passed to it is ignored here.
 * The widgets are filled in by their constructors and are not updated afterwards. The quit
 * callback travels from PendingPopoverViews through the main menu's factory into the button's
 * click handler.
 */
#include "menu/ui/PendingMenuView.h"

#include "platform/core/Localization.h"
#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace tarvo::menu {
namespace {

// Sizes in points, as the menu's rows have them: 13-point text, 15-point titles, 16 points around.
constexpr int kMargin = 16;
constexpr int kTitlePixelSize = 15;
constexpr int kTextPixelSize = 13;

// Plain text format is set because a message may contain markup: "<b>" then appears as typed
// instead of being interpreted. The font starts as the label's own, so only size and weight differ
// from it.
QLabel* label(const QString& text, int pixelSize, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

}  // namespace

PendingMenuView::PendingMenuView(std::function<void()> quit, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin / 2);
    layout->setSpacing(4);
    layout->addWidget(label(build::text(build::kMenuBundleName), kTitlePixelSize, QFont::DemiBold, this));
    QLabel* version = label(build::text(build::kVersion), kTextPixelSize, QFont::Normal, this);
    version->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(version);

    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Plain);
    rule->setForegroundRole(QPalette::Mid);
    layout->addSpacing(kMargin / 2);
    layout->addWidget(rule);

    auto* quitRow = new QPushButton(plat::L(QStringLiteral("quit-tarvo-menu")), this);
    quitRow->setObjectName(QStringLiteral("quit"));
    quitRow->setFlat(true);
    quitRow->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 4px 0px; }"));
    QFont font = quitRow->font();
    font.setPixelSize(kTextPixelSize);
    quitRow->setFont(font);
    // The handler owns the callback. Calling an empty std::function throws, so without a callback
    // the click does nothing.
    connect(quitRow, &QPushButton::clicked, this, [quit = std::move(quit)] {
        if (quit) quit();
    });
    layout->addWidget(quitRow);
}

PendingCardView::PendingCardView(const QString& headline, const QString& body, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(6);
    layout->addWidget(label(headline, kTitlePixelSize, QFont::DemiBold, this));
    // An empty body adds no label at all, which leaves the headline without an extra gap of 6
    // below it.
    if (!body.isEmpty()) {
        QLabel* text = label(body, kTextPixelSize, QFont::Normal, this);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(text);
    }
}

// The factory holds its own copy of the callback, so it can run after this object has gone. The
// new widget has no parent, and the factory's caller must take it over.
RootView PendingPopoverViews::mainMenu(Router&, ContainerPanel&) {
    return {RootView::Kind::mainMenu, [quit = quit_](ModifierKeyMonitor&) { return new PendingMenuView(quit); }};
}

// The address is turned into text now and captured by value, because the reference may not outlive
// this call.
RootView PendingPopoverViews::uploadCompleted(const QUrl& url, const TApp&, std::function<void()>) {
    const QString link = url.toString();
    return {RootView::Kind::uploadCompleted, [link](ModifierKeyMonitor&) {
                return new PendingCardView(plat::L(QStringLiteral("upload-completed")), link);
            }};
}

// Only the message is copied into the factory; the error itself need not live until the card is
// made.
RootView PendingPopoverViews::error(const TrError& error, const TApp&) {
    const QString message = error.message;
    return {RootView::Kind::error, [message](ModifierKeyMonitor&) {
                return new PendingCardView(plat::L(QStringLiteral("error-has-occured")), message);
            }};
}

RootView PendingPopoverViews::signUpReminder() {
    return {RootView::Kind::signUpReminder, [](ModifierKeyMonitor&) {
                return new PendingCardView(plat::L(QStringLiteral("finish-setting-up")),
                                           plat::L(QStringLiteral("please-sign-up")));
            }};
}

}  // namespace tarvo::menu
