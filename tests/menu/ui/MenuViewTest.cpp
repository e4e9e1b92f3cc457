// The popover's main menu offscreen: its sections follow the applications installed (signed test
// installs found through the desktop entries), its rows start the captures the click, the submenu
// and the Alt key ask for, the submenu opens and closes with the pointer, and the failed-uploads
// row retries.
#include "menu/apps/AppInfo.h"
#include "menu/apps/Apps.h"
#include "menu/apps/RetryUploadRequest.h"
#include "menu/apps/TApp.h"
#include "menu/apps/TAppConfigurationItem.h"
#include "menu/shell/Analytics.h"
#include "menu/shell/AnalyticsEvents.h"
#include "menu/shell/SettingsModel.h"
#include "menu/ui/MenuView.h"
#include "menu/ui/PlainButtons.h"
#include "menu/uploads/UploadListModel.h"
#include "platform/core/Localization.h"
#include "tests/menu/shell/DelegateFakes.h"
#include "tests/menu/shell/StatusItemFakes.h"
#include "tests/menu/ui/FakeOptionKey.h"
#include "tests/menu/ui/ReadableText.h"
#include "tests/menu/uploads/Records.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SignedInstall.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"

#include <QFile>
#include <QLabel>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tarvo::menu::AppListItemView;
using tarvo::menu::MenuView;
using tarvo::menu::TApp;
using tarvo::menu::TAppConfigurationItem;
using Apps = tarvo::menu::Constants::Apps;
using tarvo::test::waitUntil;

// Everything the views did outside themselves, in order.
struct Log {
    // The loggers below all append to one list, so a test can compare the order of steps across
    // the router, analytics, uploads and captures as well as the steps themselves.
    QStringList steps;
};

// One object plays both the router and the panel of the menu, so showing a screen and closing the
// popover land in the same log in the order they were called.
class LoggingRouter final : public tarvo::menu::Router, public tarvo::menu::ContainerPanel {
public:
    explicit LoggingRouter(Log& log) : log_(log) {}
    void showInPopover(const tarvo::menu::RootView& view) override {
        // The kind is written as its number. The gear test builds its expected text with the same
        // cast, so it doesn't depend on which number an enumerator has.
        log_.steps << QStringLiteral("show %1").arg(int(view.kind));
    }
    void closePopover() override { log_.steps << QStringLiteral("close"); }
    // Resizes are counted, not logged: they come at times the tests don't fix, and an extra step
    // would upset the comparisons of the whole log.
    void resizePopoverAsync() override { ++resizes; }
    int resizes = 0;

private:
    Log& log_;
};

class LoggingAnalytics final : public tarvo::menu::Analytics {
public:
    explicit LoggingAnalytics(Log& log) : log_(log) {}
    void configure() override {}
    // An event without parameters logs its name alone, as in "event retry_upload". With
    // parameters, three known keys follow in a fixed order, as in "event launch_capture_app
    // target=record-video isPloxa=false mode=Crop".
    void logEvent(const QString& name, const std::optional<QVariantMap>& parameters) override {
        QString step = QStringLiteral("event ") + name;
        if (parameters) {
            // The three values go into one arg() call, which fills the places in a single pass, so
            // a percent sign inside a value is not taken for a place. A key that is absent reads
            // as empty text, or as false for isPloxa.
            step += QStringLiteral(" target=%1 isPloxa=%2 mode=%3")
                        .arg(parameters->value(QStringLiteral("target")).toString(),
                             parameters->value(QStringLiteral("isPloxa")).toBool() ? QStringLiteral("true")
                                                                                   : QStringLiteral("false"),
                             parameters->value(QStringLiteral("mode")).toString());
        }
        log_.steps << step;
    }

private:
    Log& log_;
};

// The upload list, with its retry and the retry URLs it sends noted in the log.
tarvo::menu::UploadListModel::Dependencies retryLoggingDependencies(Log& log) {
    auto dependencies = tarvo::test::quietUploadDependencies();
    // The lambda keeps a reference to the log, so the log has to outlive the upload list that
    // receives these dependencies.
    dependencies.openRetryUpload = [&log](Apps app, const tarvo::menu::RetryUploadRequest& request) {
        const auto url = tarvo::menu::retryUploadURL(tarvo::menu::Constants::appInfo(app), request);
        // When no URL can be built from the application and the request, the step reads "send
        // nothing", so a retry that got this far still shows in the log.
        log.steps << QStringLiteral("send ") + (url ? url->toString() : QStringLiteral("nothing"));
    };
    return dependencies;
}

