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

}  // namespace tarvo::menu
