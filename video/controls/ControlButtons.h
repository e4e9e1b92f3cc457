#pragma once

#include <QColor>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <chrono>

namespace tarvo::video {

// A button of the control bar that draws itself: an optional background and one image (by
// artwork name, see ControlImages.h) filling the button. clicked() is emitted when a left press
// is released inside the button while it is enabled; a press released outside does nothing, and
// a disabled button never acts. The image is part of the button, so a click on it reaches the
// button.
class ControlButton : public QWidget {
    Q_OBJECT
public:
    // The image shown now; empty for none.
    QString image() const { return shownImage_; }
    virtual void setImage(const QString& name);
    // The pointer is over the button.
    bool isPointerInside() const { return mouseEnter_; }
    QSize sizeHint() const override { return size(); }

signals:
    void clicked();

protected:
    ControlButton(int side, QWidget* parent);

    void showImage(const QString& name);
    void setImageOpacity(qreal opacity);
    qreal imageOpacity() const { return imageOpacity_; }

    // Hooks for the three kinds: the background, and what a press and the pointer change.
    virtual void drawBackground(QPainter& painter) { (void)painter; }
    virtual void pressed() {}
    virtual void released() {}
    virtual void pointerEntered(bool inside) { (void)inside; }
    // How opaque the image is drawn while the button is disabled.
    virtual qreal disabledImageOpacity() const { return 1.0; }

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString shownImage_;
    qreal imageOpacity_ = 1.0;
    bool mouseEnter_ = false;
    bool pressedInside_ = false;
};

// The 48-point round buttons (cancel, restart, pause or record, done): an oval in grey 70, grey
// 63 while pressed. Their disabled look comes with their own "…_disabled" artwork.
class CircleButton final : public ControlButton {
    Q_OBJECT
public:
    static constexpr int kSide = 48;  // points
    static inline const QColor kDefaultBackgroundColor = QColor::fromRgb(70, 70, 70);
    static inline const QColor kActiveBackgroundColor = QColor::fromRgb(63, 63, 63);

    explicit CircleButton(QWidget* parent = nullptr);
    QColor backgroundColor() const { return backgroundColor_; }

protected:
    void drawBackground(QPainter& painter) override;
    void pressed() override;
    void released() override;

private:
    QColor backgroundColor_ = kDefaultBackgroundColor;
};

// A button that can cycle through a list of images, one step every half second. Setting a single
// image empties the list and so stops the cycle; a new list is shown from its first image at once
// and the next step continues from the old index. A press dims the image to 0.7.
class CyclingImageButton : public ControlButton {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCycleInterval{500};
    static constexpr qreal kPressedImageOpacity = 0.7;
    // Toggles and carets have no "…_disabled" artwork; a disabled one is drawn faint.
    static constexpr qreal kDisabledImageOpacity = 0.35;

    void setImage(const QString& name) override;
    QStringList images() const { return icons_; }
    void setImages(const QStringList& names);
    int iconIndex() const { return iconIdx_; }
    // One step of the cycle (the timer's action).
    void nextIcon();
    // The cycle's timer, so that a test can look at it or speed it up.
    QTimer& cycleTimer() { return timer_; }

protected:
    CyclingImageButton(int side, QWidget* parent);
    void pressed() override;
    void released() override;
    qreal disabledImageOpacity() const override { return kDisabledImageOpacity; }

private:
    QTimer timer_;
    QStringList icons_;
    int iconIdx_ = 0;
};

// The 32-point toggles (microphone, system audio, camera): a rounded rectangle (radius 3) in the
// bar's own grey 31, lit to grey 63 at 0.7 while the pointer is over an enabled toggle.
class ControllerButton final : public CyclingImageButton {
    Q_OBJECT
public:
    static constexpr int kSide = 32;           // points
    static constexpr qreal kCornerRadius = 3;  // points
    static inline const QColor kDefaultBackgroundColor = QColor::fromRgb(31, 31, 31);
    static inline const QColor kActiveBackgroundColor = QColor::fromRgbF(63 / 255.0, 63 / 255.0, 63 / 255.0, 0.7);

    explicit ControllerButton(QWidget* parent = nullptr);
    QColor backgroundColor() const { return backgroundColor_; }

protected:
    void drawBackground(QPainter& painter) override;
    void pointerEntered(bool inside) override;

private:
    QColor backgroundColor_ = kDefaultBackgroundColor;
};

// The 16-point carets that open the camera and microphone menus; no background of their own.
class ShowMenuButton final : public CyclingImageButton {
    Q_OBJECT
public:
    static constexpr int kSide = 16;  // points
    explicit ShowMenuButton(QWidget* parent = nullptr);
};

}  // namespace tarvo::video
