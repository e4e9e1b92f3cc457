#pragma once

#include "platform/media/MediaTime.h"
#include "video/selection/TRWindowSelectionResult.h"
#include "video/selection/WindowFinder.h"

#include <QColor>
#include <QCursor>
#include <QPointF>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QEvent;
class QMouseEvent;
class QPaintEvent;

namespace tarvo::video {

class WindowSelectorView;

// Where the window selector sends the window the user clicked, and the window the pointer lit up
// on its screen (none when the pointer left it), so that the other screens light the parts of that
// window that reach onto them.
class TRWindowSelectorViewDelegate {
public:
    virtual ~TRWindowSelectorViewDelegate() = default;
    virtual void windowSelectorViewDidSelectWindowResult(WindowSelectorView& view,
                                                         const TRWindowSelectionResult& result) = 0;
    virtual void windowSelectorViewDidHighlight(WindowSelectorView& /*view*/,
                                                const std::shared_ptr<const TRWindowSelectionResult>& /*result*/) {}
};

// Window selection on one screen: the screen dimmed, the window under the pointer lit up in a
// translucent blue, a camera for a cursor, and a left click picks that window. The hit test runs
// at most 30 times a second while the pointer moves (a movement in between is dropped, not
// replayed). Coordinates are the view's own, y up from its bottom-left corner; the view fills its
// screen's overlay window. Main thread only.
class WindowSelectorView final : public QWidget {
    Q_OBJECT
public:
    static inline const QColor kDimColor = QColor::fromRgbF(0, 0, 0, 0.4f);
    static inline const QColor kHighlightColor = QColor::fromRgbF(118 / 255.0f, 177 / 255.0f, 231 / 255.0f, 0.5f);
    // The least time between two hit tests of pointer movement: a thirtieth of a second.
    static constexpr std::chrono::nanoseconds kMouseMoveInterval{1'000'000'000 / 30};
    // How far beyond a highlighted window's rectangle a change of highlight redraws.
    static constexpr qreal kHighlightMargin = 2;  // points

    struct Dependencies {
        std::shared_ptr<const WindowFinder> finder;  // default: a finder over the X server's windows
        const plat::Clock* clock = nullptr;          // default: HostClock (monotonic)
        std::function<QPointF()> mouseLocation;      // the pointer, global space. default: the real one
    };

    // A selector for `screen`, whose frame it fills.
    explicit WindowSelectorView(QScreen* screen, QWidget* parent = nullptr);
    WindowSelectorView(QScreen* screen, Dependencies dependencies, QWidget* parent = nullptr);

    void setDelegate(TRWindowSelectorViewDelegate* delegate) { delegate_ = delegate; }
    TRWindowSelectorViewDelegate* delegate() const { return delegate_; }
    QScreen* screen() const { return screen_; }

    std::shared_ptr<const TRWindowSelectionResult> highlightedResult() const { return highlightedResult_; }
    // Lights up the window under the pointer now, before it moves.
    void applyInitialHighlight();
    // Lights up what of `result`'s window lies on this view's screen (a window belongs to one
    // screen and may reach onto others), or none; redraws only what changed.
    void updateHighlight(std::shared_ptr<const TRWindowSelectionResult> result);

    // The camera cursor: our own camera glyph in black with a soft shadow, the hot spot in its
    // middle; none when the artwork cannot be drawn. (Made afresh, not kept: a cursor must not
    // outlive the application object.)
    static std::optional<QCursor> cameraCursor();

protected:
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The window's rectangle in this view's coordinates; empty when none of it is on this screen.
    QRectF rectHere(const TRWindowSelectionResult& result) const;
    // A highlight the pointer on this screen asked for: shown here and told to the delegate.
    void highlightFromPointer(std::shared_ptr<const TRWindowSelectionResult> result);
    void markDirty(const QRectF& viewRect);

    Dependencies deps_;
    QPointer<QScreen> screen_;
    TRWindowSelectorViewDelegate* delegate_ = nullptr;
    std::shared_ptr<const TRWindowSelectionResult> highlightedResult_;
    std::optional<plat::MediaTime> lastMouseMovedTime_;
};

}  // namespace tarvo::video
