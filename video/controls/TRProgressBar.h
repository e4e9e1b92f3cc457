#pragma once

#include <QColor>
#include <QPainterPath>
#include <QWidget>

#include <atomic>

namespace tarvo::video {

// The thin bar that shows a share from 0 to 1: a grey body with the share drawn from the left in
// the style's colour, its width rounded up to whole points.
//
// setProgress may be called from any thread: the value is kept in an atomic (the latest call
// wins) and the redraw is posted to the widget's thread.
class TRProgressBar final : public QWidget {
    Q_OBJECT
public:
    static inline const QColor kBodyColor = QColor::fromRgb(64, 64, 64);
    static inline const QColor kProgressColor = QColor::fromRgb(211, 58, 19);             // style 0
    static inline const QColor kOtherStyleProgressColor = QColor::fromRgb(61, 135, 244);  // any other style

    explicit TRProgressBar(QWidget* parent = nullptr);

    // Named so as not to hide QWidget::setStyle(QStyle*).
    unsigned barStyle() const { return style_; }
    void setBarStyle(unsigned style);

    double progress() const { return progress_.load(); }
    // Clamped to 0...1 (anything that is not a number counts as 0); redrawn asynchronously.
    void setProgress(double progress);

    // The width of the share drawn on a bar `width` points wide.
    static int progressWidth(double progress, int width);
    // A closed path around `rect` whose corners are rounded by tangent arcs of `cornerRadius`.
    static QPainterPath roundedPath(const QRectF& rect, qreal cornerRadius);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void drawBody(QPainter& painter, const QRectF& rect);
    void drawProgress(QPainter& painter, const QRectF& rect);

    unsigned style_ = 0;
    std::atomic<double> progress_{0.0};
};

}  // namespace tarvo::video
