/*
 * Builds one row of the capture menu and the submenu window beside it, and turns clicks into
 * captures or a visit to the download page. What a row shows is settled in refresh(), which the
 * constructor runs once everything is built and which the watched models' signals run again. The
 * open submenu is recorded in the shared AppListSubmenuState, not in the row: hovering writes it,
 * its signal refreshes the rows connected to it, and each then shows or hides its own window.
 * Captures from the row, its buttons and the submenu meet in start(), where `done_` must stay the
 * last step.
 */
#include "menu/ui/AppListItemView.h"

#include "menu/apps/AppInfo.h"
#include "menu/shell/Analytics.h"
#include "menu/shell/AnalyticsEvents.h"
#include "menu/shell/KeyComboText.h"
#include "menu/shell/ServicePages.h"
#include "menu/shell/SettingsModel.h"
#include "menu/ui/Artwork.h"
#include "menu/ui/MenuColors.h"
#include "menu/ui/ModifierKeyMonitor.h"
#include "menu/ui/PlainButtons.h"
#include "platform/core/Localization.h"
#include "platform/dbus/WorkspaceOpener.h"
#include "platform/ui/KeyboardState.h"
#include "shared/TarvoAppDestination.h"

#include <QBoxLayout>
#include <QEnterEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace tarvo::menu {
namespace {

// These are localization keys, compared with the untranslated `app_.title` to tell the kinds of
// row apart. A title that differs from the first loses the countdown, the camera symbol and the
// Alt hint.
const QString kStillCaptureTitle = QStringLiteral("take-screenshot");
const QString kVideoTitle = QStringLiteral("record-video");

// Plain text is forced because QLabel otherwise guesses from the content whether a string is rich
// text.
QLabel* textLabel(int pixelSize, QWidget* parent = nullptr) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    return label;
}

// The label's own colour, also inside a button (whose children would take the button's text colour).
void setTextColor(QLabel& label, const QColor& color) {
    // Role and palette entry go together: the colour is written to WindowText alone, so a label
    // drawing with another role would not show it.
    label.setForegroundRole(QPalette::WindowText);
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, color);
    label.setPalette(palette);
}

// The "…" button of a row: the symbol on a background that darkens while the pointer is on it.
// It reports the pointer coming and going; a click opens the submenu too, for a pointer that
// rested on the button while the submenu was closed by another row.
class EllipsisButton final : public QWidget {
public:
    // Both callbacks are called without a check, so neither may be empty: an empty std::function
    // throws when called.
    EllipsisButton(std::function<void(bool inside)> hover, std::function<void()> press, QWidget* parent = nullptr)
        : QWidget(parent), hover_(std::move(hover)), press_(std::move(press)) {
        setFixedSize(AppListItemView::kTrailingSide, AppListItemView::kTrailingSide);
        setAccessibleName(QStringLiteral("ellipsis"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new ArtworkView(ArtworkKind::symbol, QStringLiteral("ellipsis"),
                                          QSize(SquarePlainButton::kSymbolSide, SquarePlainButton::kSymbolSide)),
                          0, Qt::AlignCenter);
    }

    bool isHovered() const { return hovered_; }

protected:
    void paintEvent(QPaintEvent*) override {
        // Without the pointer nothing is painted, so the row's own background shows through around
        // the symbol.
        if (!hovered_) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), PlainButton::kCornerRadius, PlainButton::kCornerRadius);
        painter.fillPath(shape, colors::hover());
    }
    void enterEvent(QEnterEvent* event) override {
        hovered_ = true;
        update();
        hover_(true);
        QWidget::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        hovered_ = false;
        update();
        hover_(false);
        QWidget::leaveEvent(event);
    }
    // Taken here, so the row under the button does not start a capture.
    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        press_();
    }
    // The release follows the accepted press to this widget. Left unaccepted, as QWidget does by
    // default, it would travel up to the row's button.
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

private:
    std::function<void(bool)> hover_;
    std::function<void()> press_;
    bool hovered_ = false;
};

}  // namespace

