#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct xcb_connection_t;

namespace plat::x11 {
class DesktopWatcher;
class ExclusionRepaint;
struct ScreenPicture;
}  // namespace plat::x11

namespace plat::ui {

class OverlayWindow;

// What the overlay windows of the process share: whether a compositing manager runs, the stacking
// of the windows kept above others, and which window holds the keyboard. One per application,
// made on first use (after the QGuiApplication), on the main thread.
//
// The windows kept above others are the shown overlay windows above the normal level and every
// viewable top-level that published a level above it (publishWindowLevel): stacked by level, our
// overlay windows over the others' windows of the same level. The process's menus and pop-up lists
// (Qt's popup and tool-tip windows) publish window_level::popUp when they are shown, so they open
// above every overlay; while one is open it holds the keyboard, and the key window takes the
// keyboard back when the last one closes.
class OverlayDesktop : public QObject {
    Q_OBJECT
public:
    static OverlayDesktop& instance();
    // The one made already; nullptr before the first instance() and after the application ended.
    static OverlayDesktop* existing();

    // Whether translucent windows show what lies below them. On X11 whether a compositing manager
    // runs, followed live; other platforms (offscreen, Wayland) compose windows themselves.
    bool isCompositing() const { return compositing_; }
    OverlayWindow* keyWindow() const { return keyWindow_; }
    // Where other programs' windows that published a level above `level` stand, in Qt's global
    // coordinates: among them the hint another of our programs shows over a selection, which our
    // windows of lower levels had better not hide behind. Empty on other platforms.
    std::vector<QRect> othersWindowsAbove(int level);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void compositingChanged(bool compositing);
    // A top-level window came, went, moved or was resized: othersWindowsAbove() may answer anew.
    void topLevelsChanged();

private:
    friend class OverlayWindow;

    explicit OverlayDesktop(QObject* parent);
    ~OverlayDesktop() override;

    // Qt's xcb connection; nullptr on other platforms.
    xcb_connection_t* connection() const { return connection_; }

    void setCompositing(bool compositing);
    // What the screen shows below `window`: with the window itself, every window above it and ours
    // of a higher level left out, so the picture holds what it will cover once it is in its place.
    std::optional<x11::ScreenPicture> pictureBelow(OverlayWindow* window);
    // Pictures again what lies below each shown window that paints one, bottom to top.
    void refreshBackdrops();
    void scheduleBackdropRefresh();
    void showNextAgain();
    void restoreKeyWindow();
    void windowPainted(OverlayWindow* window);
    void windowShown(OverlayWindow* window);
    void windowHidden(OverlayWindow* window);
    void levelChanged(OverlayWindow* window, int oldLevel);
    void windowDestroyed(OverlayWindow* window);
    void makeKey(OverlayWindow* window);
    void resignKey(OverlayWindow* window);

    // Puts the windows kept above others over everything, in the order keptAboveOrder() gives.
    void restackKeptAbove();
    // The windows kept above others, bottom to top, among the viewable top-levels given: by level,
    // then others' windows before ours, ours in the order they came to the front, others' in the
    // order they lie.
    std::vector<std::uint32_t> keptAboveOrder(const std::vector<std::uint32_t>& viewableBottomToTop) const;
    void popUpClosed();
    void restackIfCovered();
    void grabKeyboard();

    struct Entry {
        QPointer<OverlayWindow> window;
        std::uint64_t frontOrder = 0;
    };
    // The shown windows in the order they are stacked (only those above the normal level).
    std::vector<const Entry*> bottomToTop(bool keptAboveOnly) const;
    std::vector<Entry> shown_;
    std::uint64_t nextFrontOrder_ = 0;
    QPointer<OverlayWindow> keyWindow_;
    xcb_connection_t* connection_ = nullptr;
    std::unique_ptr<x11::DesktopWatcher> watcher_;
    bool compositing_ = true;
    QTimer keyboardRetry_;
    int keyboardAttemptsLeft_ = 0;
    // Windows shown again after the compositing manager stopped, bottom to top.
    std::vector<QPointer<OverlayWindow>> reshowQueue_;
    QPointer<OverlayWindow> reshowKeyWindow_;
    QTimer reshowFallback_;
    // Keeps every top-level's contents while windows that paint a picture of the screen are shown
    // (no compositing manager), so what lies below them can be pictured again when it changes.
    std::unique_ptr<x11::ExclusionRepaint> topLevelContents_;
    QTimer backdropRefresh_;
};

}  // namespace plat::ui