class LoggingUploads final : public tarvo::menu::UploadListModel {
public:
    // The base class is built before log_ is bound, so the dependencies are made from the
    // parameter and not from the member.
    explicit LoggingUploads(Log& log) : UploadListModel(retryLoggingDependencies(log)), log_(log) {}
    void retryFailedUploads() override {
        // Noted before the base class runs, so "retry" stands ahead of the "send" steps that the
        // base class causes.
        log_.steps << QStringLiteral("retry");
        UploadListModel::retryFailedUploads();
    }

private:
    Log& log_;
};

// Turns a configuration into one word for the log: a single crop item gives "crop", two items are
// joined by a plus sign, and an empty configuration gives empty text.
QString configurationText(const std::vector<TAppConfigurationItem>& configuration) {
    QStringList values;
    for (const auto& item : configuration) values << item.paramValue;
    return values.join(QLatin1Char('+'));
}

class MenuViewTest : public testing::Test {
protected:
    void SetUp() override {
        // Only what the test installs is found: no system data dirs.
        environment.set("XDG_DATA_DIRS", QFile::encodeName(xdg.root() + QStringLiteral("/no-system-data")));
        // A fatal failure here keeps the test body from running; without a valid key the installs
        // could not be signed.
        ASSERT_TRUE(key.isValid());
        // Starts from the standard services and replaces the ones a test steers or watches. A
        // service not assigned below keeps its standard behaviour.
        services = tarvo::menu::MenuServices::standard();
        // The log shows scheme, configuration and countdown, as in "capture tarvo crop timer=3",
        // with "none" when no timer was passed.
        services.openCapture = [this](const TApp& app, const std::vector<TAppConfigurationItem>& configuration,
                                      std::optional<int> timer) {
            log.steps << QStringLiteral("capture %1 %2 timer=%3")
                             .arg(app.scheme.scheme(), configurationText(configuration),
                                  timer ? QString::number(*timer) : QStringLiteral("none"));
        };
        // Only the path is logged, so the expectations don't name a host. The answer comes from
        // webPagesOpen, which lets a test play a page that did not open.
        services.openURL = [this](const QUrl& url) {
            log.steps << QStringLiteral("open ") + url.path();
            return webPagesOpen;
        };
        // This service and the next read the fixture's members when they are called, so a test may
        // change altAtClick or shortcuts after a row has been built.
        services.isAltKeyDown = [this] { return altAtClick; };
        services.shortcutActions = [this] { return shortcuts; };
        services.shortcutText = [](const tarvo::menu::KeyCombination& combination) {
            return QStringLiteral("key%1").arg(combination.keyCode);
        };
        services.submenuCloseDelay = kCloseDelay;
    }

    // The application's program is /bin/true, which ends at once with success if it is started.
    // The install goes into the fixture's own data home and is signed with the fixture's key.
    void install(const QString& bundleId) {
        tarvo::test::makeSignedInstall(xdg.dataHome(), bundleId, QStringLiteral("/bin/true"), key);
    }

    // Rows get pointers to the fixture's members, so they must be gone before the fixture is. Two
    // rows made in one test share submenuState, which is how opening one row's submenu can close
    // the other's.
    AppListItemView::Context rowContext() { return {&submenuState, &monitor, &settings, &analytics, services}; }

    // Builds a row on its own, without the menu around it. Its callback logs "done" where the full
    // menu would close the popover.
    std::unique_ptr<AppListItemView> row(Apps app) {
        return std::make_unique<AppListItemView>(tarvo::menu::Constants::appInfo(app), rowContext(),
                                                 [this] { log.steps << QStringLiteral("done"); });
    }

