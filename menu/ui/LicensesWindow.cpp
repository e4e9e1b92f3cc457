#include "menu/ui/LicensesWindow.h"

#include "menu/shell/PlainWindows.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTextDocument>

#include <utility>

namespace tarvo::menu {

LicenseListView::LicenseListView(std::vector<License> licenses, QWidget* parent)
    : QWidget(parent), licenses_(std::move(licenses)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    list_ = new QListWidget(split);
    list_->setMinimumWidth(kSidebarMinimumWidth);
    for (const License& license : licenses_) list_->addItem(license.name);  // a name is shown as it is
    detail_ = new QStackedWidget(split);
    detail_->addWidget(new QWidget(detail_));  // nothing chosen yet: an empty pane
    text_ = new QPlainTextEdit(detail_);
    text_->setReadOnly(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_->setFrameShape(QFrame::NoFrame);
    text_->document()->setDocumentMargin(kTextPadding);
    // A copyright file is laid out by its authors in columns of fixed-pitch text, its lines broken
    // by hand: it reads as written only in a fixed-pitch font, each line on a line of its own (a
    // line wider than the pane scrolls sideways).
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFont(textFont());
    detail_->addWidget(text_);
    // The list as narrow as it may be; the text takes the rest and any width the window gains.
    split->setStretchFactor(1, 1);
    split->setSizes({kSidebarMinimumWidth, QWIDGETSIZE_MAX});
    layout->addWidget(split);

    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row < 0 || row >= static_cast<int>(licenses_.size())) {
            detail_->setCurrentIndex(0);
            return;
        }
        text_->setPlainText(licenses_[row].license);
        detail_->setCurrentWidget(text_);
    });
}

QFont LicenseListView::textFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPixelSize(kTextPixelSize);
    return font;
}

QString LicenseListView::shownText() const {
    return detail_->currentWidget() == text_ ? text_->toPlainText() : QString();
}

LicensesWindow::LicensesWindow(std::vector<License> licenses) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Tarvo ") + QCoreApplication::applicationVersion());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    listView_ = new LicenseListView(std::move(licenses), this);
    layout->addWidget(listView_);
    markAsPlainWindow(*this);
}

LicensesWindow* LicensesWindow::find() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<LicensesWindow*>(widget)) return window;
    }
    return nullptr;
}

LicensesWindow* LicensesWindow::open(const std::function<std::vector<License>()>& load) {
    LicensesWindow* window = find();
    if (!window) {
        window = new LicensesWindow(load ? load() : loadLicenses());
        // The window's own area centred; the desktop's frame goes around it.
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect available = screen ? screen->availableGeometry() : QRect();
        window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, QSize(kWidth, kHeight), available));
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

}  // namespace tarvo::menu
