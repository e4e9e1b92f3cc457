/*
 * Builds the popover's settings screen as one column of widgets and wires it to the models and
 * callbacks handed over in a context. Setting rows write straight to the settings model; the
 * on/off rows made here also listen to its change signals, so both directions stay in step. The
 * shortcut section is thrown away and built again on every toggle, while the version lines are
 * made once and only refilled. Actions that reach outside go through callbacks that may be empty,
 * so they are tested before the call. Height changes are picked up by an event filter on the view,
 * which asks the panel to resize once layout has settled.
 */
#include "menu/ui/SettingsView.h"

#include "menu/shell/Analytics.h"
#include "menu/shell/AnalyticsEvents.h"
#include "menu/shell/CheckSignedUpHelper.h"
#include "menu/shell/KeyComboText.h"
#include "menu/shell/ServicePages.h"
#include "menu/shell/SettingsModel.h"
#include "menu/shell/VersionsModel.h"
#include "menu/ui/LicensesWindow.h"
#include "menu/ui/MenuColors.h"
#include "menu/ui/PlainButtons.h"
#include "menu/ui/RegisterHotKeyView.h"
#include "menu/ui/SettingRows.h"
#include "menu/ui/SettingsPanes.h"
#include "platform/core/Localization.h"
#include "platform/ui/QtAlertPresenter.h"
#include "shared/TarvoAppDestination.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace tarvo::menu {
namespace {

// Shared by textLabel and the shortcut titles, which are not made by textLabel, so that both come
// out at one size.
constexpr int kTextPixelSize = 13;
// The smallest width a cut-short title asks for: room for a letter and the "…".
constexpr int kElidedMinimumWidth = 24;  // points

// The label is returned without a parent; the caller has to put it into a layout or another
// widget, which then owns it.
QLabel* textLabel(const QString& text) {
    auto* label = new QLabel(text);
    // Without this QLabel guesses the format, and a text that looks like markup would be rendered
    // instead of shown as written.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(kTextPixelSize);
    label->setFont(font);
    return label;
}

// A version line or the team header: 24 points high, 3 above and below, leading.
QLabel* lineLabel(const QString& text, int leadingPadding = 0) {
    QLabel* label = textLabel(text);
    TitleTextStyle{}.apply(*label);
    // With the header's values this is 24 + 2 * 3 = 30 points; the margins set next take 3 at the
    // top and 3 at the bottom, which leaves 24 for the text.
    label->setFixedHeight(SettingsView::kLineHeight + 2 * SettingsView::kLineVerticalPadding);
    label->setContentsMargins(leadingPadding, SettingsView::kLineVerticalPadding, 0,
                              SettingsView::kLineVerticalPadding);
    return label;
}

}  // namespace

// ---- ElidedLabel -------------------------------------------------------------------------------

ElidedLabel::ElidedLabel(QString text, QWidget* parent) : QLabel(parent), fullText_(std::move(text)) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The tooltip holds the uncut text, so a title that is shown shortened can still be read in
    // full.
    setToolTip(fullText_);
    setText(fullText_);
}

// Measured from fullText_, not from the text on show: once cut, the label would otherwise ask only
// for the cut width and not grow back when room returns.
QSize ElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(fullText_) + contentsMargins().left() + contentsMargins().right(),
            QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const { return {kElidedMinimumWidth, QLabel::minimumSizeHint().height()}; }

// Each new width cuts again from the full text. The setText inside cannot start a loop of resizes
// through the width, because neither width hint depends on the text on show.
void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

// elidedText returns the text unchanged when it fits, so the same call both shortens and restores.
// The width is that of the contents, without the margins.
void ElidedLabel::elide() { setText(fontMetrics().elidedText(fullText_, Qt::ElideRight, contentsRect().width())); }

// ---- HotKeyListItemView ------------------------------------------------------------------------

