#pragma once

// Doubles of the selection's collaborators: the coordinator's side (a delegate that logs what the
// selection reports and hands out a bar view of a fixed size), a studio frame editor and the
// factory that makes it, and a window list.
#include "platform/x11/OnScreenWindows.h"
#include "video/selection/CropController.h"
#include "video/selection/CropControllerDelegate.h"
#include "video/selection/StudioOverlay.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QRectF>
#include <QScreen>
#include <QSize>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::test {

// The control bar's view as the selection sees it: a widget of a fixed fitting size.
class FixedSizeView final : public QWidget {
public:
    explicit FixedSizeView(QSize size) : size_(size) {}
    QSize sizeHint() const override { return size_; }

private:
    QSize size_;
};

// A rectangle as test messages and logs show it; "-" for none.
inline std::string describe(const QRectF& rect) {
    return "(" + std::to_string(rect.x()) + ", " + std::to_string(rect.y()) + ", " + std::to_string(rect.width()) +
           ", " + std::to_string(rect.height()) + ")";
}
inline std::string describe(const std::optional<QRectF>& rect) { return rect ? describe(*rect) : "-"; }

// A key pressed in `target` (an overlay window or one of its views), as the window system delivers
// it: not yet accepted.
inline void sendKey(QWidget* target, Qt::Key key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    event.ignore();
    QCoreApplication::sendEvent(target, &event);
}

// The coordinator's side: what the selection reported, as short texts, and the areas chosen.
class FakeCropDelegate final : public video::CropControllerDelegate {
public:
    struct Selection {
        QScreen* screen;
        QRectF local;
        QRectF global;
    };

    QWidget* recordingControllerView(QScreen* screen) override {
        events.push_back("recordingControllerView");
        barScreen = screen;
        if (!giveBar) return nullptr;
        bar = new FixedSizeView(barSize);
        return bar;
    }
    void didSelectArea(QScreen* screen, const QRectF& local, const QRectF& global) override {
        events.push_back("didSelectArea");
        selections.push_back({screen, local, global});
    }
    std::vector<video::SelectionMode> allowedSelectionModes(video::CropControlling&) override { return allowedModes; }
    void didDragSelection(const QRectF& global) override { events.push_back("didDragSelection " + describe(global)); }
    void didEnterStudioMode(video::CropControlling&) override { events.push_back("didEnterStudioMode"); }
    void didLeaveStudioMode(video::CropControlling&) override { events.push_back("didLeaveStudioMode"); }
    void studioSelectionDidChange(video::CropControlling&, const QRectF& global) override {
        events.push_back("studioSelectionDidChange " + describe(global));
    }

    std::vector<std::string> takeEvents() { return std::exchange(events, {}); }

    bool giveBar = true;
    QSize barSize{400, 60};
    // A video session's modes; a still session has crop alone.
    std::vector<video::SelectionMode> allowedModes{video::SelectionMode::crop, video::SelectionMode::window,
                                                   video::SelectionMode::studio};
    // The bar handed out; the bar owns it in the product, here whoever holds it last.
    QPointer<QWidget> bar;
    QScreen* barScreen = nullptr;
    std::vector<std::string> events;
    std::vector<Selection> selections;
};

// A studio frame editor that keeps its frame and logs what it is asked.
class FakeStudioOverlay final : public video::StudioOverlay {
public:
    explicit FakeStudioOverlay(const QRectF& selectionRect) : selectionRect_(selectionRect) {}

    void setDelegate(video::StudioOverlayViewDelegate* delegate) override { delegate_ = delegate; }
    QRectF selectionRect() const override { return selectionRect_; }
    void attachControllerView(QWidget* view) override {
        controllerView_ = view;
        view->setParent(this);
        view->show();
    }
    QWidget* detachControllerView() override {
        QWidget* view = controllerView_;
        controllerView_ = nullptr;
        if (view) view->setParent(nullptr);
        return view;
    }
    void nudgeSelection(qreal dx, qreal dy) override { setSelection(selectionRect_.translated(dx, dy)); }

    QWidget* controllerView() const { return controllerView_; }
    // A new frame, told to the delegate as the editor does.
    void setSelection(const QRectF& rect) {
        selectionRect_ = rect;
        if (delegate_) delegate_->selectionDidChange(*this, rect);
    }

private:
    video::StudioOverlayViewDelegate* delegate_ = nullptr;
    QRectF selectionRect_;
    QPointer<QWidget> controllerView_;
};

// Makes fake frame editors (kept for looking at) and plain dim views.
class FakeStudioViews final : public video::StudioViewFactory {
public:
    QRectF defaultSelectionRect(const QRectF& bounds) const override {
        return bounds.adjusted(bounds.width() / 4, bounds.height() / 4, -bounds.width() / 4, -bounds.height() / 4);
    }
    video::StudioOverlay* makeOverlay(const QRectF&, const QRectF& selectionRect, qreal minSelectionSize) override {
        auto* overlay = new FakeStudioOverlay(selectionRect);
        overlays.push_back(overlay);
        minSizes.push_back(minSelectionSize);
        return overlay;
    }
    QWidget* makeDimView(const QRectF&) override {
        auto* view = new QWidget();
        dimViews.push_back(view);
        return view;
    }

    std::vector<QPointer<FakeStudioOverlay>> overlays;
    std::vector<qreal> minSizes;
    std::vector<QPointer<QWidget>> dimViews;
};

// An X11 window as the window list reports it; frames in root pixels.
inline plat::x11::OnScreenWindow listedWindow(const QRect& frame, const char* title = "Document",
                                              std::optional<std::int64_t> processId = 4242) {
    plat::x11::OnScreenWindow window;
    window.frame = frame;
    window.title = QString::fromUtf8(title);
    window.processId = processId;
    window.type = plat::x11::WindowType::normal;
    return window;
}

}  // namespace tarvo::test