    std::unique_ptr<MenuView> menu() {
        return std::make_unique<MenuView>(MenuView::Context{
            .router = &router,
            .panel = &router,
            .uploads = &uploads,
            .modifierMonitor = &monitor,
            .settings = &settings,
            .analytics = &analytics,
            .recentUploads =
                [this](bool isPloxa, tarvo::menu::UploadListModel&, std::function<void()> done) {
                    // The callback is kept so that a test can call it in place of the strip.
                    // Entries are added in the order the menu asks for strips, and a second menu
                    // in the same test would add its own after them.
                    strips.push_back({isPloxa, std::move(done)});
                    return new QLabel(isPloxa ? QStringLiteral("team strip") : QStringLiteral("personal strip"));
                },
            .settingsScreen =
                [] {
                    // The screen carries only its kind and no content, since the router logs
                    // nothing but the kind.
                    return tarvo::menu::RootView{tarvo::menu::RootView::Kind::settings, {}};
                },
            .services = services});
    }

    // Makes an action for exactly one configuration item. Without a key code the action exists but
    // has no combination, a case that the matching of shortcuts has to tell apart from no action
    // at all.
    std::shared_ptr<tarvo::menu::ShortcutAction> shortcut(Apps app, const TAppConfigurationItem& item,
                                                          std::optional<std::uint32_t> keyCode) {
        std::optional<tarvo::menu::KeyCombination> combination;
        if (keyCode) combination = tarvo::menu::KeyCombination{*keyCode, tarvo::menu::KeyCombination::kCommand};
        return std::make_shared<tarvo::menu::ShortcutAction>(QStringLiteral("shortcut"),
                                                             tarvo::menu::Constants::appInfo(app), std::vector{item},
                                                             combination, combination);
    }

    // Real time that the tests wait out, so it is short; yet the moves from a button into the
    // submenu have to fit inside it.
    static constexpr std::chrono::milliseconds kCloseDelay{40};

    tarvo::test::TempXdg xdg;
    tarvo::test::ScopedEnv environment;
    tarvo::test::TestKeyPair key;
    // Members are built in this order and destroyed in reverse. The log stands before the router,
    // analytics and uploads that refer to it, as do launchHelper before settings and alt before
    // monitor; keep that order when adding members.
    Log log;
    LoggingRouter router{log};
    LoggingAnalytics analytics{log};
    LoggingUploads uploads{log};
    tarvo::test::NotingLaunchHelper launchHelper;
    tarvo::menu::SettingsModel settings{launchHelper};
    tarvo::test::FakeOptionKey alt;
    tarvo::menu::ModifierKeyMonitor monitor{alt.state(), alt.watch()};
    tarvo::menu::AppListSubmenuState submenuState;
    tarvo::menu::MenuServices services;
    // Answers what the key is at the moment of a click, while alt feeds the monitor and so what
    // the rows display. They are separate so that a test can set the two apart.
    bool altAtClick = false;
    bool webPagesOpen = true;
    tarvo::menu::ShortcutActions shortcuts;
    struct Strip {
        bool isPloxa;
        std::function<void()> done;
    };
    std::vector<Strip> strips;
};