HotKeyListItemView::HotKeyListItemView(const QString& title, const QString& keyCombo, std::function<void()> action,
                                       QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    // The row reaches kOverhang beyond the column; the title and the text line up with it.
    layout->setContentsMargins(kOverhang + kLeadingPadding, 0, kOverhang, 0);
    title_ = new ElidedLabel(title, this);
    QFont font = title_->font();
    font.setPixelSize(kTextPixelSize);
    title_->setFont(font);
    // The stretch of 1 gives the title the width the combination leaves over, so it is the title
    // that gets cut when the row is narrow.
    layout->addWidget(title_, 1);

    keyCombo_ = textLabel(keyCombo);
    keyCombo_->setAlignment(Qt::AlignCenter);
    keyCombo_->setContentsMargins(kTextHPadding, kTextVPadding, kTextHPadding, kTextVPadding);
    // In a button a label takes the button's text colour unless told otherwise.
    keyCombo_->setForegroundRole(QPalette::WindowText);
    QPalette palette = keyCombo_->palette();
    // The colour is worked out from the label's own palette and set on a copy, so only the
    // WindowText role changes.
    palette.setColor(QPalette::WindowText, colors::secondaryText(palette));
    keyCombo_->setPalette(palette);
    button_ = new PlainButton({}, keyCombo_, std::move(action), this);
    button_->setAccessibleName(keyCombo);
    // On the trailing side the row starts 8 points beyond the column, the layout's margin of 8
    // brings its contents back to the column's edge, and the overhang of 8 lets the button reach
    // out again. The label's own padding of 8 then puts the text on the column's edge.
    addWithOverhang(*layout, button_, kOverhang);
}

// ---- PopoverSizeFollower ----------------------------------------------------------------------

PopoverSizeFollower::PopoverSizeFollower(QWidget& view, ContainerPanel* panel)
    : QObject(&view), view_(view), panel_(panel) {
    // As a child of the view the follower is destroyed along with it, so the creator need not keep
    // a pointer and view_ stays valid for the follower's working life.
    view.installEventFilter(this);
}

// Only watches: the event is passed on through the base class and not swallowed, so the view still
// handles it itself.
bool PopoverSizeFollower::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &view_ && (event->type() == QEvent::Show || event->type() == QEvent::LayoutRequest)) {
        // An invalid size equals no real size hint, so the first check after a show always
        // reports, even if the height is the same as when the view was last visible.
        if (event->type() == QEvent::Show) reportedSize_ = QSize();
        // After the view's own handling, so that the size asked is the settled one.
        QTimer::singleShot(0, this, [this] {
            // The view may have been hidden between the event and this call. Several layout
            // requests can also queue several calls; the comparison with reportedSize_ lets only
            // the first of them through while the size stays the same.
            if (!view_.isVisible()) return;
            const QSize size = view_.sizeHint();
            if (size == reportedSize_) return;
            reportedSize_ = size;
            if (panel_) panel_->resizePopoverAsync();
        });
    }
    return QObject::eventFilter(watched, event);
}

// ---- SettingsServices --------------------------------------------------------------------------

SettingsServices SettingsServices::standard(std::function<void()> quit, Analytics* analytics) {
    SettingsServices services;
    // The namespace is spelled out here and for unlinkAccount below because, inside this member
    // function, the bare names would find the struct's own fields.
    services.openURL = [](const QUrl& url) { return tarvo::openURL(url); };
    services.quit = std::move(quit);
    services.confirmUnlinkAccount = [] { return askToUnlinkAccount(); };
    services.unlinkAccount = [] { menu::unlinkAccount(); };
    services.openLicenses = [] { LicensesWindow::open(); };
    services.analytics = analytics;
    return services;
}

bool askToUnlinkAccount() {
    // The values are the positions in request.buttons below and are compared with the answer of
    // present, so the enum and the button list must keep the same order.
    enum { unlink = 0, cancel = 1 };
    plat::AlertRequest request;
    request.messageText = plat::L(QStringLiteral("unlink-account-confirmation"));
    request.informativeText = plat::L(QStringLiteral("unlink-account-message"));
    request.style = plat::AlertStyle::critical;
    request.buttons = {plat::L(QStringLiteral("unlink")), plat::L(QStringLiteral("cancel"))};
    // Return, the focus and Escape all rest on "cancel": a key pressed without reading keeps the
    // account, and only choosing "unlink" itself gives it up.
    request.defaultButton = cancel;
    request.escapeButton = cancel;
    // Any answer other than index 0 counts as a refusal.
    return plat::QtAlertPresenter().present(request) == unlink;
}

