#pragma once

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <QWidget>

#include <optional>

struct xcb_connection_t;

namespace plat::ui {

// Qt's own X connection, for the requests about our windows Qt has no word for; nullptr on other
// platforms.
xcb_connection_t* qtX11Connection();

// Window levels. A window above the normal level stays above every window of other programs and
// above our windows of lower levels, in the order they were brought to the front within a level.
namespace window_level {
inline constexpr int normal = 0;
// One above the screen saver's level: selection overlays, the frame window, the control window.
inline constexpr int overlay = 1001;
// Above the overlays: the webcam window.
inline constexpr int aboveOverlay = 1002;
// Above every overlay: the menus and pop-up lists our windows open (they get it by themselves,
// see OverlayDesktop) and the hint another of our programs shows over a selection.
inline constexpr int popUp = 1003;
}  // namespace window_level

// Gives a top-level that is no OverlayWindow a level: the programs keeping windows above others
// (this one and our others) keep it above their windows of lower levels. It takes effect only for
// a window no window manager frames (override-redirect, as Qt::X11BypassWindowManagerHint makes
// it). Makes the native window when there is none. Nothing happens on other platforms.
void publishWindowLevel(QWidget& window, int level);

// A borderless window floating over the desktop: the selection overlays, the recording's frame
// and control windows, the webcam window. On X11 an override-redirect top-level (no window
// manager decorates, moves or hides it; it is on every desktop) with an ARGB visual, so the content
// may be translucent.
//
// - Frame: the content's rectangle in Qt's global coordinates (ScreenGeometry converts from the
//   product's spaces). A shadow, when drawn, lies outside it.
// - Content: one view fills the frame (setContentView); views may be swapped, the window keeps
//   every view it was given as a hidden child until someone reparents it.
// - Level: set by restacking the same window, never by making a new one.
// - Mouse: either the content takes clicks and motion, or the window is transparent to the mouse
//   (an empty input shape) and everything reaches the windows below. Movable by background: a
//   left-button drag that no content view accepted moves the window.
// - Keys: makeKey() gives the window the input focus and grabs the keyboard until the window
//   resigns, is hidden or another overlay window becomes key. Keys go to the content's focus
//   widget; keys nobody accepts reach keyPressEvent() of the window (subclasses handle them there).
// - Clear region: where the content draws nothing, the window is cut out of its shape, so what
//   lies below shows live and takes the mouse there, with or without a compositing manager. A
//   window that is clear all over shows nothing.
// - Translucency needs a compositing manager. Without one, the window paints a picture of what
//   lies below it under its content, so translucent content shows the screen dimmed instead of
//   black. The picture is taken when the window is shown and again whenever a window below it is
//   mapped, unmapped or moved (the other windows' contents are kept meanwhile, so it holds what
//   they show, never our windows above it). The shadow is drawn only with a compositing manager.
//   A compositing manager that starts or stops while the window is up is followed.
//
// Hidden until orderFront(). Closing (close()) hides it and resigns key; the object stays and may
// be ordered front again. It never quits the application when closed.
class OverlayWindow : public QWidget {
    Q_OBJECT
public:
    // A hidden window whose content covers `frame`.
    explicit OverlayWindow(const QRect& frame, bool hasShadow = false);
    ~OverlayWindow() override;

    QRect frame() const;
    void setFrame(const QRect& frame);

    QWidget* contentView() const { return contentView_; }
    // `view` becomes a child of the window filling the frame, and is shown; the previous content
    // view is hidden (it stays a child of the window). nullptr leaves the window without content.
    void setContentView(QWidget* view);

    int level() const { return level_; }
    void setLevel(int level);

    bool acceptsMouseEvents() const { return acceptsMouseEvents_; }
    void setAcceptsMouseEvents(bool accepts);

    bool isMovableByBackground() const { return movableByBackground_; }
    void setMovableByBackground(bool movable);

    bool hasShadow() const { return hasShadow_; }
    void setHasShadow(bool hasShadow);
    // The corner radius of the content's outline, which the shadow follows.
    void setShadowCornerRadius(qreal radius);

    // Where the content draws nothing, in content coordinates (y down). What lies below shows there
    // live, also without a compositing manager, and the mouse passes through there.
    QRegion clearRegion() const { return clearRegion_; }
    void setClearRegion(const QRegion& region);

    // Shows the window at the front of its level.
    void orderFront();
    void makeKeyAndOrderFront();
    // Asks for key focus; a hidden window takes it when it is shown.
    void makeKey();
    void resignKey();
    bool isKeyWindow() const;
    // Hides the window (resigning key); close() does the same.
    void orderOut();

    // The picture of the screen below, painted under the content while no compositing manager runs;
    // null otherwise. Taken again whenever the windows below change.
    const QImage& backdrop() const { return backdrop_; }

    void setVisible(bool visible) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    friend class OverlayDesktop;

    QMargins shadowMargins() const;
    QRect contentRectInWindow() const;
    // Brings size, shadow and shape in line with whether a compositing manager runs.
    void adaptToCompositing();
    void takeBackdrop();
    // Takes the picture again and paints with it at once, when the window paints one.
    void refreshBackdrop();
    void renderShadow();
    void applyInputRegion();
    void applyShape();
    void layoutContent();

    QPointer<QWidget> contentView_;
    int level_ = window_level::normal;
    bool acceptsMouseEvents_ = true;
    bool movableByBackground_ = false;
    bool hasShadow_ = false;
    qreal shadowCornerRadius_ = 0;
    QRegion clearRegion_;
    QMargins margins_;
    QImage backdrop_;
    QImage shadow_;
    bool wantsKey_ = false;
    bool awaitingFirstPaint_ = false;
    std::optional<QPointF> dragOffset_;
};

}  // namespace plat::ui