// The functions hold no state and ask the system or the shared models at each call, so a row that
// refreshes sees current answers. The submenu delay keeps its default.
MenuServices MenuServices::standard() {
    MenuServices services;
    services.canOpenURL = [](const QUrl& url) { return tarvo::canOpenURL(url); };
    services.openURL = [](const QUrl& url) { return tarvo::openURL(url); };
    services.openFolder = [](const QString& folder) { return plat::WorkspaceOpener::openFolder(folder); };
    services.openCapture = [](const TApp& app, const std::vector<TAppConfigurationItem>& configuration,
                              std::optional<int> timer) { app.openCapture(configuration, timer); };
    services.isPersonalAppInstalled = [] { return menu::isPersonalAppInstalled(); };
    services.isPloxaAppInstalled = [] { return menu::isPloxaAppInstalled(); };
    services.isAltKeyDown = [] { return plat::ui::isAltKeyDown(); };
    services.shortcutActions = [] {
        const HotKeyModel& model = HotKeyModel::shared();
        // A copy, so appending the team actions leaves the model's own list alone. The order
        // matters, since a lookup in shortcutText() stops at the first match.
        ShortcutActions candidates = model.shortcutActions();
        candidates.insert(candidates.end(), model.ploxaShortcutActions().begin(), model.ploxaShortcutActions().end());
        return candidates;
    };
    services.shortcutText = [](const KeyCombination& combination) { return keyComboDisplayText(combination); };
    return services;
}

void AppListSubmenuState::setOpenApp(std::optional<TApp> app) {
    // Compared before the move, while `app` still holds its value. Setting the same application
    // twice emits once, which also ends the loop in which a refresh hides a submenu and the hiding
    // writes the state again.
    const bool changed = app.has_value() != openApp_.has_value() || (app && !(*app == *openApp_));
    openApp_ = std::move(app);
    if (changed) emit openAppChanged();
}

AppListItemView::AppListItemView(TApp app, Context context, std::function<void()> done, QWidget* parent)
    : QWidget(parent), app_(std::move(app)), context_(std::move(context)), done_(std::move(done)) {
    auto* label = new QWidget;
    // The padding is part of the fixed height: 26 + 2 * 3 = 32 points.
    label->setFixedHeight(kRowHeight + 2 * kVerticalPadding);
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(kHorizontalPadding, kVerticalPadding, kHorizontalPadding, kVerticalPadding);

    icon_ = new ArtworkView(
        ArtworkKind::symbol,
        isStillCaptureRow() ? QStringLiteral("camera.circle.fill") : QStringLiteral("video.circle.fill"),
        QSize(kIconSide, kIconSide));
    row->addWidget(icon_);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    title_ = textLabel(kTitlePixelSize);
    titles->addWidget(title_);
    notInstalled_ = textLabel(kNotInstalledPixelSize);
    notInstalled_->setText(plat::L(QStringLiteral("the-latest-version-is-not-installed")));
    setTextColor(*notInstalled_, colors::secondaryText(palette()));
    titles->addWidget(notInstalled_);
    row->addLayout(titles);
    row->addStretch(1);

    shortcut_ = textLabel(kShortcutPixelSize);
    setTextColor(*shortcut_, colors::secondaryText(palette()));
    row->addWidget(shortcut_);

    download_ =
        new SquarePlainButton(QStringLiteral("icloud.and.arrow.down"), std::nullopt, [this] { openDownloadPage(); });
    row->addWidget(download_);
    // Hovering goes through onMenuHover(), which delays the closing; a press opens at once and
    // leaves the hover flag as it is.
    ellipsis_ = new EllipsisButton([this](bool inside) { onMenuHover(inside); }, [this] { setSubmenuPresented(true); });
    row->addWidget(ellipsis_);
    // As large as the "…" button, so a video row without a submenu keeps its shortcut text in line
    // with rows that have one.
    emptySpace_ = new QWidget;
    emptySpace_->setFixedSize(kTrailingSide, kTrailingSide);
    row->addWidget(emptySpace_);
    // With two or more targets the submenu offers them and no buttons are made here; with one
    // target there is one button, with none no button. This is decided once, while refresh() only
    // shows or hides the buttons. The lambda holds its own copy of the item.
    if (app_.availableCaptureTarget.size() < 2) {
        for (const TAppConfigurationItem& item : app_.availableCaptureTarget) {
            auto* button =
                new SquarePlainButton(item.symbol, plat::L(item.tooltip), [this, item] { launchTarget(item); });
            targetButtons_.push_back(button);
            row->addWidget(button);
        }
    }

    // The row's click names the crop capture, and launch() decides whether the studio capture
    // takes its place.
    rowButton_ = new PlainButton({}, label, [this] { launch(TAppConfigurationItem::crop()); });
    rowButton_->setAccessibleName(plat::L(app_.title));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(rowButton_);

    // Each model is optional. Without the submenu state no submenu opens, without the monitor no
    // countdown is shown, and without the settings studio is never the default.
    if (context_.submenuState) {
        connect(context_.submenuState, &AppListSubmenuState::openAppChanged, this, &AppListItemView::refresh);
    }
    if (context_.modifierMonitor) {
        connect(context_.modifierMonitor, &ModifierKeyMonitor::isOptionPressedChanged, this, &AppListItemView::refresh);
    }
    if (context_.settings) {
        connect(context_.settings, &SettingsModel::defaultStillCaptureModeChanged, this, &AppListItemView::refresh);
        connect(context_.settings, &SettingsModel::defaultVideoCaptureModeChanged, this, &AppListItemView::refresh);
    }
    // Must follow the creation of all the parts, because refresh() uses them without null checks.
    refresh();
}