// ---- SettingsView ------------------------------------------------------------------------------

SettingsView::SettingsView(SettingsScreenContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)) {
    // These three are used without a further check, so they must be set and must outlive the view.
    // The router, the panel and the callbacks may be missing and are tested where they are used.
    Q_ASSERT(context_.settings && context_.versions && context_.hotKeys);
    SettingsModel& settings = *context_.settings;

    auto* column = new QVBoxLayout(this);
    // No margin at the bottom: the last footer row ends at the view's edge.
    column->setContentsMargins(kMargin, kMargin, kMargin, 0);
    column->setSpacing(kSpacing);

    auto* header = new QHBoxLayout;
    header->addWidget(new SquarePlainButton(QStringLiteral("chevron.left"), std::nullopt, [this] { backToMenu(); }));
    header->addWidget(textLabel(plat::L(QStringLiteral("settings"))));
    header->addStretch(1);
    column->addLayout(header);

    auto* rows = new QVBoxLayout;
    rows->setSpacing(kRowSpacing);
    rows->addWidget(new DefaultCaptureModeSettingsView(settings, DefaultCaptureModeSettingsView::Capture::still));
    rows->addWidget(new DefaultCaptureModeSettingsView(settings, DefaultCaptureModeSettingsView::Capture::video));
    // An on/off row bound to one switch of the model, showing changes made elsewhere.
    const auto addSwitch = [&](bool (SettingsModel::*read)() const, void (SettingsModel::*write)(bool),
                               void (SettingsModel::*changed)(bool), std::optional<QString> symbol,
                               const char* titleKey, std::optional<QString> tooltipKey) {
        // The row starts from the model's current value. Its lambda refers to the model itself,
        // not to a local of this constructor, so it stays valid after the constructor returns as
        // long as the model lives.
        auto* row = new SettingListItemView((settings.*read)(), [&settings, write](bool on) { (settings.*write)(on); },
                                            {std::move(symbol), plat::L(QString::fromLatin1(titleKey)),
                                             tooltipKey ? std::optional<QString>(plat::L(*tooltipKey)) : std::nullopt});
        // The untranslated key serves as the object name, so a row can be looked up in the same
        // way in any language.
        row->setObjectName(QString::fromLatin1(titleKey));
        // With the row as receiver, Qt drops the connection when the row is destroyed.
        connect(&settings, changed, row, &SettingListItemView::setOn);
        rows->addWidget(row);
    };
    addSwitch(&SettingsModel::isSoundOn, &SettingsModel::setIsSoundOn, &SettingsModel::isSoundOnChanged,
              QStringLiteral("speaker.2"), "shutter-sound", std::nullopt);
    rows->addWidget(new PostCaptureActionSettingsView(settings));
    addSwitch(&SettingsModel::shouldLaunchAtLogin, &SettingsModel::setShouldLaunchAtLogin,
              &SettingsModel::shouldLaunchAtLoginChanged, std::nullopt, "launch-at-login", std::nullopt);
    addWithOverhang(*rows, new ClipboardCopySettingsView(settings), ClipboardCopySettingsView::kOverhang);
    addSwitch(&SettingsModel::allowHighQualityUpload, &SettingsModel::setAllowHighQualityUpload,
              &SettingsModel::allowHighQualityUploadChanged, std::nullopt, "upload-high-quality",
              QStringLiteral("high-quality-capture-explanation"));
    addSwitch(&SettingsModel::sRGBmodeEnabled, &SettingsModel::setSRGBmodeEnabled,
              &SettingsModel::sRGBmodeEnabledChanged, std::nullopt, "capture-in-srgb", std::nullopt);
    // Tarvo Video reads the frame rate on every desktop this build runs on.
    rows->addWidget(new FramerateSettingsView(settings));
    rows->addWidget(new VideoDurationSettingsView(settings));
    column->addLayout(rows);

    // A layout of its own holds the place between the settings and the divider, so a rebuilt
    // section lands where the old one was. It must exist before rebuildShortcuts runs.
    shortcutsLayout_ = new QVBoxLayout;
    shortcutsLayout_->setSpacing(0);
    column->addLayout(shortcutsLayout_);
    rebuildShortcuts();

    column->addWidget(divider());

    auto* footer = new QVBoxLayout;
    footer->setSpacing(0);
    // Both version lines start empty; showVersions at the end of the constructor fills or hides
    // them, so they have to be created before that call.
    personalVersion_ = lineLabel(QString());
    footer->addWidget(personalVersion_);
    ploxaVersion_ = lineLabel(QString());
    footer->addWidget(ploxaVersion_);
    const auto addRow = [footer](const char* titleKey, std::optional<QString> trailingImage,
                                 PlainButton::Action action) {
        auto* row = new StretchPlainButton(
            {plat::L(QString::fromLatin1(titleKey)), std::nullopt, std::nullopt, std::move(trailingImage)},
            std::move(action));
        row->setObjectName(QString::fromLatin1(titleKey));
        StretchPlainButton::addTo(*footer, row);
    };
    addRow("help", std::nullopt, [this] { openHelp(); });
    if (context_.services.openLicenses) addRow("Licenses", std::nullopt, [this] { openLicenses(); });
    addRow("updates", QStringLiteral("OpenExternalIcon"), [this] { openUpdates(); });
    footer->addWidget(divider());
    addRow("unlink-account", std::nullopt, [this] { confirmUnlinkAccount(); });
    addRow("quit-tarvo-menu", std::nullopt, [this] { quit(); });
    column->addLayout(footer);

    new PopoverSizeFollower(*this, context_.panel);
    connect(context_.versions, &VersionsModel::personalVersionShortChanged, this, &SettingsView::showVersions);
    connect(context_.versions, &VersionsModel::ploxaVersionShortChanged, this, &SettingsView::showVersions);
    // Shows what the model already knows; the signals connected above bring in later changes, such
    // as those from the reload in showEvent.
    showVersions();
}

