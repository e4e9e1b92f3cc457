#pragma once

#include <QColor>
#include <QRect>
#include <QRectF>
#include <QWidget>

namespace tarvo::video {

// The content of a recording's frame window: everything outside the recorded area dimmed, a
// one-point white line just outside the area, and the area itself clear, so the user sees what
// is recorded. Drawn in that order: the dim over the whole view, the outline rectangle in white,
// then the outline rectangle less one point on every side cleared.
class TRFrameView final : public QWidget {
    Q_OBJECT
public:
    // Black at 40 % opacity.
    static inline const QColor kDimColor = QColor::fromRgbF(0, 0, 0, 0.4f);
    static constexpr qreal kOutlineWidth = 1;  // points

    explicit TRFrameView(QWidget* parent = nullptr);

    // The outline's outer rectangle, in the view's coordinates (points, y up from its bottom edge).
    QRectF frameRect() const { return frameRect_; }
    void setFrameRect(const QRectF& frameRect);

    // What the view leaves clear, in widget coordinates (y down): the frame rectangle less the
    // outline.
    QRect clearRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF frameRect_;
};

}  // namespace tarvo::video
