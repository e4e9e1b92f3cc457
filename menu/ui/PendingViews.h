#pragma once

#include <QWidget>

namespace tarvo::menu {

// A card in place of one that is not built yet: a headline and a text that came from outside
// (shown as plain text, wrapped).
class PendingCardView : public QWidget {
    Q_OBJECT
public:
    PendingCardView(const QString& headline, const QString& body, QWidget* parent = nullptr);
};

}  // namespace tarvo::menu