void SettingsView::rebuildShortcuts() {
    // The old section goes once the event loop is back: this may run inside its header's click.
    if (shortcutsSection_) {
        // Deletion comes later, so the old section is hidden at once; layouts skip hidden widgets,
        // and it takes no room beside the new one in the meantime.
        shortcutsSection_->hide();
        shortcutsSection_->deleteLater();
    }
    // The rows and the team header belong to the old section and go with it, so the plain pointers
    // to them are dropped here. With the section closed they stay empty and null.
    shortcutRows_.clear();
    teamShortcutsHeader_ = nullptr;

    auto* section = new QWidget;
    shortcutsSection_ = section;
    auto* layout = new QVBoxLayout(section);
    // Room for the rows' highlights, which reach beyond the column.
    layout->setContentsMargins(StretchPlainButton::kHorizontalOverhang, 0, StretchPlainButton::kHorizontalOverhang, 0);
    layout->setSpacing(0);
    // The header is part of the section and is made anew too, which is how its chevron comes to
    // match the current state. A pointer got earlier from shortcutsHeader() is stale after a
    // toggle.
    shortcutsHeader_ = new StretchPlainButton(
        {plat::L(QStringLiteral("shortcuts")), std::nullopt,
         showShortcutSetting_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), std::nullopt},
        [this] { toggleShortcutSetting(); });
    StretchPlainButton::addTo(*layout, shortcutsHeader_);

    if (showShortcutSetting_) {
        HotKeyModel& hotKeys = *context_.hotKeys;
        // A null note means there is nothing to tell, and the rows follow directly under the
        // header.
        if (QLabel* note = makeShortcutsUnavailableNote(hotKeys.unavailableReason())) layout->addWidget(note);
        const auto addRows = [&](const ShortcutActions& actions) {
            for (const std::shared_ptr<ShortcutAction>& action : actions) {
                const QString keyText = action->keyCombo() ? keyComboDisplayText(*action->keyCombo())
                                                           : plat::L(QStringLiteral("unassigned"));
                // The lambda shares ownership of the action, so the action stays alive for the
                // row's click even if the model replaces its list.
                auto* row =
                    new HotKeyListItemView(action->title(), keyText, [this, action] { openRegisterHotKey(action); });
                row->setObjectName(action->id());
                addWithOverhang(*layout, row, HotKeyListItemView::kOverhang);
                shortcutRows_.push_back(row);
            }
        };
        addRows(hotKeys.shortcutActions());
        // Without team shortcuts there is no header either, and teamShortcutsHeader_ stays null
        // although the section is open.
        if (!hotKeys.ploxaShortcutActions().empty()) {
            teamShortcutsHeader_ = lineLabel(plat::L(QStringLiteral("Ploxa")), HotKeyListItemView::kLeadingPadding);
            layout->addWidget(teamShortcutsHeader_);
            addRows(hotKeys.ploxaShortcutActions());
        }
    }
    // The section reaches beyond the column by the rows' overhang on both sides.
    addWithOverhang(*shortcutsLayout_, section, StretchPlainButton::kHorizontalOverhang);
}

