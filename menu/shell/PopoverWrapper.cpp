#include "menu/shell/PopoverWrapper.h"

#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QScreen>

#include <algorithm>

namespace tarvo::menu {
namespace {

Qt::WindowFlags flagsFor(PopoverOpening opening) {
    switch (opening) {
        case PopoverOpening::byUser:
            // A frameless utility window rather than a Qt::Popup: a popup grabs the pointer, so
            // the click on the status item that should close it would reach Qt instead.
            return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
        case PopoverOpening::byItself:
            return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
        case PopoverOpening::asWindow:
            return Qt::Window;
    }
    return Qt::Window;
}

// The work area of the screen the anchor lies on, else of the primary screen.
QRect workAreaFor(const QRect& anchor) {
    QScreen* screen = anchor.isEmpty() ? nullptr : QGuiApplication::screenAt(anchor.center());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect();
}

}  // namespace

PopoverWrapper::PopoverWrapper(PopoverOpening opening) : QWidget(nullptr, flagsFor(opening)), opening_(opening) {
    setAttribute(Qt::WA_ShowWithoutActivating, opening == PopoverOpening::byItself);
    if (opening == PopoverOpening::asWindow) {
        setWindowTitle(build::text(build::kMenuBundleName));
    }
    setAutoFillBackground(false);
    // Tray icons take no drops: files reach Tarvo Menu by being dropped on its open popover.
    setAcceptDrops(true);
    resize(kWidth, 1);
}

void PopoverWrapper::dragEnterEvent(QDragEnterEvent* event) {
    if (onFilesDropped && event->mimeData()->hasUrls()) {
        event->setDropAction(Qt::LinkAction);
        event->accept();
        return;
    }
    event->ignore();
}

void PopoverWrapper::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (!onFilesDropped || urls.isEmpty()) {
        event->ignore();
        return;
    }
    // The handler may replace this popover by another, which deletes this one only later.
    const auto handler = onFilesDropped;
    event->setDropAction(Qt::LinkAction);
    event->setAccepted(handler(urls));
}

PopoverWrapper::~PopoverWrapper() {
    // What onDidClose reaches (the view's monitor) may be gone before QWidget hides the window.
    onDidClose = nullptr;
}

void PopoverWrapper::setRootView(QWidget* view) {
    if (rootView_ != nullptr) rootView_->deleteLater();
    rootView_ = view;
    if (view != nullptr) {
        view->setParent(this);
        view->show();
    }
    fitToContent();
}

int PopoverWrapper::fittingHeight() const {
    if (rootView_ == nullptr) return 0;
    const QWidget& view = *rootView_;
    int height = view.hasHeightForWidth() ? view.heightForWidth(kWidth) : view.sizeHint().height();
    height = std::max(height, view.minimumSizeHint().height());
    // What the view itself fixes wins over its hints.
    return std::clamp(height, view.minimumHeight(), view.maximumHeight());
}

void PopoverWrapper::fitToContent() {
    setFixedSize(kWidth, std::max(fittingHeight(), 1));
    if (rootView_ != nullptr) rootView_->setGeometry(rect());
    place();
}

void PopoverWrapper::place() {
    const QRect area = workAreaFor(anchor_);
    if (opening_ == PopoverOpening::asWindow) {
        // Centred once; afterwards the window stays where the user put it.
        if (!placedAsWindow_ && !area.isEmpty()) {
            QRect frame(QPoint(), size());
            frame.moveCenter(area.center());
            move(frame.topLeft());
            placedAsWindow_ = true;
        }
        return;
    }
    move(frameFor(size(), anchor_, area).topLeft());
}

QRect PopoverWrapper::frameFor(const QSize& size, const QRect& anchor, const QRect& area) {
    QRect frame(QPoint(), size);
    if (anchor.isEmpty()) {
        frame.moveTopRight(area.topRight());
    } else {
        frame.moveLeft(anchor.center().x() - size.width() / 2);
        if (anchor.center().y() <= area.center().y()) {
            frame.moveTop(anchor.bottom() + 1);
        } else {
            frame.moveBottom(anchor.top() - 1);
        }
    }
    // Into the area; a popover taller or wider than the area keeps its top-left corner in it.
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height())));
    return frame;
}

bool PopoverWrapper::event(QEvent* event) {
    // Another window became active: a popover the user opened goes, as a menu does.
    if (event->type() == QEvent::WindowDeactivate && opening_ == PopoverOpening::byUser && isVisible()) {
        close();
    }
    return QWidget::event(event);
}

void PopoverWrapper::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && opening_ != PopoverOpening::asWindow) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PopoverWrapper::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A window the window manager minimises is hidden spontaneously: it has not closed.
    if (!event->spontaneous() && onDidClose) onDidClose();
}

void PopoverWrapper::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (rootView_ != nullptr) rootView_->setGeometry(rect());
}

void PopoverWrapper::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    if (opening_ != PopoverOpening::asWindow) {
        // Frameless: an edge of its own sets it off from what lies below.
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

}  // namespace tarvo::menu
