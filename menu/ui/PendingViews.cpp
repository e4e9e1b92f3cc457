#include "menu/ui/PendingViews.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tarvo::menu {
namespace {

// Sizes in points, as the menu's rows have them: 13-point text, 15-point titles, 16 points around.
constexpr int kMargin = 16;
constexpr int kTitlePixelSize = 15;
constexpr int kTextPixelSize = 13;

QLabel* label(const QString& text, int pixelSize, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

}  // namespace

PendingCardView::PendingCardView(const QString& headline, const QString& body, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(6);
    layout->addWidget(label(headline, kTitlePixelSize, QFont::DemiBold, this));
    if (!body.isEmpty()) {
        QLabel* text = label(body, kTextPixelSize, QFont::Normal, this);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(text);
    }
}

}  // namespace tarvo::menu