// The submenu is also a child of the row, but QWidget's destructor would delete it only after the
// row's own members are gone. Deleting a null pointer is harmless for a row that never opened one.
AppListItemView::~AppListItemView() {
    // The submenu is a window of its own that calls back into the row as it closes: it goes while
    // the row is whole.
    delete submenu_;
}

bool AppListItemView::isStillCaptureRow() const { return app_.title == kStillCaptureTitle; }

// Follows the monitor's last reported state and serves the texts only; launch() asks for the live
// key instead.
bool AppListItemView::showsCountdown() const {
    return isStillCaptureRow() && context_.modifierMonitor && context_.modifierMonitor->isOptionPressed();
}

bool AppListItemView::isStudioDefault() const {
    if (!context_.settings) return false;
    // Only the video title selects the video setting; any other title falls to the still-capture
    // one.
    const DefaultCaptureMode mode = app_.title == kVideoTitle ? context_.settings->defaultVideoCaptureMode()
                                                              : context_.settings->defaultStillCaptureMode();
    return mode == DefaultCaptureMode::studio;
}

// Both conditions are needed: with studio as the default mode but only display and window among
// the targets, a click still starts a crop capture.
bool AppListItemView::isStudioRedirect() const {
    const auto& targets = app_.availableCaptureTarget;
    return std::find(targets.begin(), targets.end(), TAppConfigurationItem::studio()) != targets.end() &&
           isStudioDefault();
}

// Compares the whole application rather than a row pointer, so the shared state needs no knowledge
// of the rows.
bool AppListItemView::isSubmenuPresented() const {
    return context_.submenuState && context_.submenuState->openApp() && *context_.submenuState->openApp() == app_;
}

void AppListItemView::setSubmenuPresented(bool presented) {
    if (!context_.submenuState) return;
    if (presented) {
        context_.submenuState->setOpenApp(app_);
    } else if (isSubmenuPresented()) {
        // Only this row's own submenu: a row that closes late leaves another row's open.
        context_.submenuState->setOpenApp(std::nullopt);
    }
}

void AppListItemView::launch(const TAppConfigurationItem& item) {
    // Only crop is redirected. Display and window captures from the submenu keep their target
    // whatever the default mode is.
    if (item == TAppConfigurationItem::crop() && isStudioRedirect()) {
        start({TAppConfigurationItem::studio()}, std::nullopt, TAppConfigurationItem::studio().title);
        return;
    }
    // The key's state at the click: it may have been pressed after the row was last drawn.
    const bool countdown = isStillCaptureRow() && context_.services.isAltKeyDown && context_.services.isAltKeyDown();
    start({item}, countdown ? std::optional(kCountdownSeconds) : std::nullopt, item.title);
}

