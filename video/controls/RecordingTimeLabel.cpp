#include "video/controls/RecordingTimeLabel.h"

namespace tarvo::video {

RecordingTimeLabel::RecordingTimeLabel(QWidget* parent) : QLabel(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setTextFormat(Qt::PlainText);
    setFixedSize(kSize);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    setAutoFillBackground(false);
    // Sized in pixels so that two-digit minutes and seconds fit the label's 14-point height.
    QFont font = this->font();
    font.setPixelSize(12);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
}

}  // namespace tarvo::video
