#pragma once

#include <QImage>
#include <QWidget>

namespace tarvo::video {

// The webcam's picture in a circle: mirrored (the user sees themselves as in a mirror), filling
// the circle with the picture's middle (aspect fill), the edge antialiased. The circle is the
// largest one centred in the view; outside it the view draws nothing. Before the first picture, or
// without a camera, the circle is dark. Main thread only.
class CameraPreviewView final : public QWidget {
    Q_OBJECT
public:
    static inline const QColor kEmptyColor = QColor(0x20, 0x20, 0x20);

    explicit CameraPreviewView(QWidget* parent = nullptr);

    // The picture shown from now on; a null image shows the empty circle.
    void setFrame(const QImage& frame);
    const QImage& frame() const { return frame_; }

    // Where the circle is, in the view's coordinates.
    QRectF circleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage frame_;
};

}  // namespace tarvo::video
