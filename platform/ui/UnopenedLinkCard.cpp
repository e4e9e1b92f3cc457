#include "platform/ui/UnopenedLinkCard.h"

#include "platform/core/DetachedProgram.h"
#include "platform/core/Localization.h"
#include "platform/core/MainThread.h"
#include "platform/core/Termination.h"
#include "platform/ui/Pasteboard.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <mutex>

namespace plat::ui {
namespace {

// Wide enough for a service link with its token on one line; longer ones scroll in the field.
constexpr int kCardWidth = 460;

}  // namespace

QPointer<UnopenedLinkCard>& UnopenedLinkCard::shown() {
    static QPointer<UnopenedLinkCard> card;
    return card;
}

UnopenedLinkCard* UnopenedLinkCard::current() { return shown().data(); }

void UnopenedLinkCard::showLink(const QUrl& url) {
    runOnMain([url] {
        QPointer<UnopenedLinkCard>& card = shown();
        if (!card) {
            card = new UnopenedLinkCard();
        }
        card->setLink(url);
        card->QWidget::show();
        card->raise();
        card->activateWindow();
    });
}

void UnopenedLinkCard::stayWhileShownAtExit(std::function<void()> beforeStaying) {
    static std::once_flag installed;
    std::call_once(installed, [&beforeStaying] {
        addShutdownHook([beforeStaying = std::move(beforeStaying)] {
            // Hooks run on the main thread unless it is stuck; then no card can be answered.
            if (!isMainThread()) {
                return;
            }
            // A browser started just before the end may still fail: its watch is waited for
            // (seconds at the most), and a card it asks for is made before the card is looked for.
            bool gaveUp = false;
            if (DetachedProgram::pendingWatches() > 0) {
                if (beforeStaying) {
                    beforeStaying();
                }
                gaveUp = true;
                DetachedProgram::waitForWatches();
                QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
            }
            if (!shown() || !shown()->isVisible()) {
                return;
            }
            if (beforeStaying && !gaveUp) {
                beforeStaying();
            }
            QEventLoop loop;
            QObject::connect(shown().data(), &QObject::destroyed, &loop, &QEventLoop::quit);
            QTimer::singleShot(kStayLimit, &loop, &QEventLoop::quit);
            loop.exec();
        });
    });
}

// An ordinary dialog, raised when shown: kept on top it would cover an alert that takes the
// program's input, and the user could answer neither.
UnopenedLinkCard::UnopenedLinkCard() : QWidget(nullptr, Qt::Dialog) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(localized(QStringLiteral("Link not opened")));
    setFixedWidth(kCardWidth);

    message_ = new QLabel(
        localized(QStringLiteral("No browser could open this link. Copy it and open it where you like:")), this);
    message_->setWordWrap(true);
    text_ = new QLineEdit(this);
    text_->setReadOnly(true);
    copy_ = new QPushButton(localized(QStringLiteral("Copy")), this);
    close_ = new QPushButton(localized(QStringLiteral("Close")), this);
    copy_->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close_);
    buttons->addWidget(copy_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(message_);
    layout->addWidget(text_);
    layout->addLayout(buttons);

    connect(copy_, &QPushButton::clicked, this, [this] {
        if (Pasteboard::setLink(link_)) {
            copy_->setText(localized(QStringLiteral("Copied")));
        }
    });
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
}

void UnopenedLinkCard::setLink(const QUrl& url) {
    link_ = url;
    text_->setText(url.toString(QUrl::FullyEncoded));
    text_->setCursorPosition(0);
    copy_->setText(localized(QStringLiteral("Copy")));
    adjustSize();
    setFixedSize(size());  // nothing in it grows: a window manager offers no resizing
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

}  // namespace plat::ui