// A version that is absent hides its line and leaves the old text in it; the text is set again
// before the line can reappear. Each change signal refreshes both lines.
void SettingsView::showVersions() {
    const auto show = [](QLabel* line, const char* key, const std::optional<QString>& version) {
        if (version) line->setText(plat::L(QString::fromLatin1(key)) + QLatin1Char(' ') + *version);
        line->setVisible(version.has_value());
    };
    show(personalVersion_, "version", context_.versions->personalVersionShort());
    show(ploxaVersion_, "version-ploxa", context_.versions->ploxaVersionShort());
}

void SettingsView::backToMenu() {
    if (context_.showMainMenu) context_.showMainMenu();
}

void SettingsView::toggleShortcutSetting() {
    // The flag is turned over first because rebuildShortcuts reads it for both the chevron and the
    // rows.
    showShortcutSetting_ = !showShortcutSetting_;
    rebuildShortcuts();
    if (context_.panel) context_.panel->resizePopoverAsync();
}

void SettingsView::openRegisterHotKey(const std::shared_ptr<ShortcutAction>& action) {
    if (context_.router) context_.router->showInPopover(registerHotKeyScreen(context_, action));
}

void SettingsView::openHelp() {
    if (context_.services.openURL) context_.services.openURL(Constants::helpURL());
    // Help closes the popover after handing over the page, whereas openUpdates leaves it open.
    if (context_.router) context_.router->closePopover();
}

void SettingsView::openLicenses() {
    // The popover goes first: the window comes up in its place.
    if (context_.router) context_.router->closePopover();
    if (context_.services.openLicenses) context_.services.openLicenses();
}

void SettingsView::openUpdates() {
    // Logged before the page is opened and whether or not an openURL callback is set, so the event
    // counts clicks on the row, not pages opened.
    if (context_.services.analytics) context_.services.analytics->logEvent(analytics_event::openUpdates);
    if (context_.services.openURL) context_.services.openURL(Constants::updatesURL());
}

// The timer's context is qApp and not this view, so the question is still asked if the screen is
// deleted before the event loop gets to it.
void SettingsView::confirmUnlinkAccount() {
    // The alert closes the popover (it takes the pointer and keys), which may delete this screen
    // while the alert runs: the answer is acted on from copies, out of the row's click.
    QTimer::singleShot(0, qApp, [services = context_.services] {
        // The order of the tests matters: without a confirmation callback nothing is unlinked, and
        // the unlink callback is reached only after a yes.
        if (services.confirmUnlinkAccount && services.confirmUnlinkAccount() && services.unlinkAccount)
            services.unlinkAccount();
    });
}

void SettingsView::quit() {
    if (context_.services.quit) context_.services.quit();
}

// If the reload changes a version, showVersions runs through the model's signals; a line that
// appears or disappears then changes the height, which PopoverSizeFollower passes on to the panel.
void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the screen shows, the installed versions are read afresh.
    context_.versions->reloadVersions();
}

// The returned factory keeps the context and builds a fresh view from a copy of it on each call,
// so one RootView can be shown repeatedly. The key monitor it is given is not used.
RootView settingsScreen(SettingsScreenContext context) {
    return {RootView::Kind::settings,
            [context = std::move(context)](ModifierKeyMonitor&) { return new SettingsView(context); }};
}

}  // namespace tarvo::menu
