#pragma once

// Doubles for the status item's tests: a tray that records what it is shown, views that are plain
// labels of a chosen height, and a model of uploads on a temporary XDG tree.

#include "menu/apps/TApp.h"
#include "menu/shell/LaunchAtLogin.h"
#include "menu/shell/PopoverViews.h"
#include "menu/shell/StatusMenuController.h"
#include "menu/uploads/UploadListModel.h"
#include "platform/ui/StatusItem.h"
#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"

#include <QColor>
#include <QLabel>
#include <QPixmap>

#include <chrono>
#include <memory>
#include <vector>

namespace tarvo::test {

// A login item that is never set and ignores being set, for views that only show the switch.
class NoLoginItem : public menu::LaunchAtLogin {
public:
    bool shouldLaunchAtLogin() const override { return false; }
    void applyLaunchAtLogin(bool) override {}
};

// A tray item that is not on any desktop: the test says whether a tray host is there, where the
// item is, and clicks it.
class FakeStatusItem : public plat::ui::StatusItem {
public:
    void setIcon(const QIcon& icon) override {
        icon_ = icon;
        ++iconChanges;
    }
    void setToolTip(const QString& text) override { toolTip = text; }
    bool isAvailable() const override { return available; }
    QRect anchor() const override { return anchorRect; }

    void click() { emit clicked(); }
    const QIcon& icon() const { return icon_; }

    bool available = true;
    QRect anchorRect{900, 0, 22, 22};
    QString toolTip;
    int iconChanges = 0;

private:
    QIcon icon_;
};

// Icons told apart by their cache keys: one for the product's icon, twelve spinner frames.
inline menu::StatusIcons distinctIcons() {
    const auto iconOf = [](int hue) {
        QPixmap pixmap(8, 8);
        pixmap.fill(QColor::fromHsv(hue, 200, 200));
        return QIcon(pixmap);
    };
    menu::StatusIcons icons;
    icons.menuIcon = iconOf(0);
    for (int frame = 0; frame < 12; ++frame) icons.spinnerFrames.push_back(iconOf(20 + frame * 25));
    return icons;
}

inline bool isSpinnerFrame(const menu::StatusIcons& icons, const QIcon& icon) {
    for (const QIcon& frame : icons.spinnerFrames) {
        if (frame.cacheKey() == icon.cacheKey()) return true;
    }
    return false;
}

// Root views that are labels naming their kind, of a height the test chooses; records what the
// controller asked for.
class LabelViews : public menu::PopoverViews {
public:
    struct Calls {
        int mainMenus = 0;
        std::vector<QString> cards;  // "uploadCompleted <url>", "error <message> <code>", "signUpReminder"
        std::function<void()> lastDismiss;
        std::function<void(menu::UploadConfirmation)> lastAnswer;
    };

    explicit LabelViews(std::shared_ptr<Calls> calls) : calls_(std::move(calls)) {}

    static menu::RootView label(menu::RootView::Kind kind, const QString& text, int height = 120) {
        return {kind, [text, height](menu::ModifierKeyMonitor&) {
                    auto* view = new QLabel(text);
                    view->setFixedHeight(height);
                    return view;
                }};
    }

    menu::RootView mainMenu(menu::Router&, menu::ContainerPanel&) override {
        ++calls_->mainMenus;
        return label(menu::RootView::Kind::mainMenu, QStringLiteral("main menu"), 200);
    }
    menu::RootView uploadSelection(menu::Router&, const std::vector<menu::FileToUpload>& files) override {
        calls_->cards.push_back(QStringLiteral("uploadSelection %1").arg(files.size()));
        return label(menu::RootView::Kind::uploadSelection, QStringLiteral("upload selection"));
    }
    menu::RootView uploadConfirmation(menu::Router&, const std::vector<menu::FileToUpload>& files,
                                      std::function<void(menu::UploadConfirmation)> answered) override {
        calls_->cards.push_back(QStringLiteral("uploadConfirmation %1").arg(files.size()));
        calls_->lastAnswer = std::move(answered);
        return label(menu::RootView::Kind::uploadConfirmation, QStringLiteral("upload confirmation"));
    }
    menu::RootView notUploaded(menu::NotUploadedReason reason, const std::vector<menu::FileToUpload>& files) override {
        calls_->cards.push_back(QStringLiteral("notUploaded %1 %2").arg(int(reason)).arg(files.size()));
        return label(menu::RootView::Kind::notUploaded, QStringLiteral("not uploaded"));
    }
    menu::RootView uploadCompleted(const QUrl& url, const QString&, const menu::TApp&,
                                   std::function<void()> dismiss) override {
        calls_->cards.push_back(QStringLiteral("uploadCompleted ") + url.toString());
        calls_->lastDismiss = std::move(dismiss);
        return label(menu::RootView::Kind::uploadCompleted, QStringLiteral("upload completed"));
    }
    menu::RootView error(const menu::TrError& error, const menu::TApp&) override {
        calls_->cards.push_back(QStringLiteral("error %1 %2").arg(error.message).arg(error.code));
        return label(menu::RootView::Kind::error, error.message);
    }
    menu::RootView signUpReminder() override {
        calls_->cards.push_back(QStringLiteral("signUpReminder"));
        return label(menu::RootView::Kind::signUpReminder, QStringLiteral("sign up"));
    }

private:
    std::shared_ptr<Calls> calls_;
};

// An upload list on the XDG tree of the test, without bus, retries or time-outs that could fire.
inline menu::UploadListModel::Dependencies quietUploadDependencies() {
    using namespace std::chrono_literals;
    return {plat::Defaults::standard(build::text(build::kMenuBundleId)),
            nullptr,
            {},
            ServiceLinkRule{QStringLiteral("tarvo.app"), std::nullopt},
            {},
            nullptr,
            {1h, 1h}};
}

}  // namespace tarvo::test