// Starts whichever of crop and studio the row's click does not. It calls start() directly, because
// launch() would turn crop back into studio in just the case where crop is wanted.
void AppListItemView::launchAlternateMode() {
    const TAppConfigurationItem& item =
        isStudioRedirect() ? TAppConfigurationItem::crop() : TAppConfigurationItem::studio();
    start({item}, std::nullopt, item.title);
}

// Bypasses launch(), so neither the studio redirect nor the Alt key affects a target button.
void AppListItemView::launchTarget(const TAppConfigurationItem& item) { start({item}, std::nullopt, item.title); }

void AppListItemView::start(const std::vector<TAppConfigurationItem>& configuration, std::optional<int> timer,
                            const QString& mode) {
    // The request goes out before the event is logged, and each step is skipped when its service
    // is absent; `done_` still runs then.
    if (context_.services.openCapture) context_.services.openCapture(app_, configuration, timer);
    if (context_.analytics) {
        context_.analytics->logEvent(analytics_event::launchCaptureApp,
                                     analytics_event::launchCaptureAppParameters(app_.title, app_.isPloxa, mode));
    }
    // Last: closing the popover may take the row with it.
    if (done_) done_();
}

// Closes the popover whether or not the URL could be opened, and logs no capture event.
void AppListItemView::openDownloadPage() {
    if (context_.services.openURL) context_.services.openURL(Constants::downloadURL());
    if (done_) done_();
}

QString AppListItemView::titleText() const {
    return plat::L(showsCountdown() ? QStringLiteral("capture-with-countdown") : app_.title);
}

QString AppListItemView::targetTitle(const QString& key) const {
    // The countdown texts have keys of their own: "capture-window" becomes
    // "countdown-capture-window" while Alt is down. A new target title therefore needs both keys
    // translated.
    return plat::L(showsCountdown() ? QStringLiteral("countdown-") + key : key);
}

std::optional<QString> AppListItemView::shortcutText(const std::vector<TAppConfigurationItem>& configuration) const {
    if (!context_.services.shortcutActions) return std::nullopt;
    for (const auto& action : context_.services.shortcutActions()) {
        // Null actions are passed over. The configurations are compared as whole lists, so an
        // action for crop plus another item does not match a lookup for crop alone.
        if (!action || action->app().scheme != app_.scheme || action->configuration() != configuration) continue;
        // The first match decides, also when it has no combination.
        if (!action->keyCombo() || !context_.services.shortcutText) return std::nullopt;
        return context_.services.shortcutText(*action->keyCombo());
    }
    return std::nullopt;
}

// Entering opens the submenu at once, leaving closes it only after a delay. With 200 ms, a pointer
// that leaves the button and reaches the submenu 120 ms later has set `isPopoverHovered_` by the
// time of the check, and the submenu stays.
void AppListItemView::onMenuHover(bool inside) {
    isMenuHovered_ = inside;
    if (inside) {
        setSubmenuPresented(true);
        return;
    }
    // The states as they are when the check runs, not as they are now.
    QTimer::singleShot(context_.services.submenuCloseDelay, this, [this] {
        if (isPopoverHovered_ || isMenuHovered_) return;
        setSubmenuPresented(false);
    });
}

// Leaving the submenu closes it without delay; a pointer that goes back to the "…" button opens it
// again through that button's enter event.
void AppListItemView::onPopoverHover(bool inside) {
    isPopoverHovered_ = inside;
    if (!inside) setSubmenuPresented(false);
}

