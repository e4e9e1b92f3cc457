#pragma once

#include "menu/shell/PopoverViews.h"

#include <QWidget>

#include <functional>

namespace tarvo::menu {

// The popover's main menu until the real one is built: the product's name and version, and a
// Quit row that ends the program as the settings screen's Quit does.
class PendingMenuView : public QWidget {
    Q_OBJECT
public:
    explicit PendingMenuView(std::function<void()> quit, QWidget* parent = nullptr);
};

// A card in place of one that is not built yet: a headline and a text that came from outside
// (shown as plain text, wrapped).
class PendingCardView : public QWidget {
    Q_OBJECT
public:
    PendingCardView(const QString& headline, const QString& body, QWidget* parent = nullptr);
};

// The popover's views until the real ones are built: the stand-in main menu and plain cards.
class PendingPopoverViews final : public PopoverViews {
public:
    explicit PendingPopoverViews(std::function<void()> quit) : quit_(std::move(quit)) {}

    RootView mainMenu(Router& router, ContainerPanel& panel) override;
    RootView uploadCompleted(const QUrl& url, const TApp& app, std::function<void()> dismiss) override;
    RootView error(const TrError& error, const TApp& app) override;
    RootView signUpReminder() override;

private:
    std::function<void()> quit_;
};

}  // namespace tarvo::menu
