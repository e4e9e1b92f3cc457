#pragma once

#include <QToolButton>

namespace tarvo::menu {

// The 24-point round-cornered button with the "ellipsis" symbol in white that opens the actions of
// an upload from its picture: the accent colour under the pointer, else "TextColor". It opens its
// menu on a press and never takes the keyboard focus.
class EllipsisMenuButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kSide = 24;  // points
    // Its distance from the picture's top-left corner, in points.
    static constexpr int kInset = 8;

    explicit EllipsisMenuButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

}  // namespace tarvo::menu
