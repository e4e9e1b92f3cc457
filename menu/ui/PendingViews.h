#pragma once

#include <QWidget>

#include <functional>

namespace tarvo::menu {

class VersionsModel;

// The settings screen until the real one is built: the product's name and version, the versions
// of the still-capture application installed, and a Quit row that ends the program.
class PendingSettingsView : public QWidget {
    Q_OBJECT
public:
    PendingSettingsView(std::function<void()> quit, VersionsModel& versions, QWidget* parent = nullptr);
};

// A card in place of one that is not built yet: a headline and a text that came from outside
// (shown as plain text, wrapped).
class PendingCardView : public QWidget {
    Q_OBJECT
public:
    PendingCardView(const QString& headline, const QString& body, QWidget* parent = nullptr);
};

}  // namespace tarvo::menu