// The cases show two rules. The personal section stands when a personal application is installed
// or when nothing is, so an empty system still offers downloads. One gear is shown: the personal
// one when its section stands, otherwise the team one. With only the team still capture, the flags
// read personal false, team true, personal gear false, team gear true.
TEST_F(MenuViewTest, SectionsRowsAndTheGearFollowTheApplicationsInstalled) {
    const struct {
        const char* name;
        std::vector<const char*> installed;
        bool personalSection, teamSection, personalGear, teamGear, teamStill, teamVideo;
        bool stillDownload, videoDownload;
    } cases[] = {
        {"both editions",
         {"com.tarvo.mac", "com.tarvo.gif", "com.tarvo.mac.ploxa"},
         true,
         true,
         true,
         false,
         true,
         false,
         false,
         false},
        {"only the team still capture", {"com.tarvo.mac.ploxa"}, false, true, false, true, true, false, true, true},
        {"nothing", {}, true, false, true, false, false, false, true, true},
        {"only the personal recorder", {"com.tarvo.gif"}, true, false, true, false, false, false, true, false},
        {"both recorders", {"com.tarvo.gif", "com.tarvo.gif.ploxa"}, true, true, true, false, false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tarvo::test::TempXdg caseXdg;
        // Each case installs into a folder of its own, so the applications of the case before
        // don't count. The variable is set again because the path from SetUp lies in the fixture's
        // folder.
        environment.set("XDG_DATA_DIRS", QFile::encodeName(caseXdg.root() + QStringLiteral("/no-system-data")));
        for (const char* id : c.installed) {
            tarvo::test::makeSignedInstall(caseXdg.dataHome(), QString::fromLatin1(id), QStringLiteral("/bin/true"),
                                           key);
        }
        const auto view = menu();
        // The menu is never shown here, so isVisible() would be false throughout. isVisibleTo()
        // asks whether the widget would appear if the given ancestor were shown.
        EXPECT_EQ(view->personalSection()->isVisibleTo(view.get()), c.personalSection);
        EXPECT_EQ(view->teamSection()->isVisibleTo(view.get()), c.teamSection);
        EXPECT_EQ(view->personalGear()->isVisibleTo(view.get()), c.personalGear);
        EXPECT_EQ(view->teamGear()->isVisibleTo(view.get()), c.teamGear);
        // Asked relative to the section, a row's answer ignores whether the section itself is
        // hidden, so the rows are checked only where the section is expected to stand.
        if (c.teamSection) {
            EXPECT_EQ(view->teamStillRow()->isVisibleTo(view->teamSection()), c.teamStill);
            EXPECT_EQ(view->teamVideoRow()->isVisibleTo(view->teamSection()), c.teamVideo);
        }
        // Each row is asked about its own children, so this holds even where the personal section
        // is hidden. The download button and the note appear together, and the ellipsis button
        // takes their place once the application is installed.
        for (const auto& [row, download] : {std::pair{view->personalStillRow(), c.stillDownload},
                                            std::pair{view->personalVideoRow(), c.videoDownload}}) {
            EXPECT_EQ(row->downloadButton()->isVisibleTo(row), download) << qPrintable(row->app().title);
            EXPECT_EQ(row->notInstalledLabel()->isVisibleTo(row), download);
            EXPECT_EQ(row->ellipsisButton()->isVisibleTo(row), !download);
        }
    }
}

// The table holds these rules: the row starts a crop under the quick default and the studio under
// the studio default, and the alternate button does the reverse. Alt adds a countdown of 3 only to
// still captures of a crop or a display; studio and video captures get none. So "row with Alt"
// gives "crop timer=3", while "video row with Alt" gives "crop timer=none".
TEST_F(MenuViewTest, EachControlStartsItsCaptureAndClosesThePopover) {
    install(QStringLiteral("com.tarvo.mac"));
    install(QStringLiteral("com.tarvo.gif"));
    using tarvo::menu::DefaultCaptureMode;
    enum class Control { row, display, window, alternate };
    const struct {
        const char* name;
        Apps app;
        DefaultCaptureMode mode;
        bool alt;
        Control control;
        const char* expected;
    } cases[] = {
        {"row, quick", Apps::tarvo, DefaultCaptureMode::quick, false, Control::row,
         "capture tarvo crop timer=none|event launch_capture_app target=take-screenshot isPloxa=false mode=Crop"},
        {"row with Alt", Apps::tarvo, DefaultCaptureMode::quick, true, Control::row,
         "capture tarvo crop timer=3|event launch_capture_app target=take-screenshot isPloxa=false mode=Crop"},
        {"row, studio default, Alt", Apps::tarvo, DefaultCaptureMode::studio, true, Control::row,
         "capture tarvo studio timer=none|event launch_capture_app target=take-screenshot isPloxa=false mode=Studio"},
        {"video row with Alt", Apps::tarvoVideo, DefaultCaptureMode::quick, true, Control::row,
         "capture tarvo-video crop timer=none|event launch_capture_app target=record-video isPloxa=false mode=Crop"},
        {"video row, studio default", Apps::tarvoVideo, DefaultCaptureMode::studio, false, Control::row,
         "capture tarvo-video studio timer=none|event launch_capture_app target=record-video isPloxa=false "
         "mode=Studio"},
        {"display with Alt", Apps::tarvo, DefaultCaptureMode::quick, true, Control::display,
         "capture tarvo display timer=3|event launch_capture_app target=take-screenshot isPloxa=false mode=Display"},
        {"window", Apps::tarvoVideo, DefaultCaptureMode::quick, true, Control::window,
         "capture tarvo-video window timer=none|event launch_capture_app target=record-video isPloxa=false "
         "mode=Window"},
        {"alternate, quick default", Apps::tarvo, DefaultCaptureMode::quick, true, Control::alternate,
         "capture tarvo studio timer=none|event launch_capture_app target=take-screenshot isPloxa=false "
         "mode=Studio"},
        {"alternate, studio default", Apps::tarvo, DefaultCaptureMode::studio, false, Control::alternate,
         "capture tarvo crop timer=none|event launch_capture_app target=take-screenshot isPloxa=false mode=Crop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.steps.clear();
        // Both defaults are set to the case's mode, so a still row and a video row can share one
        // table.
        settings.setDefaultStillCaptureMode(c.mode);
        settings.setDefaultVideoCaptureMode(c.mode);
        // The key's state at the click counts, whatever the row last showed.
        alt.down = false;
        altAtClick = c.alt;
        const auto view = row(c.app);
        // The submenu is opened for the row cases too; its buttons can be reached only through
        // submenu(), which must not be null.
        view->setSubmenuPresented(true);
        ASSERT_NE(view->submenu(), nullptr);
        switch (c.control) {
            case Control::row:
                view->rowButton()->click();
                break;
            case Control::display:
                view->submenu()->displayButton()->click();
                break;
            case Control::window:
                view->submenu()->windowButton()->click();
                break;
            case Control::alternate:
                view->submenu()->alternateButton()->click();
                break;
        }
        // Comparing the whole joined log also catches an extra step or a changed order: first the
        // capture, then its event, and last the callback that closes the popover.
        EXPECT_EQ(log.steps.join(QLatin1Char('|')), QString::fromLatin1(c.expected) + QStringLiteral("|done"));
    }
}

TEST_F(MenuViewTest, ASingleTargetApplicationOffersOneButtonOrAnEmptySpace) {
    install(QStringLiteral("com.tarvo.mac"));
    install(QStringLiteral("com.tarvo.gif"));
    altAtClick = true;  // a target button never counts down
    // A copy is changed, so the application table that other rows are built from keeps its full
    // list of targets.
    TApp still = tarvo::menu::Constants::appInfo(Apps::tarvo);
    still.availableCaptureTarget = {TAppConfigurationItem::window()};
    // Built directly, because row() would look the application up again and lose the shortened
    // list of targets.
    AppListItemView stillRow(still, rowContext(), [this] { log.steps << QStringLiteral("done"); });
    ASSERT_EQ(stillRow.targetButtons().size(), 1u);
    EXPECT_FALSE(stillRow.ellipsisButton()->isVisibleTo(&stillRow));
    EXPECT_TRUE(stillRow.targetButtons()[0]->isVisibleTo(&stillRow));
    EXPECT_EQ(stillRow.targetButtons()[0]->toolTip(), plat::L(QStringLiteral("window")));
    stillRow.targetButtons()[0]->click();
    EXPECT_EQ(log.steps, (QStringList{QStringLiteral("capture tarvo window timer=none"),
                                      QStringLiteral("event launch_capture_app target=take-screenshot "
                                                     "isPloxa=false mode=Window"),
                                      QStringLiteral("done")}));

    TApp video = tarvo::menu::Constants::appInfo(Apps::tarvoVideo);
    // Crop is what a click on the row already starts under the quick default. As the only target
    // it gets no visible button, just the empty space.
    video.availableCaptureTarget = {TAppConfigurationItem::crop()};
    AppListItemView videoRow(video, rowContext(), [] {});
    EXPECT_TRUE(videoRow.emptyTrailingSpace()->isVisibleTo(&videoRow));
    // The target button exists in this row as well but stays hidden; indexing it relies on the
    // list not being empty.
    EXPECT_FALSE(videoRow.targetButtons()[0]->isVisibleTo(&videoRow));
    EXPECT_FALSE(videoRow.ellipsisButton()->isVisibleTo(&videoRow));
}

TEST_F(MenuViewTest, AltHeldShowsTheCountdownOnStillCaptureRowsOnly) {
    install(QStringLiteral("com.tarvo.mac"));
    install(QStringLiteral("com.tarvo.gif"));
    // The key codes differ so that a label's text tells which action it came from: "key8" can only
    // be the crop of the still capture.
    shortcuts = {shortcut(Apps::tarvo, TAppConfigurationItem::crop(), 8),
                 shortcut(Apps::tarvo, TAppConfigurationItem::display(), 9),
                 shortcut(Apps::tarvoVideo, TAppConfigurationItem::crop(), 10)};
    const auto still = row(Apps::tarvo);
    const auto video = row(Apps::tarvoVideo);
    still->setSubmenuPresented(true);
    ASSERT_NE(still->submenu(), nullptr);
    EXPECT_EQ(still->titleLabel()->text(), plat::L(QStringLiteral("take-screenshot")));
    EXPECT_EQ(still->shortcutLabel()->text(), QStringLiteral("key8"));
    EXPECT_TRUE(still->shortcutLabel()->isVisibleTo(still.get()));

    // Writing down tells no watch of the change. The monitor learns of it from startMonitoring(),
    // which reads the key's present state.
    alt.down = true;
    monitor.startMonitoring();
    ASSERT_TRUE(monitor.isOptionPressed());
    EXPECT_EQ(still->titleLabel()->text(), plat::L(QStringLiteral("capture-with-countdown")));
    EXPECT_FALSE(still->shortcutLabel()->isVisibleTo(still.get()));
    // Under Alt the title's key gets a "countdown-" prefix, so "capture-window" is looked up as
    // "countdown-capture-window".
    EXPECT_EQ(still->targetTitle(QStringLiteral("capture-full-screen")),
              plat::L(QStringLiteral("countdown-capture-full-screen")));
    EXPECT_EQ(still->targetTitle(QStringLiteral("capture-window")),
              plat::L(QStringLiteral("countdown-capture-window")));
    ASSERT_NE(still->submenu()->hintLabel(), nullptr);
    // The video row does not change.
    EXPECT_EQ(video->titleLabel()->text(), plat::L(QStringLiteral("record-video")));
    EXPECT_TRUE(video->shortcutLabel()->isVisibleTo(video.get()));

    // Unlike writing down, set() also tells the monitor's watch, so the row has its shortcut back
    // without the event loop running in between.
    alt.set(false);
    ASSERT_FALSE(monitor.isOptionPressed());
    EXPECT_TRUE(still->shortcutLabel()->isVisibleTo(still.get()));
}

// The rows' notes, shortcuts and the submenu's hint stand out from the window and from a row under
// the pointer by at least 4.5 : 1, in a light and a dark palette.
TEST_F(MenuViewTest, SecondaryTextIsReadableInLightAndDarkPalettes) {
    const auto palettes = tarvo::test::ui::lightAndDarkPalettes();
    // The number of texts is checked along with their contrast; otherwise a search that found no
    // text at all would report no problems and pass.
    const auto expectReadable = [](QWidget& root, int expected) {
        int found = 0;
        for (const std::string& problem : tarvo::test::ui::unreadableSecondaryText(root, found)) {
            ADD_FAILURE() << problem;
        }
        EXPECT_EQ(found, expected) << "secondary texts seen";
    };
    // Nothing installed: both rows say that the latest version is not installed.
    for (const auto& [name, palette] : palettes) {
        SCOPED_TRACE(name);
        // Applied before the view is built, and kept until the end of the turn, so that the view
        // is made and measured under the same palette.
        tarvo::test::ui::ScopedAppPalette applied(palette);
        const auto view = menu();
        expectReadable(*view, 2);
    }
    // Installed only now, since the loop above needs the rows in their "not installed" state.
    install(QStringLiteral("com.tarvo.mac"));
    install(QStringLiteral("com.tarvo.gif"));
    shortcuts = {shortcut(Apps::tarvo, TAppConfigurationItem::crop(), 8),
                 shortcut(Apps::tarvo, TAppConfigurationItem::display(), 9),
                 shortcut(Apps::tarvoVideo, TAppConfigurationItem::crop(), 10)};
    for (const auto& [name, palette] : palettes) {
        SCOPED_TRACE(name);
        tarvo::test::ui::ScopedAppPalette applied(palette);
        const auto still = row(Apps::tarvo);
        expectReadable(*still, 1);  // its shortcut
        still->setSubmenuPresented(true);
        ASSERT_NE(still->submenu(), nullptr);
        expectReadable(*still->submenu(), 2);  // the full screen's shortcut and the countdown hint
        // submenuState belongs to the fixture and outlives this row, so the submenu is closed
        // before the next palette's row is made.
        still->setSubmenuPresented(false);
    }
}

TEST_F(MenuViewTest, TheFirstMatchingShortcutDecides) {
    install(QStringLiteral("com.tarvo.mac"));
    const auto still = row(Apps::tarvo);
    const auto crop = std::vector{TAppConfigurationItem::crop()};
    // Set after the row was built: the text is worked out from the actions present when it is
    // asked for. The second entry is the first to match, and since it has no combination the
    // answer is empty, although a later match has key 2.
    shortcuts = {shortcut(Apps::tarvoVideo, TAppConfigurationItem::crop(), 1),  // another application
                 shortcut(Apps::tarvo, TAppConfigurationItem::crop(), std::nullopt),
                 shortcut(Apps::tarvo, TAppConfigurationItem::crop(), 2),
                 shortcut(Apps::tarvo, TAppConfigurationItem::activeWindow(), 3),
                 shortcut(Apps::tarvo, TAppConfigurationItem::window(), 4)};
    EXPECT_EQ(still->shortcutText(crop), std::nullopt) << "a later match with a combination was taken";
    // With the entry lacking a combination gone, the first match is the one with key 2.
    shortcuts.erase(shortcuts.begin() + 1);
    EXPECT_EQ(still->shortcutText(crop), QStringLiteral("key2"));
    // The configuration has to match as a whole: crop plus display is not answered by an action
    // for crop alone.
    EXPECT_EQ(still->shortcutText({TAppConfigurationItem::crop(), TAppConfigurationItem::display()}), std::nullopt);

    still->setSubmenuPresented(true);
    ASSERT_NE(still->submenu(), nullptr);
    // The window row shows the shortcut of the active window.
    const auto* windowShortcut = still->submenu()->windowButton()->findChildren<QLabel*>().at(1);
    EXPECT_EQ(windowShortcut->text(), QStringLiteral("key3"));
}

TEST_F(MenuViewTest, TheSubmenuFollowsThePointerAndOnlyOneIsOpen) {
    install(QStringLiteral("com.tarvo.mac"));
    install(QStringLiteral("com.tarvo.gif"));
    const auto still = row(Apps::tarvo);
    const auto video = row(Apps::tarvoVideo);

    // From the "…" button into the submenu within the delay: it stays.
    still->onMenuHover(true);
    EXPECT_TRUE(still->isSubmenuPresented());
    // Leaving the button only starts the delay. The next call comes before the event loop can run
    // the delayed check, which then has to find the pointer inside the submenu.
    still->onMenuHover(false);
    still->onPopoverHover(true);
    // The wait is longer than the close delay, so the delayed check has had its turn by the end
    // and a wrong closing would be seen.
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return !still->isSubmenuPresented(); },
                                                 kCloseDelay + tarvo::test::kSchedulingSlack));
    // Leaving the submenu closes it at once.
    still->onPopoverHover(false);
    EXPECT_FALSE(still->isSubmenuPresented());

    // Leaving the button for elsewhere closes it after the delay.
    still->onMenuHover(true);
    still->onMenuHover(false);
    EXPECT_TRUE(still->isSubmenuPresented());
    ASSERT_TRUE(waitUntil([&] { return !still->isSubmenuPresented(); }));

    // Another row's button takes over; the first row's late check leaves it open.
    still->onMenuHover(true);
    // Leaves the first row's delayed check pending while the second row opens. When that check
    // runs, the open submenu is no longer its own and has to stay.
    still->onMenuHover(false);
    video->onMenuHover(true);
    EXPECT_TRUE(video->isSubmenuPresented());
    EXPECT_FALSE(still->isSubmenuPresented());
    EXPECT_TRUE(tarvo::test::expectNothingWithin([&] { return !video->isSubmenuPresented(); },
                                                 kCloseDelay + tarvo::test::kSchedulingSlack));
}

