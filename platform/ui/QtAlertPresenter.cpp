#include "platform/ui/QtAlertPresenter.h"

#include "platform/core/Localization.h"
#include "platform/core/Logger.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QThread>

#include <algorithm>
#include <vector>

namespace plat {
namespace {

// QMessageBox picks an escape button by itself (a lone button, a "Cancel" button) and
// refuses to close without one; an alert has exactly the escape button requested.
class AlertBox final : public QMessageBox {
public:
    explicit AlertBox(QWidget* parent) : QMessageBox(parent) {}

    void setRequestedEscapeButton(QAbstractButton* button) {
        requestedEscape_ = button;
        if (button) {
            setEscapeButton(button);
        }
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Cancel)) {
            if (requestedEscape_) {
                requestedEscape_->click();
            }
            return;
        }
        QMessageBox::keyPressEvent(event);
    }

    void closeEvent(QCloseEvent* event) override {
        if (requestedEscape_) {
            QMessageBox::closeEvent(event);
            return;
        }
        // Closes the box with no button clicked.
        QDialog::closeEvent(event);
    }

private:
    QPointer<QAbstractButton> requestedEscape_;
};

QMessageBox::Icon iconFor(AlertStyle style) {
    switch (style) {
        case AlertStyle::informational:
            return QMessageBox::Information;
        case AlertStyle::warning:
            return QMessageBox::Warning;
        case AlertStyle::critical:
            return QMessageBox::Critical;
    }
    return QMessageBox::Warning;
}

// Button titles are literal: '&' would otherwise mark a mnemonic and vanish.
QString literalButtonTitle(const QString& title) {
    return QString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QPushButton* buttonAt(const std::vector<QPushButton*>& buttons, std::optional<int> index, const char* purpose) {
    if (!index) {
        return nullptr;
    }
    if (*index < 0 || *index >= static_cast<int>(buttons.size())) {
        Logger::forCategory(QStringLiteral("QtAlertPresenter"))
            .error(QStringLiteral("Alert %1 button %2 does not exist; the alert has %3 buttons")
                       .arg(QLatin1String(purpose))
                       .arg(*index)
                       .arg(buttons.size()));
        return nullptr;
    }
    return buttons[static_cast<std::size_t>(*index)];
}

// A short message makes a box so narrow that the window manager cuts its title (the program's
// name) to a few letters. QMessageBox sizes itself from its contents and ignores a minimum
// width, so the width is held open by a spacer across its grid.
constexpr int kMinimumAlertWidthPixels = 360;

void keepTitleReadable(QMessageBox& box) {
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(kMinimumAlertWidthPixels, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
}

// QMessageBox fits its width to the screen it is on. A box without a parent window starts at the
// top-left corner of the desktop, on whichever monitor is there, and fits itself again once the
// window manager has placed it elsewhere: its buttons move under a pointer already aimed at them.
// It starts where the user is instead, centred on the monitor under the pointer.
void placeOnPointersScreen(QMessageBox& box) {
    if (box.parentWidget() != nullptr) {
        return;
    }
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) {
        screen = QGuiApplication::primaryScreen();
    }
    if (screen == nullptr) {
        return;
    }
    box.setScreen(screen);
    // The box takes its final size only as it is shown; its layout's size is close to it.
    const QSize size = box.sizeHint();
    box.move(screen->availableGeometry().center() - QPoint(size.width() / 2, size.height() / 2));
}

void showLabelsAsPlainText(QMessageBox& box) {
    for (QLabel* label : box.findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
    }
}

}  // namespace

QtAlertPresenter::QtAlertPresenter(QWidget* parent) : parent_(parent) {}

int QtAlertPresenter::present(const AlertRequest& request) {
    Q_ASSERT_X(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread(),
               "QtAlertPresenter::present", "alerts must be presented on the main thread");

    AlertBox box(parent_);
    box.setWindowTitle(QApplication::applicationDisplayName());
    box.setIcon(iconFor(request.style));
    box.setTextFormat(Qt::PlainText);
    box.setText(request.messageText);
    box.setInformativeText(request.informativeText);
    showLabelsAsPlainText(box);

    const bool addsOkButton = request.buttons.isEmpty();
    const QStringList titles = addsOkButton ? QStringList{localized(QStringLiteral("OK"))} : request.buttons;
    std::vector<QPushButton*> buttons;
    for (const QString& title : titles) {
        // One role for all: desktops order buttons by role (GNOME and macOS reverse some
        // roles), while buttons of one role keep the order they were added in.
        QPushButton* button = box.addButton(literalButtonTitle(title), QMessageBox::ActionRole);
        // An auto-default button becomes the default while it has focus, and the dialog
        // makes the first one the default when none is set.
        button->setAutoDefault(false);
        buttons.push_back(button);
    }
    if (QPushButton* defaultButton = buttonAt(buttons, addsOkButton ? 0 : request.defaultButton, "default")) {
        box.setDefaultButton(defaultButton);
    }
    box.setRequestedEscapeButton(buttonAt(buttons, request.escapeButton, "escape"));
    keepTitleReadable(box);
    placeOnPointersScreen(box);

    box.exec();
    const auto chosen = std::find(buttons.begin(), buttons.end(), box.clickedButton());
    return chosen == buttons.end() ? noButton : static_cast<int>(chosen - buttons.begin());
}

}  // namespace plat