void AppListItemView::refresh() {
    // A missing canOpenURL counts as not installed, which leaves the download button as the only
    // trailing control.
    const bool installed = context_.services.canOpenURL && context_.services.canOpenURL(app_.scheme);
    const bool countdown = showsCountdown();
    title_->setText(titleText());
    notInstalled_->setVisible(!installed);

    const std::optional<QString> shortcut = shortcutText({TAppConfigurationItem::crop()});
    shortcut_->setText(shortcut.value_or(QString()));
    // Hidden during the countdown, when the title names a different capture from the one the
    // shortcut belongs to.
    shortcut_->setVisible(shortcut.has_value() && !countdown);

    // The conditions exclude each other, so one kind of trailing part shows at most. Not installed
    // gives the download button; installed with three targets gives "…"; installed with one target
    // gives the empty space on a video row and the target's button on other rows.
    const bool manyTargets = app_.availableCaptureTarget.size() >= 2;
    download_->setVisible(!installed);
    ellipsis_->setVisible(installed && manyTargets);
    emptySpace_->setVisible(installed && !manyTargets && app_.title == kVideoTitle);
    for (SquarePlainButton* button : targetButtons_) {
        button->setVisible(installed && !manyTargets && app_.title != kVideoTitle);
    }

    // isVisibleTo() answers for the button as if the row were on screen, so the result also holds
    // before the popover is shown. An application that has gone hides its "…" button and so closes
    // its submenu too.
    showSubmenu(isSubmenuPresented() && ellipsis_->isVisibleTo(this));
}

void AppListItemView::showSubmenu(bool shown) {
    // Hiding comes back through the submenu's hideEvent() to onPopoverHover(false), which clears
    // the shared state if this row still holds it.
    if (!shown) {
        if (submenu_) submenu_->hide();
        return;
    }
    if (!submenu_) submenu_ = new AppListSubmenu(*this);
    // The texts come before the placement, because they decide the size that placeBeside() works
    // with.
    submenu_->refresh();
    // A row that is off screen has no useful global position, so the submenu is prepared but not
    // shown.
    if (!isVisible()) return;
    submenu_->placeBeside(QRect(ellipsis_->mapToGlobal(QPoint(0, 0)), ellipsis_->size()));
    submenu_->show();
}

void AppListItemView::hideEvent(QHideEvent* event) {
    // The submenu is a top-level window, and Qt does not hide those along with a parent's child
    // widgets.
    if (submenu_) submenu_->hide();
    QWidget::hideEvent(event);
}

// Entries are built once, for the targets the application offers. The pointers of the others stay
// null, which refresh() checks before it touches their labels.
AppListSubmenu::AppListSubmenu(AppListItemView& row)
    : QWidget(&row, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus), row_(row) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(kSpacing);

    const auto& targets = row_.app().availableCaptureTarget;
    const auto offers = [&](const TAppConfigurationItem& item) {
        return std::find(targets.begin(), targets.end(), item) != targets.end();
    };
    if (offers(TAppConfigurationItem::display())) {
        const Entry entry = addEntry([this] { row_.launch(TAppConfigurationItem::display()); });
        display_ = entry.button;
        displayTitle_ = entry.title;
        displayShortcut_ = entry.shortcut;
    }
    if (offers(TAppConfigurationItem::window())) {
        const Entry entry = addEntry([this] { row_.launch(TAppConfigurationItem::window()); });
        window_ = entry.button;
        windowTitle_ = entry.title;
        windowShortcut_ = entry.shortcut;
    }
    if (offers(TAppConfigurationItem::studio())) {
        // Unlike the two entries above it takes no countdown, and its shortcut label stays hidden
        // for good.
        const Entry entry = addEntry([this] { row_.launchAlternateMode(); });
        alternate_ = entry.button;
        alternateTitle_ = entry.title;
        entry.shortcut->hide();
    }
    // Only still-capture rows react to Alt, so only they explain it.
    if (row_.isStillCaptureRow()) {
        layout->addWidget(divider());
        hint_ = textLabel(kHintPixelSize);
        hint_->setText(plat::L(QStringLiteral("option-key-countdown-hint")));
        hint_->setContentsMargins(8, 2, 8, 2);
        setTextColor(*hint_, colors::secondaryText(palette()));
        layout->addWidget(hint_);
    }
}

// Appends one button to the submenu's layout, which the constructor must have installed already.
// The returned pointers are how refresh() reaches the labels later.
AppListSubmenu::Entry AppListSubmenu::addEntry(std::function<void()> action) {
    auto* label = new QWidget;
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(8, 4, 8, 4);
    Entry entry;
    entry.title = textLabel(kTextPixelSize);
    entry.title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(entry.title);
    row->addStretch(1);
    entry.shortcut = textLabel(kTextPixelSize);
    setTextColor(*entry.shortcut, colors::secondaryText(palette()));
    row->addWidget(entry.shortcut);
    entry.button = new PlainButton({}, label, std::move(action));
    layout()->addWidget(entry.button);
    return entry;
}

