/*
 * Builds the main menu once, as two edition sections, a failed-upload row and their buttons, and
 * afterwards changes only what is visible. Signals from the upload list, the settings, the
 * modifier monitor and the shared submenu state lead to refresh(), which works out visibility
 * again from the current state. Actions go out through the router and the services in the context,
 * many of which may be missing and are tested before use. When the resulting layout takes another
 * size, the view asks its panel to resize the popover.
 */
#include "menu/ui/MenuView.h"

#include "menu/apps/AppInfo.h"
#include "menu/apps/Apps.h"
#include "menu/shell/Analytics.h"
#include "menu/shell/AnalyticsEvents.h"
#include "menu/shell/ServicePages.h"
#include "menu/ui/Artwork.h"
#include "menu/ui/PlainButtons.h"
#include "menu/ui/RecentItemsView.h"
#include "menu/uploads/UploadListModel.h"
#include "platform/core/Localization.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QLabel>

#include <utility>

namespace tarvo::menu {
namespace {

// Plain text keeps Qt from guessing that a translated title holding markup is rich text. The label
// has no parent here; the layout it is added to gives it one.
QLabel* boldLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

}  // namespace

// The submenu state must exist before makeSection() runs, since the rows receive its pointer. The
// call to refresh() comes last because it uses widgets from both sections and the failed-upload
// row.
MenuView::MenuView(Context context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), submenuState_(new AppListSubmenuState(this)) {
    auto* content = new QVBoxLayout(this);
    content->setSpacing(kSpacing);
    content->setContentsMargins(kMargin, kMargin, kMargin, kBottomMargin);

    personalSection_ = makeSection(false);
    content->addWidget(personalSection_);
    teamSection_ = makeSection(true);
    content->addWidget(teamSection_);

    failedRow_ = new QWidget;
    auto* failed = new QHBoxLayout(failedRow_);
    failed->setContentsMargins(kFailedRowPadding, 0, kFailedRowPadding, 0);
    failed->addWidget(new ArtworkView(ArtworkKind::symbol, QStringLiteral("exclamationmark.triangle"),
                                      QSize(SquarePlainButton::kSymbolSide, SquarePlainButton::kSymbolSide)));
    auto* failedText = new QLabel(plat::L(QStringLiteral("Upload Failed")));
    failedText->setTextFormat(Qt::PlainText);
    failed->addWidget(failedText);
    failed->addStretch(1);
    retry_ = new SquarePlainButton(QStringLiteral("arrow.clockwise"), plat::L(QStringLiteral("Retry")),
                                   [this] { retryButtonAction(); });
    failed->addWidget(retry_);
    content->addWidget(failedRow_);
    // Spare height gathers below the rows instead of spreading them apart.
    content->addStretch(1);

    if (context_.uploads) {
        connect(context_.uploads, &UploadListModel::existFailedUploadsChanged, this, &MenuView::refresh);
    }
    connect(submenuState_, &AppListSubmenuState::openAppChanged, this, &MenuView::refresh);
    if (context_.modifierMonitor) {
        connect(context_.modifierMonitor, &ModifierKeyMonitor::isOptionPressedChanged, this, &MenuView::refresh);
    }
    if (context_.settings) {
        connect(context_.settings, &SettingsModel::defaultStillCaptureModeChanged, this, &MenuView::refresh);
        connect(context_.settings, &SettingsModel::defaultVideoCaptureModeChanged, this, &MenuView::refresh);
    }
    refresh();
}

// Called once for each edition: false builds the personal section, true the team one. Besides
// returning the section it stores the gear, rows and link in that edition's members, which
// refresh() relies on.
QWidget* MenuView::makeSection(bool isPloxa) {
    auto* section = new QWidget;
    auto* stack = new QVBoxLayout(section);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(kSectionSpacing);

    auto* headerWidget = new QWidget;
    auto* header = new QHBoxLayout(headerWidget);
    header->setContentsMargins(0, 0, 0, 0);
    if (isPloxa) {
        header->setSpacing(kTeamHeaderSpacing);
        // A fixed height keeps the team header the same whether or not refresh() hides its gear.
        headerWidget->setFixedHeight(kHeaderHeight);
    }
    header->addWidget(new ArtworkView(
        ArtworkKind::image, isPloxa ? QStringLiteral("SmallTarvoPloxaIcon") : QStringLiteral("SmallTarvoIcon"),
        QSize(kHeaderIconSide, kHeaderIconSide)));
    header->addWidget(boldLabel(plat::L(isPloxa ? QStringLiteral("Tarvo Ploxa") : QStringLiteral("Tarvo"))));
    header->addStretch(1);
    auto* gear = new SquarePlainButton(QStringLiteral("gearshape"), std::nullopt, [this] { openSettings(); });
    header->addWidget(gear);
    stack->addWidget(headerWidget);
    stack->addWidget(divider());

    auto* rows = new QVBoxLayout;
    rows->setSpacing(0);
    // Rows of both sections get the same submenu state, so they share one record of which submenu
    // is open.
    AppListItemView::Context rowContext{submenuState_, context_.modifierMonitor, context_.settings, context_.analytics,
                                        context_.services};
    const auto makeRow = [&](Constants::Apps app) {
        auto* row = new AppListItemView(Constants::appInfo(app), rowContext, [this] { close(); });
        addWithOverhang(*rows, row, AppListItemView::kHorizontalPadding);
        return row;
    };
    using Constants::Apps;
    AppListItemView* still = makeRow(isPloxa ? Apps::tarvoPloxa : Apps::tarvo);
    AppListItemView* video = makeRow(isPloxa ? Apps::tarvoVideoPloxa : Apps::tarvoVideo);
    stack->addLayout(rows);
    stack->addWidget(divider());

    if (context_.recentUploads && context_.uploads) {
        // The factory may answer null; then neither the strip nor its padded holder is added.
        if (QWidget* strip = context_.recentUploads(isPloxa, *context_.uploads, [this] { close(); })) {
            auto* holder = new QWidget;
            auto* holderLayout = new QVBoxLayout(holder);
            holderLayout->setContentsMargins(0, kStripTopPadding, 0, 0);
            holderLayout->addWidget(strip);
            // The strip scrolls out to the popover's edges while its tiles at rest line up with the rows.
            addWithOverhang(*stack, holder, RecentItemsView::kOverhang);
            // An empty strip hides itself; its padding goes with it.
            if (auto* recent = qobject_cast<RecentItemsView*>(strip)) {
                // The signal reports later changes only, so the starting state is set by hand.
                holder->setVisible(!recent->isEmpty());
                connect(recent, &RecentItemsView::emptinessChanged, holder,
                        [holder](bool isEmpty) { holder->setVisible(!isEmpty); });
            }
        }
    }

    const QUrl page = isPloxa ? Constants::ploxaCapturesURL() : Constants::capturesURL();
    auto* link = new StretchPlainButton({.title = plat::L(QStringLiteral("view-all-captures")),
                                         .symbol = std::nullopt,
                                         .trailingSymbol = std::nullopt,
                                         .trailingImage = QStringLiteral("OpenExternalIcon"),
                                         .titleAlignment = Qt::AlignTrailing},
                                        [this, page] { openCapturesPage(page); });
    StretchPlainButton::addTo(*stack, link);

    if (isPloxa) {
        teamGear_ = gear;
        teamStill_ = still;
        teamVideo_ = video;
        teamCaptures_ = link;
    } else {
        personalGear_ = gear;
        personalStill_ = still;
        personalVideo_ = video;
        personalCaptures_ = link;
    }
    return section;
}

// The services are asked again on every call, and a missing one counts as "no". With only the team
// edition installed, its section stands alone with its own gear; with both, the two sections show
// and the gear sits in the personal header; with neither, only the personal section shows.
void MenuView::refresh() {
    const bool personalInstalled =
        context_.services.isPersonalAppInstalled && context_.services.isPersonalAppInstalled();
    const bool ploxaInstalled = context_.services.isPloxaAppInstalled && context_.services.isPloxaAppInstalled();
    // With nothing installed the personal section offers the downloads; it gives way only to a
    // team edition installed alone.
    personalSection_->setVisible(personalInstalled || !ploxaInstalled);
    teamSection_->setVisible(ploxaInstalled);
    // The gear shows exactly once: in the team header only when the personal section is not shown.
    teamGear_->setVisible(!personalInstalled);
    const auto canOpen = [this](const QUrl& url) {
        return context_.services.canOpenURL && context_.services.canOpenURL(url);
    };
    // Team rows depend on whether their address can be opened, not on the installed check, so one
    // may be hidden while the other shows.
    teamStill_->setVisible(canOpen(Constants::tarvoPloxaURL()));
    teamVideo_->setVisible(canOpen(Constants::tarvoVideoPloxaURL()));
    failedRow_->setVisible(context_.uploads && context_.uploads->existFailedUploads());
}

void MenuView::openSettings() {
    // The screen is made at the click, so each opening asks the factory for a new one.
    if (context_.router && context_.settingsScreen) context_.router->showInPopover(context_.settingsScreen());
}

void MenuView::openCapturesPage(const QUrl& url) {
    // A page that did not open changes nothing: the popover closes all the same.
    if (context_.services.openURL) context_.services.openURL(url);
    close();
}

// The popover stays open; the row goes when the model signals that no failed uploads remain.
void MenuView::retryButtonAction() {
    if (context_.uploads) context_.uploads->retryFailedUploads();
    if (context_.analytics) context_.analytics->logEvent(analytics_event::retryUpload);
}

void MenuView::close() {
    if (context_.router) context_.router->closePopover();
}

// The base class handles the event first and its answer is returned unchanged; the size check only
// watches.
bool MenuView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // The popover follows the view: once when it shows, then whenever its layout settles on
    // another size.
    if (event->type() == QEvent::Show) {
        // Forgetting the last size makes a view shown again report itself even if its size is the
        // same as before.
        reportedSize_ = QSize();
        reportSize();
    } else if (event->type() == QEvent::LayoutRequest) {
        reportSize();
    }
    return handled;
}

void MenuView::reportSize() {
    // Layout requests can arrive while the view is hidden; the next show event reports the size
    // then.
    if (!isVisible()) return;
    const QSize size = sizeHint();
    if (size == reportedSize_) return;
    // Stored before the panel is called, so a further layout request with the same size stops at
    // the comparison above and cannot start a loop of resizes.
    reportedSize_ = size;
    if (context_.panel) context_.panel->resizePopoverAsync();
}

}  // namespace tarvo::menu
