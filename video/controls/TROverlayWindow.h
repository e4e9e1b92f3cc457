#pragma once

#include "platform/ui/OverlayWindow.h"

#include <QRectF>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>

class QKeyEvent;

// The borderless window of the selection overlays and of a recording's frame and control windows:
// at the overlay level (above normal and screen-saver windows, on every desktop), taking the mouse
// unless told otherwise, able to become key. Frames are in the global space (points, origin at the
// primary screen's bottom-left corner, y up); inside, the window's coordinates are its own
// (origin at its bottom-left corner, y up).
//
// Space, Escape and the arrow keys that no view of the window took are announced on the
// in-process notification centre (plat::NotificationCenter::defaultCenter()), synchronously, with
// a KeyNotification as the object; every other key ends at the window, unused.
class TROverlayWindow : public plat::ui::OverlayWindow {
    Q_OBJECT
public:
    static const QString didPressSpaceNotification;
    static const QString didPressEscapeNotification;
    static const QString didPressArrowKeyNotification;
    // The arrow notification's user information: the key's code (an unsigned 16-bit number).
    static const QString arrowKeyCodeKey;

    // The key codes the notifications speak: the product's own, shared by every platform.
    enum KeyCode : std::uint16_t {
        space = 49,
        escape = 53,
        leftArrow = 123,
        rightArrow = 124,
        downArrow = 125,
        upArrow = 126
    };

    // What a key notification carries: the window whose key it was, and for an arrow its code
    // under arrowKeyCodeKey.
    struct KeyNotification {
        TROverlayWindow* window = nullptr;
        QVariantMap userInfo;
    };

    // The product's code of a Qt key, for the keys that are announced; none for the others.
    static std::optional<std::uint16_t> keyCode(int qtKey);

    // A hidden window whose content covers `frame`.
    explicit TROverlayWindow(const QRectF& frame, bool hasShadow = false);

    // The window's frame in the global space.
    QRectF frameRect() const;
    // Between the window's own coordinates and the global space.
    QRectF convertRectToScreen(const QRectF& rect) const;
    QRectF convertRectFromScreen(const QRectF& rect) const;

protected:
    // Keys no view of the window took end here: announced or dropped, never passed on.
    void keyPressEvent(QKeyEvent* event) override;
};