TEST_F(MenuViewTest, DownloadRetryAndCapturesPageCloseThePopoverAsTheyShould) {
    const auto view = menu();
    // Nothing installed: the download page, then the popover closes.
    log.steps.clear();
    view->personalStillRow()->downloadButton()->click();
    // The page is opened first and the popover closed after it. With nothing installed, the row
    // offers its download button.
    EXPECT_EQ(log.steps, (QStringList{QStringLiteral("open /download"), QStringLiteral("close")}));

    // The captures page closes the popover even when it did not open.
    webPagesOpen = false;
    log.steps.clear();
    view->personalCapturesLink()->button()->click();
    EXPECT_EQ(log.steps, (QStringList{QStringLiteral("open /captures"), QStringLiteral("close")}));

    // The failed-uploads row comes and goes with the failed list; Retry retries, then logs.
    EXPECT_FALSE(view->failedUploadsRow()->isVisibleTo(view.get()));
    const QString shot = xdg.root() + QStringLiteral("/shot.png");
    QFile file(shot);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));  // only a file still there is sent again
    file.close();
    // The upload is begun and then failed under the same path, which is how the list finds the
    // record again.
    uploads.beginUpload(tarvo::test::record(shot), std::nullopt);
    uploads.failUpload(shot);
    ASSERT_TRUE(uploads.existFailedUploads());
    EXPECT_TRUE(view->failedUploadsRow()->isVisibleTo(view.get()));
    log.steps.clear();
    view->retryButton()->click();
    // A fatal check, because the lines below index three steps and a shorter list would be read
    // past its end.
    ASSERT_EQ(log.steps.size(), 3) << qPrintable(log.steps.join(QLatin1Char('\n')));
    EXPECT_EQ(log.steps[0], QStringLiteral("retry"));
    // Slashes are excluded from the encoding, so the path keeps them as they are. Only the
    // beginning is compared, which leaves open what follows the path in the URL.
    EXPECT_TRUE(log.steps[1].startsWith(QStringLiteral("send tarvo://retryupload?path=") +
                                        QString::fromLatin1(QUrl::toPercentEncoding(shot, "/"))))
        << qPrintable(log.steps[1]);
    EXPECT_EQ(log.steps[2], QStringLiteral("event retry_upload"));
    // A retried upload no longer counts as failed, so the row goes away without the menu being
    // rebuilt.
    EXPECT_FALSE(uploads.existFailedUploads());
    EXPECT_FALSE(view->failedUploadsRow()->isVisibleTo(view.get()));

    // The gear shows the settings screen.
    log.steps.clear();
    view->personalGear()->click();
    EXPECT_EQ(log.steps, QStringList{QStringLiteral("show %1").arg(int(tarvo::menu::RootView::Kind::settings))});
}

