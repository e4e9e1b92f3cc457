#pragma once

#include <QPointer>
#include <QRectF>
#include <QScreen>

namespace tarvo::video {

// A window picked for recording: the screen it belongs to and its rectangle there, in points in
// the screen's own coordinates (origin at its bottom-left corner, y up), already in the even form
// of a recorded area. Each hit test makes a new one.
class TRWindowSelectionResult {
public:
    TRWindowSelectionResult(QScreen* screen, const QRectF& screenLocalRect)
        : screen_(screen), screenLocalRect_(screenLocalRect) {}

    // None once the screen has gone.
    QScreen* screen() const { return screen_; }
    QRectF screenLocalRect() const { return screenLocalRect_; }

private:
    QPointer<QScreen> screen_;
    QRectF screenLocalRect_;
};

}  // namespace tarvo::video
