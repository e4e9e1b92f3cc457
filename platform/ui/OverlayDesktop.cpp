#include "platform/ui/OverlayDesktop.h"

#include "platform/core/Logger.h"
#include "platform/ui/OverlayWindow.h"
#include "platform/ui/ScreenGeometry.h"
#include "platform/x11/DesktopWatcher.h"
#include "platform/x11/OverlaySupport.h"
#include "platform/x11/ScreenGrabberExclusion.h"

#include <QtGui/qguiapplication_platform.h>
#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

namespace plat::ui {

namespace {

using namespace std::chrono_literals;

// Another client holds the keyboard only for a moment (a window manager's key binding, a menu
// closing); retrying for a second outlasts that without hanging on to a grab that never frees.
constexpr auto kKeyboardRetryInterval = 50ms;
constexpr int kKeyboardAttempts = 20;
// A window that does not paint when shown again (nothing of it is visible) does not hold up the
// others for longer than a moment.
constexpr auto kReshowPaintWait = 250ms;
// Changes below the windows come in bursts (a window dragged reports every step, a window manager
// maps a frame and its client): one new picture at most this often.
constexpr auto kBackdropRefreshInterval = 50ms;

// Owned by the application object, so it ends with it.
QPointer<OverlayDesktop> theDesktop;

// Qt's menus, the lists of its combo boxes and its tool tips: windows no window manager frames.
bool isPopUp(const QWidget& widget) {
    const Qt::WindowType type = widget.windowType();
    return widget.isWindow() && (type == Qt::Popup || type == Qt::ToolTip);
}

}  // namespace

xcb_connection_t* qtX11Connection() {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

void publishWindowLevel(QWidget& window, int level) {
    xcb_connection_t* connection = qtX11Connection();
    if (!connection) return;
    x11::publishWindowLevel(connection, static_cast<std::uint32_t>(window.winId()), level);
}

OverlayDesktop& OverlayDesktop::instance() {
    if (!theDesktop) theDesktop = new OverlayDesktop(QCoreApplication::instance());
    return *theDesktop;
}

OverlayDesktop* OverlayDesktop::existing() { return theDesktop; }

OverlayDesktop::OverlayDesktop(QObject* parent) : QObject(parent), connection_(qtX11Connection()) {
    keyboardRetry_.setInterval(kKeyboardRetryInterval);
    connect(&keyboardRetry_, &QTimer::timeout, this, &OverlayDesktop::grabKeyboard);
    reshowFallback_.setSingleShot(true);
    reshowFallback_.setInterval(kReshowPaintWait);
    connect(&reshowFallback_, &QTimer::timeout, this, &OverlayDesktop::showNextAgain);
    backdropRefresh_.setSingleShot(true);
    backdropRefresh_.setInterval(kBackdropRefreshInterval);
    connect(&backdropRefresh_, &QTimer::timeout, this, &OverlayDesktop::refreshBackdrops);
    if (!connection_) return;
    QCoreApplication::instance()->installEventFilter(this);
    watcher_ = std::make_unique<x11::DesktopWatcher>();
    compositing_ = watcher_->isCompositingManagerRunning();
    connect(watcher_.get(), &x11::DesktopWatcher::compositingManagerChanged, this, &OverlayDesktop::setCompositing);
    connect(watcher_.get(), &x11::DesktopWatcher::topLevelsRestacked, this, &OverlayDesktop::restackIfCovered);
    connect(watcher_.get(), &x11::DesktopWatcher::topLevelsChanged, this, &OverlayDesktop::scheduleBackdropRefresh);
    connect(watcher_.get(), &x11::DesktopWatcher::topLevelsChanged, this, &OverlayDesktop::topLevelsChanged);
}

OverlayDesktop::~OverlayDesktop() = default;

void OverlayDesktop::setCompositing(bool compositing) {
    compositing_ = compositing;
    emit compositingChanged(compositing);
    std::vector<QPointer<OverlayWindow>> pending = std::exchange(reshowQueue_, {});
    if (keyWindow_) reshowKeyWindow_ = keyWindow_;
    if (compositing) {
        // The compositing manager keeps every window's contents itself.
        backdropRefresh_.stop();
        topLevelContents_.reset();
        // Windows still waiting to come back need no picture any more.
        if (pending.empty()) return;
        for (const auto& window : pending) {
            if (window) window->show();
        }
        restoreKeyWindow();
        return;
    }
    // Translucent windows now show black where they showed the screen. The screen below a window
    // can only be read while the window is not on it: every window goes, then each comes back
    // from the bottom up, taking its picture before it is mapped and after the one below it has
    // painted, so that each picture holds the windows below it and none above.
    for (const Entry* entry : bottomToTop(false)) reshowQueue_.push_back(entry->window);
    for (const auto& window : reshowQueue_) window->hide();
    // Windows still waiting from an earlier change lie above those that came back meanwhile.
    reshowQueue_.insert(reshowQueue_.end(), pending.begin(), pending.end());
    showNextAgain();
}

void OverlayDesktop::showNextAgain() {
    reshowFallback_.stop();
    std::erase_if(reshowQueue_, [](const QPointer<OverlayWindow>& window) { return !window; });
    if (reshowQueue_.empty()) {
        restoreKeyWindow();
        return;
    }
    const QPointer<OverlayWindow> window = reshowQueue_.front();
    reshowQueue_.erase(reshowQueue_.begin());
    window->awaitingFirstPaint_ = true;
    window->show();
    reshowFallback_.start();
}

std::optional<x11::ScreenPicture> OverlayDesktop::pictureBelow(OverlayWindow* window) {
    if (!connection_) return std::nullopt;
    const auto id = static_cast<std::uint32_t>(window->winId());
    // Taken before the first window covers anything, so every window's contents are whole.
    if (!topLevelContents_) topLevelContents_ = x11::keepTopLevelContents(connection_, id);
    std::set<std::uint32_t> hidden{id};
    for (const std::uint32_t above : x11::viewableTopLevelsAbove(connection_, id)) hidden.insert(above);
    for (const Entry& entry : shown_) {
        if (entry.window && entry.window->level() > window->level())
            hidden.insert(static_cast<std::uint32_t>(entry.window->winId()));
    }
    return x11::pictureBelow(connection_, id, hidden, topLevelContents_.get());
}

void OverlayDesktop::scheduleBackdropRefresh() {
    if (compositing_ || shown_.empty() || backdropRefresh_.isActive()) return;
    backdropRefresh_.start();
}

void OverlayDesktop::refreshBackdrops() {
    if (compositing_ || !reshowQueue_.empty()) return;
    // Bottom to top: each window is painted before the one above pictures it.
    for (const Entry* entry : bottomToTop(false)) entry->window->refreshBackdrop();
}

void OverlayDesktop::restoreKeyWindow() {
    if (reshowKeyWindow_ && reshowKeyWindow_->isVisible()) reshowKeyWindow_->makeKey();
    reshowKeyWindow_ = nullptr;
}

void OverlayDesktop::windowPainted(OverlayWindow* window) {
    window->awaitingFirstPaint_ = false;
    // Queued: the rest of the window's views paint and are flushed within the same event.
    if (reshowFallback_.isActive())
        QMetaObject::invokeMethod(this, &OverlayDesktop::showNextAgain, Qt::QueuedConnection);
}

std::vector<const OverlayDesktop::Entry*> OverlayDesktop::bottomToTop(bool keptAboveOnly) const {
    std::vector<const Entry*> entries;
    for (const Entry& entry : shown_) {
        if (entry.window && (!keptAboveOnly || entry.window->level() > window_level::normal)) {
            entries.push_back(&entry);
        }
    }
    // Windows of the normal level lie below the others, each level in the order it came forward.
    const auto rank = [](const Entry* entry) { return std::max(entry->window->level(), window_level::normal); };
    std::stable_sort(entries.begin(), entries.end(), [&](const Entry* a, const Entry* b) {
        return rank(a) != rank(b) ? rank(a) < rank(b) : a->frontOrder < b->frontOrder;
    });
    return entries;
}

void OverlayDesktop::windowShown(OverlayWindow* window) {
    std::erase_if(shown_, [&](const Entry& entry) { return !entry.window || entry.window == window; });
    shown_.push_back({window, nextFrontOrder_++});
    if (connection_ && window->level() <= window_level::normal) {
        x11::restackWindow(connection_, static_cast<std::uint32_t>(window->winId()), x11::StackPosition::top);
    }
    restackKeptAbove();
}

void OverlayDesktop::windowHidden(OverlayWindow* window) {
    std::erase_if(shown_, [&](const Entry& entry) { return !entry.window || entry.window == window; });
    resignKey(window);
    if (shown_.empty() && reshowQueue_.empty()) {
        // Nothing of ours covers the screen: the other programs' windows need not be kept.
        backdropRefresh_.stop();
        topLevelContents_.reset();
    }
}

void OverlayDesktop::windowDestroyed(OverlayWindow* window) { windowHidden(window); }

void OverlayDesktop::levelChanged(OverlayWindow* window, int oldLevel) {
    if (!window->isVisible()) return;
    if (connection_ && window->level() <= window_level::normal && oldLevel > window_level::normal) {
        // Back among normal windows: under all of them, as a window that lost its place at the
        // front, until it is ordered front again.
        x11::restackWindow(connection_, static_cast<std::uint32_t>(window->winId()), x11::StackPosition::bottom);
    }
    restackKeptAbove();
}

bool OverlayDesktop::eventFilter(QObject* watched, QEvent* event) {
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (isPopUp(*widget)) {
            // The show event comes before the window is mapped: the level is there when our own
            // restacking, set off by the map, looks for it.
            if (event->type() == QEvent::Show) {
                x11::publishWindowLevel(connection_, static_cast<std::uint32_t>(widget->winId()), window_level::popUp);
            } else {
                // Qt lets the keyboard go once the pop-up has closed, after this event.
                QMetaObject::invokeMethod(this, &OverlayDesktop::popUpClosed, Qt::QueuedConnection);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void OverlayDesktop::popUpClosed() {
    if (!keyWindow_ || QApplication::activePopupWidget()) return;
    makeKey(keyWindow_);
}

std::vector<std::uint32_t> OverlayDesktop::keptAboveOrder(const std::vector<std::uint32_t>& viewableBottomToTop) const {
    struct Kept {
        std::uint32_t window;
        int level;
        bool ours;
        std::uint64_t order;
    };
    std::vector<Kept> kept;
    std::vector<std::uint32_t> ours;
    for (const Entry* entry : bottomToTop(true)) {
        const auto window = static_cast<std::uint32_t>(entry->window->winId());
        ours.push_back(window);
        kept.push_back({window, entry->window->level(), true, entry->frontOrder});
    }
    std::vector<std::uint32_t> others;
    for (const std::uint32_t window : viewableBottomToTop) {
        if (std::find(ours.begin(), ours.end(), window) == ours.end()) others.push_back(window);
    }
    const std::vector<std::optional<int>> levels = x11::publishedWindowLevels(connection_, others);
    for (std::size_t i = 0; i < others.size(); ++i) {
        if (levels[i] && *levels[i] > window_level::normal) kept.push_back({others[i], *levels[i], false, i});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
        if (a.level != b.level) return a.level < b.level;
        if (a.ours != b.ours) return b.ours;
        return a.order < b.order;
    });
    std::vector<std::uint32_t> order;
    order.reserve(kept.size());
    for (const Kept& window : kept) order.push_back(window.window);
    return order;
}

void OverlayDesktop::restackKeptAbove() {
    if (!connection_) return;
    const std::vector<std::uint32_t> viewable = watcher_ ? watcher_->viewableTopLevels() : std::vector<std::uint32_t>{};
    for (const std::uint32_t window : keptAboveOrder(viewable)) {
        x11::restackWindow(connection_, window, x11::StackPosition::top);
    }
}

std::vector<QRect> OverlayDesktop::othersWindowsAbove(int level) {
    if (!watcher_ || !connection_) return {};
    // Every window of this process is ours, its menus among them.
    std::set<std::uint32_t> ours;
    for (const QWindow* window : QGuiApplication::allWindows()) {
        if (window->handle()) ours.insert(static_cast<std::uint32_t>(window->winId()));
    }
    std::vector<std::uint32_t> others;
    for (const std::uint32_t window : watcher_->viewableTopLevels()) {
        if (!ours.count(window)) others.push_back(window);
    }
    const std::vector<std::optional<int>> levels = x11::publishedWindowLevels(connection_, others);
    std::vector<std::uint32_t> above;
    for (std::size_t i = 0; i < others.size(); ++i) {
        if (levels[i] && *levels[i] > level) above.push_back(others[i]);
    }
    const ScreenSpace space = ScreenSpace::current();
    std::vector<QRect> frames;
    for (const std::optional<QRect>& frame : x11::topLevelFrames(connection_, above)) {
        if (frame) frames.push_back(space.qtFromPixels(*frame).toAlignedRect());
    }
    return frames;
}

void OverlayDesktop::restackIfCovered() {
    std::vector<std::uint32_t> ours;
    for (const Entry* entry : bottomToTop(true)) ours.push_back(static_cast<std::uint32_t>(entry->window->winId()));
    if (ours.empty() || !watcher_) return;
    const std::vector<std::uint32_t> viewable = watcher_->viewableTopLevels();
    // Our own restacking is announced too; it finds everything in place and stops here.
    if (!x11::isStackedAsWanted(viewable, keptAboveOrder(viewable), ours)) restackKeptAbove();
}

void OverlayDesktop::makeKey(OverlayWindow* window) {
    keyWindow_ = window;
    keyboardAttemptsLeft_ = kKeyboardAttempts;
    grabKeyboard();
}

void OverlayDesktop::resignKey(OverlayWindow* window) {
    if (keyWindow_ != window) return;
    keyWindow_ = nullptr;
    keyboardRetry_.stop();
    if (connection_) x11::releaseKeyboard(connection_);
}

void OverlayDesktop::grabKeyboard() {
    keyboardRetry_.stop();
    if (!connection_ || !keyWindow_ || !keyWindow_->isVisible()) return;
    const auto result = x11::takeKeyboard(connection_, static_cast<std::uint32_t>(keyWindow_->winId()));
    if (result == x11::KeyboardGrabResult::grabbed) return;
    if (result == x11::KeyboardGrabResult::heldByAnotherClient && --keyboardAttemptsLeft_ > 0) {
        keyboardRetry_.start();
        return;
    }
    Logger::forCategory(QStringLiteral("OverlayWindow"))
        .error(QStringLiteral("The keyboard could not be grabbed for an overlay window."));
}

}  // namespace plat::ui