TEST_F(MenuViewTest, TheStripsAreMadePerEditionAndThePopoverFollowsTheSize) {
    install(QStringLiteral("com.tarvo.mac"));
    install(QStringLiteral("com.tarvo.mac.ploxa"));
    const auto view = menu();
    // Both editions are installed, so one strip is asked for each, the personal one first. The
    // size is checked fatally because the next lines index both.
    ASSERT_EQ(strips.size(), 2u);
    EXPECT_FALSE(strips[0].isPloxa);
    EXPECT_TRUE(strips[1].isPloxa);
    log.steps.clear();
    // Stands in for a strip that has finished: its callback alone has to close the popover.
    strips[1].done();
    EXPECT_EQ(log.steps, QStringList{QStringLiteral("close")});

    view->show();
    ASSERT_TRUE(waitUntil([&] { return router.resizes >= 1; })) << "the popover was not fitted when the menu showed";
    // How many refits showing the menu takes is not fixed, so the failed row is measured against
    // the count reached by now.
    const int before = router.resizes;
    // No file is made at this path: nothing is sent again here, and the failed row alone has to
    // bring the refit.
    uploads.beginUpload(tarvo::test::record(xdg.root() + QStringLiteral("/shot.png")), std::nullopt);
    uploads.failUpload(xdg.root() + QStringLiteral("/shot.png"));
    EXPECT_TRUE(waitUntil([&] { return router.resizes > before; })) << "the failed row came without a refit";
}

}  // namespace
