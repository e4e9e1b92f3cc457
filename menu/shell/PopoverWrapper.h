#pragma once

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QUrl>
#include <QWidget>

#include <functional>

namespace tarvo::menu {

// Who brings a popover up, which decides how it behaves on the desktop.
enum class PopoverOpening {
    // The user opened it (a click on the status item, a row of the menu): it takes the keyboard
    // and closes when another window becomes active, or on Escape.
    byUser,
    // A card that came up by itself (upload completed, upload failed, the sign-up reminder): it
    // never takes the pointer or the keyboard from what the user is doing.
    byItself,
    // There is no tray to hang from: a normal, decorated window of the desktop.
    asWindow,
};

// A popover of the status item: a frameless top-level window holding one root view, 400 points
// wide and as tall as its view fits, placed under the item (above it when the item is in the
// lower half of its screen). It reports each closing, however it came about.
class PopoverWrapper : public QWidget {
    Q_OBJECT
public:
    // Every popover is this wide (points), whatever its view asks for.
    static constexpr int kWidth = 400;

    explicit PopoverWrapper(PopoverOpening opening);
    ~PopoverWrapper() override;

    PopoverOpening opening() const { return opening_; }

    // Takes the view (a child from now on) and fits the popover to it.
    void setRootView(QWidget* view);
    QWidget* rootView() const { return rootView_; }

    // Where the popover hangs from (Qt global coordinates); an empty rectangle stands for the
    // top-right corner of the primary screen's work area. A window is centred on that screen's
    // work area when it first shows.
    void setAnchor(const QRect& anchor) { anchor_ = anchor; }
    const QRect& anchor() const { return anchor_; }

    // kWidth wide, the view's fitting height at that width, placed against the anchor again.
    void fitToContent();
    // The view's height at kWidth: its height for that width when it has one, else its size hint's,
    // within the minimum and maximum heights the view sets.
    int fittingHeight() const;

    // Called each time the popover closes (hidden by the program, the user, Escape or deactivation).
    std::function<void()> onDidClose;
    // Takes the URLs of a drop on the popover, in their order; answers whether they were taken on.
    // Without it the popover takes no drops.
    std::function<bool(const QList<QUrl>& urls)> onFilesDropped;

    // The frame of a popover of `size` against `anchor`, inside `area` (the anchor's screen's work
    // area): centred under the anchor, or over it when the anchor lies in the area's lower half;
    // the area's top-right corner when there is no anchor; always moved into the area.
    static QRect frameFor(const QSize& size, const QRect& anchor, const QRect& area);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();

    PopoverOpening opening_;
    QPointer<QWidget> rootView_;
    QRect anchor_;
    bool placedAsWindow_ = false;
};

}  // namespace tarvo::menu
