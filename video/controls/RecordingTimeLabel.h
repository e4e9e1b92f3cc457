#pragma once

#include <QLabel>

namespace tarvo::video {

// The bar's elapsed-time text: white on the bar, not editable, not selectable. It takes no mouse
// presses: they go to what lies under it, so the bar can be dragged by its time.
class RecordingTimeLabel final : public QLabel {
    Q_OBJECT
public:
    static constexpr QSize kSize{45, 14};  // points
    explicit RecordingTimeLabel(QWidget* parent = nullptr);
};

}  // namespace tarvo::video