void AppListSubmenu::refresh() {
    const bool countdown = row_.showsCountdown();
    // The same rule as in the row: a label without a shortcut is hidden, and a countdown hides
    // them all.
    const auto showShortcut = [countdown](QLabel* label, const std::optional<QString>& text) {
        label->setText(text.value_or(QString()));
        label->setVisible(text.has_value() && !countdown);
    };
    if (display_) {
        displayTitle_->setText(row_.targetTitle(QStringLiteral("capture-full-screen")));
        display_->setAccessibleName(displayTitle_->text());
        showShortcut(displayShortcut_, row_.shortcutText({TAppConfigurationItem::display()}));
    }
    if (window_) {
        windowTitle_->setText(row_.targetTitle(QStringLiteral("capture-window")));
        window_->setAccessibleName(windowTitle_->text());
        // The shortcut that captures the active window is the one a window capture has.
        showShortcut(windowShortcut_, row_.shortcutText({TAppConfigurationItem::activeWindow()}));
    }
    if (alternate_) {
        // Must agree with launchAlternateMode(): both ask isStudioRedirect(), so the text names
        // the capture the click starts.
        alternateTitle_->setText(
            plat::L(row_.isStudioRedirect() ? QStringLiteral("capture-quick") : QStringLiteral("capture-studio")));
        alternate_->setAccessibleName(alternateTitle_->text());
    }
    // Translated titles and countdown variants differ in width, so the window is fitted again
    // after each change of text.
    adjustSize();
}

void AppListSubmenu::placeBeside(const QRect& anchor) {
    adjustSize();
    const QSize size = sizeHint().expandedTo(minimumSizeHint());
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    const QRect area = screen ? screen->availableGeometry() : QRect();
    // QRect::right() is the last column inside the rectangle, hence the extra 1. A 24-point button
    // at x = 100 ends at 123, and the submenu starts at 126, leaving columns 124 and 125 as the
    // gap. An anchor outside every screen gives an invalid area, and the frame is then used
    // unmoved.
    QRect frame(QPoint(anchor.right() + 1 + kGap, anchor.center().y() - size.height() / 2), size);
    if (area.isValid() && frame.right() > area.right()) {
        // No room after the button: before it, over the row, still touching the button.
        frame.moveRight(anchor.left() - 1 - kGap);
    }
    if (area.isValid()) {
        // With an area from 0 to 1079 and a height of 200, the top may be at most 880. The inner
        // max() keeps the upper bound from falling below the lower one, which std::clamp does not
        // allow; a submenu taller than the screen then starts at its top edge.
        frame.moveTop(std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() - size.height() + 1)));
        frame.moveLeft(std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() - size.width() + 1)));
    }
    setGeometry(frame);
}

void AppListSubmenu::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::Mid));
    // A one-pixel outline is drawn one pixel beyond the rectangle's width and height, so it is
    // shrunk to keep the right and bottom edges inside the window.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void AppListSubmenu::enterEvent(QEnterEvent* event) {
    // Sets the flag that the delayed check in onMenuHover() reads, which keeps the submenu open
    // once the pointer has arrived.
    row_.onPopoverHover(true);
    QWidget::enterEvent(event);
}

void AppListSubmenu::leaveEvent(QEvent* event) {
    row_.onPopoverHover(false);
    QWidget::leaveEvent(event);
}

// This also resets the row's `isPopoverHovered_`. Left true, it would make the delayed check give
// up and keep a later submenu open.
void AppListSubmenu::hideEvent(QHideEvent* event) {
    // Closed from outside (the popover went, another row opened its own): the row hears it as the
    // pointer leaving, which writes the binding false unless another row holds it.
    row_.onPopoverHover(false);
    QWidget::hideEvent(event);
}

}  // namespace tarvo::menu
