/*
 * Tests the settings screen, its panes and the shortcut recorder without a tray or grabbed keys.
 * The fixture builds the real models on temporary storage and passes them to the views in a
 * context whose router, analytics and services only record what they are asked. A choice in a view
 * travels through the settings model into the shared suite, and tests read it back there, through
 * the model or through Tarvo Video's own reader. A test that needs stored values must write the
 * suite file before it first asks for settings() or context(), as these create the model. Key
 * presses are sent straight to the recorder.
 */
#include "menu/shell/Analytics.h"
#include "menu/shell/AnalyticsEvents.h"
#include "menu/shell/LaunchAtLogin.h"
#include "menu/shell/PlainWindows.h"
#include "menu/shell/PopoverWrapper.h"
#include "menu/shell/ServicePages.h"
#include "menu/shell/SettingsModel.h"
#include "menu/shell/VersionsModel.h"
#include "menu/ui/PlainButtons.h"
#include "menu/ui/RegisterHotKeyView.h"
#include "menu/ui/SettingRows.h"
#include "menu/ui/SettingsPanes.h"
#include "menu/ui/SettingsView.h"
#include "platform/core/Localization.h"
#include "platform/core/Paths.h"
#include "shared/SharedSettings.h"
#include "shared/TarvoAppDestination.h"
#include "tests/menu/shell/SharedSuiteFile.h"
#include "tests/menu/ui/ReadableText.h"
#include "tests/support/TempXdg.h"
#include "tests/support/Wait.h"
#include "video/shell/UserDefaultsHelper.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace tarvo::menu;
using tarvo::video::UserDefaultsHelper;

// X key codes (evdev code + 8) of the keys the tests press.
constexpr quint32 kXKeyA = 38;
// C is 46 in evdev, so 46 + 8 = 54.
constexpr quint32 kXKeyC = 54;
constexpr quint32 kXKeyQ = 24;
// F13 is 183 in evdev, so 191 here.
constexpr quint32 kXKeyF13 = 191;
constexpr quint32 kXKeyShiftL = 50;
// The Print key goes by the name SysRq in evdev, with the number 99, so 107 here.
constexpr quint32 kXKeyPrint = 107;

// Keeps the choice in a bool, so flipping the switch leaves the machine's real login items alone.
// It starts as not registered.
class FakeLaunchAtLogin : public LaunchAtLogin {
public:
    bool shouldLaunchAtLogin() const override { return registered; }
    void applyLaunchAtLogin(bool wanted) override { registered = wanted; }
    bool registered = false;
};

// One object takes both the router's and the panel's part, and the context points to it twice. It
// shows and resizes nothing: it keeps the kinds of the screens asked for, in order, and counts the
// rest at the moment of the call.
class RecordingRouter : public Router, public ContainerPanel {
public:
    void showInPopover(const RootView& view) override { shown.push_back(view.kind); }
    void closePopover() override { ++closes; }
    void resizePopoverAsync() override { ++resizes; }
    std::vector<RootView::Kind> shown;
    int closes = 0;
    int resizes = 0;
};

class RecordingAnalytics : public Analytics {
public:
    void configure() override {}
    // Only the name is kept; the parameters of an event are not checked here.
    void logEvent(const QString& name, const std::optional<QVariantMap>&) override { events.push_back(name); }
    std::vector<QString> events;
};

// The settings on a temporary suite; the shortcuts on temporary defaults, with the applications
// `installed` and hot keys on no display.
class SettingsScreenTest : public testing::Test {
protected:
    // With all four schemes installed, both the personal and the team list of shortcuts have
    // entries.
    void SetUp() override { makeHotKeys({"tarvo", "tarvo-video", "tarvo-ploxa", "tarvo-video-ploxa"}); }

    void makeHotKeys(std::set<QString> installed) {
        // The old model goes before the new one is built, so that two of them never share hotKeys
        // and the stored shortcuts. Actions fetched from the old model should not be used
        // afterwards.
        hotKeyModel.reset();
        hotKeyModel = std::make_unique<HotKeyModel>(
            HotKeyModel::Dependencies{plat::Defaults::standard(QStringLiteral("com.tarvo.menu")),
                                      [installed](const QUrl& url) { return installed.contains(url.scheme()); },
                                      &hotKeys, [](const ShortcutAction&) {}});
    }

    // Reads the file itself instead of asking the model, so it shows what was really stored. A
    // file that cannot be opened gives null and a key that is not there gives undefined; neither
    // equals a string.
    QJsonValue suiteValue(const char* key) const {
        QFile file(tarvo::test::sharedSuiteFile());
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(file.readAll()).object().value(QString::fromLatin1(key));
    }

    SettingsModel& settings() {
        // Made on first use, which gives a test the time to write the suite file before a model
        // exists. Later calls return the same model.
        if (!settingsModel) settingsModel = std::make_unique<SettingsModel>(launchAtLogin);
        return *settingsModel;
    }

    // Each call gives a fresh context that a test may alter without touching the next one. It
    // points into the fixture, so a view must not outlive the test. openLicenses is left unset,
    // and the screen then has no row for it.
    SettingsScreenContext context() {
        SettingsScreenContext context;
        context.router = &router;
        context.panel = &router;
        context.showMainMenu = [this] { ++mainMenus; };
        context.settings = &settings();
        context.versions = &versions;
        context.hotKeys = hotKeyModel.get();
        context.services.openURL = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
        context.services.quit = [this] { ++quits; };
        // Read when the question is put, not when the context is made, so a test can still change
        // the answer in between.
        context.services.confirmUnlinkAccount = [this] { return answerUnlink; };
        context.services.unlinkAccount = [this] { ++unlinks; };
        context.services.analytics = &analytics;
        return context;
    }

    // Looks through the personal list and then the team list. An unknown id fails the test and
    // gives null instead of stopping at once.
    std::shared_ptr<ShortcutAction> actionWithId(const QString& id) {
        for (const auto* list : {&hotKeyModel->shortcutActions(), &hotKeyModel->ploxaShortcutActions()})
            for (const auto& action : *list)
                if (action->id() == id) return action;
        ADD_FAILURE() << "no action " << id.toStdString();
        return nullptr;
    }

    // First of the members, so the temporary folders are there before anything below reads or
    // writes, and are removed last.
    tarvo::test::TempXdg xdg;
    FakeLaunchAtLogin launchAtLogin;
    std::unique_ptr<SettingsModel> settingsModel;
    // No such display can be opened, so no key is really grabbed. The model can be used all the
    // same: actions still take combinations and store them.
    plat::x11::GlobalHotKeys hotKeys{QByteArray(":no-such-display")};
    std::unique_ptr<HotKeyModel> hotKeyModel;
    // What the versions model finds for each edition, none at first. The lookup reads these two
    // each time it is called, so a change counts from the next lookup on.
    std::optional<QString> personalVersion;
    std::optional<QString> ploxaVersion;
    VersionsModel versions{{[this](tarvo::TarvoAppDestination destination, bool) {
                                return destination == tarvo::TarvoAppDestination::tarvo ? personalVersion
                                                                                        : ploxaVersion;
                            },
                            [] { return false; }}};
    RecordingRouter router;
    RecordingAnalytics analytics;
    std::vector<QUrl> opened;
    int mainMenus = 0;
    int quits = 0;
    int unlinks = 0;
    bool answerUnlink = false;
};

// ---- The panes ---------------------------------------------------------------------------------

TEST(VideoDurationLabelTest, MinutesFromOneMinuteOnRoundedDown) {
    const QString seconds = plat::L(QStringLiteral("video-duration-seconds"));
    const QString minutes = plat::L(QStringLiteral("video-duration-minutes"));
    // 59 is still in seconds and 60 is the first in minutes. 119 shows as 1 minute, since 119 / 60
    // drops the remaining 59 seconds.
    const std::pair<qint64, QString> cases[] = {
        {7, seconds.arg(7)},  {30, seconds.arg(30)}, {59, seconds.arg(59)},
        {60, minutes.arg(1)}, {119, minutes.arg(1)}, {600, minutes.arg(10)},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(VideoDurationSettingsView::durationLabel(value), text) << value;
}

// What the user chooses in each row reaches Tarvo Video's reader through the shared suite at once.
TEST_F(SettingsScreenTest, EveryChoiceIsReadBackByTarvoVideo) {
    SettingsView view(context());
    // Chooses as the user would: finds the row that holds the value and reports it as picked.
    const auto choose = [&](auto* pane, const QVariant& value) {
        const int index = pane->picker()->findData(value);
        // findData() gives -1 for a value that is not on offer, and then nothing is emitted.
        ASSERT_GE(index, 0);
        // Sent by hand because QComboBox emits activated only when the user picks something, not
        // when the index is changed from code.
        emit pane->picker()->activated(index);
    };
    choose(view.findChild<FramerateSettingsView*>(), QVariant::fromValue(qint64{60}));
    EXPECT_EQ(UserDefaultsHelper::maxFrameRate(), 60);
    choose(view.findChild<VideoDurationSettingsView*>(), QVariant::fromValue(qint64{180}));
    EXPECT_EQ(UserDefaultsHelper::videoRecordingDurationSec(), 180);
    choose(view.findChild<PostCaptureActionSettingsView*>(), QVariant::fromValue(PostCaptureAction::showPopup));
    EXPECT_FALSE(UserDefaultsHelper::shouldOpenBrowser());
    // Back again, so that a reader that gave false in every case would be noticed.
    choose(view.findChild<PostCaptureActionSettingsView*>(), QVariant::fromValue(PostCaptureAction::openBrowser));
    EXPECT_TRUE(UserDefaultsHelper::shouldOpenBrowser());

    auto* sound = view.findChild<SettingListItemView*>(QStringLiteral("shutter-sound"));
    ASSERT_NE(sound, nullptr);
    // The click only flips the switch, so the check after it needs a known start.
    ASSERT_TRUE(UserDefaultsHelper::isSoundOn());
    QTest::mouseClick(sound->toggle(), Qt::LeftButton);
    EXPECT_FALSE(UserDefaultsHelper::isSoundOn());

    auto* clipboard = view.findChild<ClipboardCopySettingsView*>();
    // Copying is on by default, so the first click turns it off and the second turns it on again.
    QTest::mouseClick(clipboard->toggleRow()->toggle(), Qt::LeftButton);
    EXPECT_FALSE(UserDefaultsHelper::shouldCopyUrl());
    QTest::mouseClick(clipboard->toggleRow()->toggle(), Qt::LeftButton);
    EXPECT_TRUE(UserDefaultsHelper::shouldCopyUrl());

    // The switches Tarvo Video does not read land in the model and the suite as well.
    for (const char* key : {"upload-high-quality", "capture-in-srgb", "launch-at-login"}) {
        auto* row = view.findChild<SettingListItemView*>(QString::fromLatin1(key));
        ASSERT_NE(row, nullptr) << key;
        // All three start off, so one click turns each of them on.
        QTest::mouseClick(row->toggle(), Qt::LeftButton);
    }
    EXPECT_TRUE(settings().allowHighQualityUpload());
    EXPECT_TRUE(settings().sRGBmodeEnabled());
    EXPECT_TRUE(launchAtLogin.registered);
    // A second model on the same suite knows only what the first one stored, so this tells a
    // stored value from one merely kept in memory.
    SettingsModel reread(launchAtLogin);
    EXPECT_TRUE(reread.allowHighQualityUpload());
    EXPECT_TRUE(reread.sRGBmodeEnabled());
}

TEST_F(SettingsScreenTest, UnknownStoredValuesShowNoOptionAndAreKept) {
    // 45 and 5000 are among the values the pickers do not offer.
    tarvo::test::writeSharedSuite(R"({"maxFrameRate": 45, "videoRecordingDurationSec": 5000, "migrationVersion": 1})");
    FramerateSettingsView rate(settings());
    VideoDurationSettingsView duration(settings());
    // -1 is QComboBox's index for no choice at all. Falling back to the first entry would show the
    // user a value that is not in force.
    EXPECT_EQ(rate.picker()->currentIndex(), -1);
    EXPECT_EQ(duration.picker()->currentIndex(), -1);
    // Building the panes must not write: the odd value is still there for Tarvo Video to read.
    EXPECT_EQ(UserDefaultsHelper::maxFrameRate(), 45);
    EXPECT_EQ(settings().videoRecordingDurationSec(), 5000);
    // A value set elsewhere shows.
    settings().setMaxFrameRate(120);
    // The pane was not touched; it follows the model and leaves the empty state as soon as the
    // value is one it offers.
    EXPECT_EQ(rate.picker()->currentData().value<qint64>(), 120);
}

// The same pane class serves still and video captures, told apart by its second argument. The test
// makes sure that the two do not share a key, a symbol or an explanation.
TEST_F(SettingsScreenTest, DefaultCaptureModeRowsEachWriteTheirOwnKey) {
    DefaultCaptureModeSettingsView still(settings(), DefaultCaptureModeSettingsView::Capture::still);
    DefaultCaptureModeSettingsView video(settings(), DefaultCaptureModeSettingsView::Capture::video);
    EXPECT_EQ(still.symbol()->name(), QStringLiteral("camera"));
    EXPECT_EQ(video.symbol()->name(), QStringLiteral("rectangle.dashed.badge.record"));
    EXPECT_NE(still.explanation()->toolTip(), video.explanation()->toolTip());
    for (int i = 0; i < 2; ++i) EXPECT_EQ(still.picker()->itemText(i), video.picker()->itemText(i));

    emit still.picker()->activated(still.picker()->findData(QVariant::fromValue(DefaultCaptureMode::studio)));
    EXPECT_EQ(settings().defaultStillCaptureMode(), DefaultCaptureMode::studio);
    // The other mode keeps its default, in the model and, below, in its own picker.
    EXPECT_EQ(settings().defaultVideoCaptureMode(), DefaultCaptureMode::quick);
    // The suite holds the mode as the word "studio", not as a number, and other readers of the
    // file depend on that spelling.
    EXPECT_EQ(suiteValue("defaultStillCaptureMode"), QJsonValue(QStringLiteral("studio")));
    EXPECT_EQ(video.picker()->currentData().value<DefaultCaptureMode>(), DefaultCaptureMode::quick);
}

TEST_F(SettingsScreenTest, ClipboardSwitchAndLinkKindMenu) {
    // Starts from the kind that is not the default, so that the return to the page link further
    // down can be seen.
    tarvo::test::writeSharedSuite(R"({"clipboardCopyMode": "directLink", "migrationVersion": 1})");
    ClipboardCopySettingsView view(settings());
    view.show();
    EXPECT_TRUE(view.toggleRow()->isOn());
    EXPECT_TRUE(view.isLinkKindShown());
    EXPECT_EQ(view.linkKindMenu()->text(), plat::L(QStringLiteral("clipboard-copy-mode-direct-link")));

    // Off writes none and hides the link kind; on writes the page link, whatever was chosen before.
    QTest::mouseClick(view.toggleRow()->toggle(), Qt::LeftButton);
    EXPECT_EQ(settings().clipboardCopyMode(), ClipboardCopyMode::none);
    EXPECT_FALSE(view.isLinkKindShown());
    QTest::mouseClick(view.toggleRow()->toggle(), Qt::LeftButton);
    // The direct link from the start is not remembered: switching off stored none over it.
    EXPECT_EQ(settings().clipboardCopyMode(), ClipboardCopyMode::normal);
    EXPECT_TRUE(view.isLinkKindShown());
    EXPECT_EQ(view.linkKindMenu()->text(), plat::L(QStringLiteral("clipboard-copy-mode-normal")));

    // The menu's second choice: the switch stays on and the menu names it.
    const QList<QAction*> choices = view.linkKindMenu()->menu()->actions();
    // Guards the index used next.
    ASSERT_EQ(choices.size(), 2);
    // trigger() does what a click on the entry does, without opening the menu, which would wait
    // for the user.
    choices[1]->trigger();
    EXPECT_EQ(settings().clipboardCopyMode(), ClipboardCopyMode::directLink);
    EXPECT_TRUE(view.toggleRow()->isOn());
    EXPECT_EQ(view.linkKindMenu()->text(), plat::L(QStringLiteral("clipboard-copy-mode-direct-link")));
}

// ---- The settings screen -----------------------------------------------------------------------

TEST_F(SettingsScreenTest, ShortcutSectionOpensClosesAndResizesThePopover) {
    // Leaves the first row without a combination, to see both its text and that it can still be
    // clicked.
    hotKeyModel->shortcutActions()[0]->setKeyCombo(std::nullopt);
    SettingsView view(context());
    view.show();
    // Showing the screen asks for a resize of its own a little later. It has to be over before the
    // count is taken, or it could be mistaken for the one the click causes.
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return router.resizes > 0; }));
    EXPECT_FALSE(view.isShortcutSettingShown());
    // The rows are made when the section opens and taken away when it closes; they are not just
    // hidden.
    EXPECT_TRUE(view.shortcutRows().empty());
    EXPECT_EQ(view.shortcutsHeader()->trailingArtwork()->name(), QStringLiteral("chevron.right"));

    const int resizes = router.resizes;
    QTest::mouseClick(view.shortcutsHeader()->button(), Qt::LeftButton);
    // Checked without waiting: the click itself must ask for the new size, or the popover would
    // cut the opened list off.
    EXPECT_GT(router.resizes, resizes);
    EXPECT_EQ(view.shortcutsHeader()->trailingArtwork()->name(), QStringLiteral("chevron.down"));
    const std::size_t all = hotKeyModel->shortcutActions().size() + hotKeyModel->ploxaShortcutActions().size();
    // Personal and team shortcuts share one list of rows, so its size is the sum of both; the team
    // header only stands between them.
    ASSERT_EQ(view.shortcutRows().size(), all);
    ASSERT_NE(view.teamShortcutsHeader(), nullptr);
    EXPECT_EQ(view.shortcutRows()[0]->keyComboLabel()->text(), plat::L(QStringLiteral("unassigned")));

    // The unassigned combination still opens the recorder.
    QTest::mouseClick(view.shortcutRows()[0]->keyComboButton(), Qt::LeftButton);
    // The whole list is compared, so one click must open exactly one screen.
    EXPECT_EQ(router.shown, std::vector<RootView::Kind>{RootView::Kind::registerHotKey});

    const int opened = router.resizes;
    QTest::mouseClick(view.shortcutsHeader()->button(), Qt::LeftButton);
    EXPECT_GT(router.resizes, opened);
    // Rows fetched while the section was open must not be used any more from here on.
    EXPECT_TRUE(view.shortcutRows().empty());
    EXPECT_EQ(view.shortcutsHeader()->trailingArtwork()->name(), QStringLiteral("chevron.right"));
}

// The shortcuts' combinations, the note that they are off, the link kind and the recorder's field
// stand out from what they are drawn on by at least 4.5 : 1, in a light and a dark palette.
TEST_F(SettingsScreenTest, SecondaryTextIsReadableInLightAndDarkPalettes) {
    // With copying on, the link kind is shown and its text can be checked.
    tarvo::test::writeSharedSuite(R"({"clipboardCopyMode": "normal", "migrationVersion": 1})");
    for (const auto& [name, palette] : tarvo::test::ui::lightAndDarkPalettes()) {
        SCOPED_TRACE(name);
        // Stays in force until the end of the pass. The views are made after it, so they take
        // their colours from this palette and are gone before the old one returns.
        tarvo::test::ui::ScopedAppPalette applied(palette);
        SettingsView settingsScreen(context());
        // The section starts closed; without opening it there would be no combination texts to
        // look at.
        settingsScreen.toggleShortcutSetting();
        ASSERT_FALSE(settingsScreen.shortcutRows().empty());
        ClipboardCopySettingsView clipboard(settings());
        ASSERT_TRUE(clipboard.isLinkKindShown());
        RegisterHotKeyView recorder(context(), hotKeyModel->shortcutActions()[0]);
        for (QWidget* view : std::initializer_list<QWidget*>{&settingsScreen, &clipboard, &recorder}) {
            SCOPED_TRACE(view->metaObject()->className());
            // Counts the texts that were examined. A view in which none is found would report no
            // problem either, so the count must not stay 0.
            int found = 0;
            for (const std::string& problem : tarvo::test::ui::unreadableSecondaryText(*view, found)) {
                ADD_FAILURE() << problem;
            }
            EXPECT_GT(found, 0) << "no secondary text seen";
        }
    }
}

TEST_F(SettingsScreenTest, NoTeamHeaderWithoutTeamShortcuts) {
    // Without the two team schemes the model has no team shortcuts, which the next line makes sure
    // of.
    makeHotKeys({"tarvo", "tarvo-video"});
    ASSERT_TRUE(hotKeyModel->ploxaShortcutActions().empty());
    SettingsView view(context());
    view.toggleShortcutSetting();
    EXPECT_EQ(view.teamShortcutsHeader(), nullptr);
    EXPECT_EQ(view.shortcutRows().size(), hotKeyModel->shortcutActions().size());
}

TEST(HotKeyListItemViewTest, LongTitleIsCutToOneLineAndTheCombinationKeepsItsWidth) {
    int clicks = 0;
    // 32 characters six times over make 192, far more than fits in 300 points beside the
    // combination.
    const QString title = QStringLiteral("A very long title of a shortcut ").repeated(6);
    HotKeyListItemView row(title, QStringLiteral("Shift+Alt+C"), [&] { ++clicks; });
    row.resize(300, row.sizeHint().height());
    row.show();
    EXPECT_NE(row.titleLabel()->text(), title);
    // U+2026 is the ellipsis, the mark of a title that was cut.
    EXPECT_TRUE(row.titleLabel()->text().endsWith(QChar(0x2026)));
    // Equal to the label's own hint, the height is that of one line: the title was shortened and
    // did not wrap.
    EXPECT_EQ(row.titleLabel()->height(), row.titleLabel()->sizeHint().height());
    // The title gives way, not the combination, which would be of no use when cut.
    EXPECT_GE(row.keyComboLabel()->width(), row.keyComboLabel()->sizeHint().width());
    QTest::mouseClick(row.keyComboButton(), Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST_F(SettingsScreenTest, VersionLinesFollowTheModelAndAreReadOnEveryShow) {
    ploxaVersion = QStringLiteral("2.4");
    SettingsView view(context());
    // isHidden() asks for the line's own state. isVisible() would be false for both lines here
    // anyway, as their window is not shown yet.
    EXPECT_TRUE(view.personalVersionLine()->isHidden());
    EXPECT_TRUE(view.ploxaVersionLine()->isHidden());
    view.show();
    // The version is not there at the moment of showing but arrives afterwards, so the test waits
    // for the line.
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return !view.ploxaVersionLine()->isHidden(); }));
    EXPECT_EQ(view.ploxaVersionLine()->text(), plat::L(QStringLiteral("version-ploxa")) + QStringLiteral(" 2.4"));
    EXPECT_TRUE(view.personalVersionLine()->isHidden());

    // Shown again after the team edition was removed and the personal one installed.
    view.hide();
    ploxaVersion.reset();
    personalVersion = QStringLiteral("3.1");
    view.show();
    // Once the team line is gone the new reading has arrived, so the personal line can be checked
    // without another wait.
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return view.ploxaVersionLine()->isHidden(); }));
    EXPECT_FALSE(view.personalVersionLine()->isHidden());
    EXPECT_EQ(view.personalVersionLine()->text(), plat::L(QStringLiteral("version")) + QStringLiteral(" 3.1"));
}

TEST_F(SettingsScreenTest, FooterRows) {
    SettingsView view(context());
    // Clicks a footer row found by its object name. A missing row fails the test but leaves only
    // this lambda, so the lines after the call still run.
    const auto press = [&](const char* name) {
        auto* row = view.findChild<StretchPlainButton*>(QString::fromLatin1(name));
        ASSERT_NE(row, nullptr) << name;
        QTest::mouseClick(row->button(), Qt::LeftButton);
    };
    // Without a licences window, no row for it.
    EXPECT_EQ(view.findChild<StretchPlainButton*>(QStringLiteral("Licenses")), nullptr);

    press("updates");
    EXPECT_EQ(opened, std::vector<QUrl>{Constants::updatesURL()});
    EXPECT_EQ(router.closes, 0) << "updates leaves the popover open";
    // The only event so far: neither making the screen nor pressing this row logs anything else.
    EXPECT_EQ(analytics.events, std::vector<QString>{tarvo::menu::analytics_event::openUpdates});

    press("help");
    EXPECT_EQ(opened.back(), Constants::helpURL());
    // Unlike updates, help closes the popover. The count was 0 just before, so this one is its
    // doing.
    EXPECT_EQ(router.closes, 1);

    press("quit-tarvo-menu");
    EXPECT_EQ(quits, 1);

    // Searched by type alone, so this relies on the way back being the first button of its kind on
    // the screen.
    auto* back = view.findChild<SquarePlainButton*>();
    ASSERT_NE(back, nullptr);
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(mainMenus, 1);
}

TEST_F(SettingsScreenTest, LicensesRowClosesThePopoverBeforeTheWindowOpens) {
    SettingsScreenContext withLicenses = context();
    std::vector<QString> steps;
    // Notes how many times the popover had been closed when the window was asked for. The right
    // order gives "window after 1"; opening first would give "window after 0".
    withLicenses.services.openLicenses = [&] { steps.push_back(QStringLiteral("window after %1").arg(router.closes)); };
    SettingsView view(std::move(withLicenses));
    auto* row = view.findChild<StretchPlainButton*>(QStringLiteral("Licenses"));
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row->button(), Qt::LeftButton);
    EXPECT_EQ(steps, std::vector<QString>{QStringLiteral("window after 1")});
}

TEST_F(SettingsScreenTest, UnlinkOnlyOnTheUnlinkAnswer) {
    // The order matters: unlinks is not reset, so it must still be 0 after "no" and reach 1 after
    // "yes".
    for (const bool answer : {false, true}) {
        answerUnlink = answer;
        bool asked = false;
        SettingsScreenContext asking = context();
        asking.services.confirmUnlinkAccount = [&] {
            asked = true;
            return answerUnlink;
        };
        {
            SettingsView view(std::move(asking));
            // The question is not put inside this call but later from the event loop, which is why
            // the view can already be gone. The code that asks must therefore not use the view.
            view.confirmUnlinkAccount();
        }  // the screen may be gone by the time the question is answered
        ASSERT_TRUE(tarvo::test::waitUntil([&] { return asked; }));
        EXPECT_EQ(unlinks, answer ? 1 : 0);
    }
}

// The real alert: its first button is the destructive "unlink"; answering it is true, cancel false.
TEST(UnlinkAlertTest, UnlinkIsTheDestructiveChoice) {
    for (const bool unlink : {true, false}) {
        // Fires from the event loop askToUnlinkAccount() runs below, when the alert is the active
        // modal widget. Started after the call, it would come too late.
        QTimer::singleShot(0, [unlink] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->icon(), QMessageBox::Critical);
            // Begins with the first button and lets the role decide if another one carries it.
            QAbstractButton* destructive = box->buttons().value(0);
            for (QAbstractButton* button : box->buttons())
                if (box->buttonRole(button) == QMessageBox::DestructiveRole) destructive = button;
            EXPECT_EQ(destructive->text(), plat::L(QStringLiteral("unlink")));
            (unlink ? destructive : box->escapeButton())->click();
        });
        // Both answers are tried, so a function that always gave the same one would fail in one of
        // the passes.
        EXPECT_EQ(askToUnlinkAccount(), unlink);
    }
}

// The keys the user reaches for without reading keep the account: Return answers the highlighted
// button, which is "cancel", and Space the focused one, which is the same. Only choosing "unlink"
// itself unlinks.
TEST(UnlinkAlertTest, OnlyChoosingUnlinkUnlinks) {
    // The ways to answer the alert. Each is carried out inside its event loop, and the table says
    // whether it may give up the account.
    enum class Act { typeReturn, typeEscape, typeSpace, closeWindow, tabThenSpace, clickUnlink };
    const struct {
        const char* name;
        Act act;
        bool unlinks;
    } cases[] = {
        {"Return", Act::typeReturn, false},
        {"Escape", Act::typeEscape, false},
        {"Space", Act::typeSpace, false},
        {"window closed", Act::closeWindow, false},
        {"Tab to unlink, Space", Act::tabThenSpace, true},
        {"unlink clicked", Act::clickUnlink, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The act is copied into the timer's function, which then needs nothing from the loop
        // around it.
        QTimer::singleShot(0, [act = c.act] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            QAbstractButton* unlink = nullptr;
            for (QAbstractButton* button : box->buttons())
                if (button->text() == plat::L(QStringLiteral("unlink"))) unlink = button;
            ASSERT_NE(unlink, nullptr);
            // The look tells the user which button Return presses.
            ASSERT_NE(box->defaultButton(), nullptr);
            EXPECT_EQ(box->defaultButton()->text(), plat::L(QStringLiteral("cancel")));
            // Only one button may look like the default, and it must not be the one that destroys
            // something.
            EXPECT_FALSE(qobject_cast<QPushButton*>(unlink)->isDefault());
            // Keys go where the user's go: to the focused button, and up to the alert from there.
            const auto type = [box](Qt::Key key) {
                // The focus is looked up for each key, because a Tab moves it. With no focused
                // widget the key goes to the alert itself.
                QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, key);
            };
            switch (act) {
                case Act::typeReturn:
                    type(Qt::Key_Return);
                    break;
                case Act::typeEscape:
                    // No button is focused for this key in particular: it passes up to the alert,
                    // which answers with its escape button.
                    type(Qt::Key_Escape);
                    break;
                case Act::typeSpace:
                    type(Qt::Key_Space);
                    break;
                case Act::closeWindow:
                    // QMessageBox treats a closed window like its escape button, so this has to
                    // come out as "cancel".
                    box->close();
                    break;
                case Act::tabThenSpace:
                    // Two buttons: one Tab at most, a few more would only go round.
                    for (int tabs = 0; tabs < 3 && box->focusWidget() != unlink; ++tabs) type(Qt::Key_Tab);
                    // If three Tabs did not reach "unlink", the failure shows up here and not only
                    // as a wrong answer at the end.
                    EXPECT_EQ(box->focusWidget(), unlink);
                    type(Qt::Key_Space);
                    break;
                case Act::clickUnlink:
                    QTest::mouseClick(unlink, Qt::LeftButton);
                    break;
            }
            // An alert left open would keep askToUnlinkAccount() waiting without end, so it is
            // rejected after the failure is noted.
            if (box->isVisible()) {
                ADD_FAILURE() << "the alert is still open";
                box->done(QDialog::Rejected);
            }
        });
        EXPECT_EQ(askToUnlinkAccount(), c.unlinks);
    }
}

// ---- The shortcut recorder ---------------------------------------------------------------------

void pressKey(QWidget& target, quint32 xKeycode, int qtKey, Qt::KeyboardModifiers modifiers) {
    // Built by hand: QTest's key helpers leave the native scan code at 0.
    QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, xKeycode, 0, 0);
    // Delivered at once and to this widget whatever has the focus, so the result can be checked on
    // the next line. It still passes the application's event filters, which the test of the quit
    // key needs.
    QApplication::sendEvent(&target, &press);
}

TEST_F(SettingsScreenTest, RecorderValidatesWhatIsTyped) {
    const auto video = actionWithId(QStringLiteral("tarvo-video-targetcrop"));
    RegisterHotKeyView view(context(), video);
    view.show();
    // One place holds either Save or Remove. With nothing recorded there is nothing to save, so it
    // is Remove.
    EXPECT_EQ(view.confirmButton(), view.unassignButton());
    EXPECT_TRUE(view.validationRow()->isHidden());
    // Lets the resize that showing causes go by, so that the later count can be put down to the
    // row with the reason.
    ASSERT_TRUE(tarvo::test::waitUntil([&] { return router.resizes > 0; }));
    const int resizes = router.resizes;

    // All the cases are typed into one recorder, one after another, so each must also undo what
    // the last one showed: the reason for a lone A has to vanish when F13 follows.
    const struct {
        quint32 xKeycode;
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        const char* message;  // none: valid
    } cases[] = {
        {kXKeyA, Qt::Key_A, Qt::NoModifier, "modifier-key-is-required"},
        {kXKeyF13, Qt::Key_F13, Qt::NoModifier, nullptr},
        {kXKeyPrint, Qt::Key_Print, Qt::ShiftModifier, nullptr},
        // The still-capture action holds Shift+Alt+C.
        {kXKeyC, Qt::Key_C, Qt::ShiftModifier | Qt::AltModifier,
         "this-key-combination-is-not-available-because-it-is-used-in-tarvo"},
        // On the list of common ones; no other program holds it here.
        {kXKeyQ, Qt::Key_Q, Qt::ControlModifier, "this-key-combination-is-commonly-used-in-programs"},
    };
    for (const auto& c : cases) {
        pressKey(view, c.xKeycode, c.qtKey, c.modifiers);
        // A refused combination is recorded as well, so that the user sees what was typed along
        // with the reason.
        ASSERT_TRUE(view.newKeyCombo().has_value()) << c.xKeycode;
        EXPECT_EQ(view.confirmButton(), view.saveButton());
        EXPECT_EQ(view.validationRow()->isHidden(), c.message == nullptr) << c.xKeycode;
        // Save stays in its place but is disabled while there is a reason against the combination.
        EXPECT_EQ(view.saveButton()->isEnabled(), c.message == nullptr) << c.xKeycode;
        if (c.message) {
            EXPECT_EQ(view.validationMessage()->text(), plat::L(QString::fromLatin1(c.message)));
        }
    }
    // The reason's row came and went: the popover followed.
    EXPECT_TRUE(tarvo::test::waitUntil([&] { return router.resizes > resizes; }));
    // A modifier key alone records nothing.
    const auto before = view.newKeyCombo();
    // Ctrl+Q from the last case must stay: pressing Shift is usually the start of the next
    // combination and must not wipe the field.
    pressKey(view, kXKeyShiftL, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(view.newKeyCombo(), before);
}

// Each reason a combination is refused shows whole in the popover: no line of it falls outside
// the label.
TEST_F(SettingsScreenTest, RecorderReasonsFitTheirRow) {
    RegisterHotKeyView view(context(), actionWithId(QStringLiteral("tarvo-video-targetcrop")));
    view.show();
    // A letter alone is refused, which brings the row with the reason into view.
    pressKey(view, kXKeyA, Qt::Key_A, Qt::NoModifier);
    ASSERT_FALSE(view.validationRow()->isHidden());
    QLabel& message = *view.validationMessage();
    for (const auto validity : {KeyComboValidity::modifierRequired, KeyComboValidity::takenByAnotherProgram,
                                KeyComboValidity::usedByApp, KeyComboValidity::commonlyUsed}) {
        // Not every reason can be brought about without a display: the texts are set as the
        // recorder sets them.
        message.setText(plat::L(validityMessageKey(validity)));
        // Lets the layout take in the new text before the height is asked for; the second call
        // lets it place the label before it is measured.
        QApplication::processEvents();
        const int width = PopoverWrapper::kWidth;
        // Sizes the view at the popover's width. The texts wrap, so the height needed depends on
        // the width, and the plain hint serves only when the view does not work that way.
        view.resize(width, view.hasHeightForWidth() ? view.heightForWidth(width) : view.sizeHint().height());
        QApplication::processEvents();
        SCOPED_TRACE(message.text().toStdString());
        // Compares the height the text needs at the label's real width with the height the label
        // got; one line too many would make the left side larger.
        EXPECT_LE(message.heightForWidth(message.width()), message.height()) << "width " << message.width();
        // The label's right edge, in the view's coordinates, must not lie beyond the popover.
        EXPECT_LE(message.mapTo(&view, QPoint(message.width(), 0)).x(), width);
    }
}

TEST_F(SettingsScreenTest, RecorderTakesTheQuitKeyBeforeTheQuitRule) {
    int quitKeys = 0;
    // Lives through the whole test, so the quit rule is in force both while the recorder shows and
    // after it was hidden.
    QuitKeyFilter quitRule([&] { ++quitKeys; });
    RegisterHotKeyView view(context(), actionWithId(QStringLiteral("tarvo-targetcrop")));
    view.show();
    pressKey(view, kXKeyQ, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quitKeys, 0);
    // Key code 12 is Q, and Ctrl is once more recorded as kCommand. The key must arrive as a
    // combination, not merely be kept from the rule.
    EXPECT_EQ(view.newKeyCombo(), (KeyCombination{12, KeyCombination::kCommand}));
    // Hidden, the screen hears nothing more and the rule holds again.
    view.hide();
    // The very same key to the same widget: only being hidden makes the difference.
    pressKey(view, kXKeyQ, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quitKeys, 1);
}

TEST_F(SettingsScreenTest, RecorderSavesUnassignsAndCancels) {
    // A second way into the store the model writes to, to see what was really saved.
    auto plain = plat::Defaults::standard(QStringLiteral("com.tarvo.menu"));
    // Looks again at each call, so the answer is never an old one.
    const auto stored = [&] { return plain.dataValue(QString::fromLatin1(HotKeyModel::kStoreKey)); };
    const auto video = actionWithId(QStringLiteral("tarvo-video-targetcrop"));
    {
        // The recorder's scope ends before the checks, so what they find has outlived the screen.
        RegisterHotKeyView view(context(), video);
        view.show();
        pressKey(view, kXKeyF13, Qt::Key_F13, Qt::NoModifier);
        QTest::mouseClick(view.saveButton(), Qt::LeftButton);
    }
    // F13 has key code 105 and needs no modifiers, hence the 0.
    EXPECT_EQ(video->keyCombo(), (KeyCombination{105, 0}));
    // An action with a combination has a hot key object even though no display is there to grab
    // the key on.
    ASSERT_NE(video->hotkey(), nullptr);
    ASSERT_TRUE(stored());
    EXPECT_TRUE(stored()->contains("\"keyCode\":105"));
    EXPECT_EQ(router.shown.back(), RootView::Kind::settings);

    {
        RegisterHotKeyView view(context(), video);
        view.show();
        // Something new is typed first, so there is a change that Cancel has to throw away.
        pressKey(view, kXKeyA, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::mouseClick(view.cancelButton(), Qt::LeftButton);
    }
    EXPECT_EQ(video->keyCombo(), (KeyCombination{105, 0})) << "cancel changes nothing";
    // Save and Cancel each went back to the settings once, which makes two.
    EXPECT_EQ(router.shown.size(), 2u);

    // Remove, twice: an action without a combination still stores and goes back.
    for (int i = 0; i < 2; ++i) {
        // Clears the store first. What is found after the click was then written by this click,
        // also in the second round, where the combination was already gone.
        plain.remove(QString::fromLatin1(HotKeyModel::kStoreKey));
        RegisterHotKeyView view(context(), video);
        view.show();
        QTest::mouseClick(view.unassignButton(), Qt::LeftButton);
        EXPECT_FALSE(video->keyCombo().has_value());
        EXPECT_EQ(video->hotkey(), nullptr);
        // Having no combination is stored too; otherwise nothing would tell it from an action that
        // was never changed.
        EXPECT_TRUE(stored().has_value()) << i;
        EXPECT_EQ(router.shown.back(), RootView::Kind::settings);
    }
}

TEST_F(SettingsScreenTest, RecorderResetTable) {
    const KeyCombination typed{0, KeyCombination::kCommand | KeyCombination::kShift};  // Ctrl+Shift+A
    // The table needs one action with a default and one without. The default is dereferenced two
    // lines below, so the first action must have one.
    const auto still = hotKeyModel->shortcutActions()[0];                              // has a default
    const auto window = hotKeyModel->shortcutActions()[1];                             // has none
    const KeyCombination stillDefault = *still->defaultKeyCombo();
    ASSERT_FALSE(window->defaultKeyCombo().has_value());
    // Differs both from the default and from what is typed, so the result shows which of the three
    // Reset picked.
    const KeyCombination other{9, KeyCombination::kCommand | KeyCombination::kOption};

    const struct {
        std::shared_ptr<ShortcutAction> action;
        std::optional<KeyCombination> current;
        bool typeFirst;
        // What the recorder holds as the new combination after Reset; the action itself is not
        // changed until Save is pressed.
        std::optional<KeyCombination> after;
    } cases[] = {
        {still, stillDefault, false, std::nullopt},  // at its default, nothing typed: nothing
        {still, stillDefault, true, std::nullopt},   // at its default: the typed one goes
        {still, other, false, stillDefault},         // elsewhere: the default comes back
        {still, other, true, stillDefault},
        {window, std::nullopt, false, std::nullopt},  // no default, none now: nothing
        {window, std::nullopt, true, std::nullopt},   // the typed one goes, Remove is back
        {window, other, true, std::nullopt},
    };
    // For example, still at `other` with Ctrl+Shift+A typed: Reset does not just drop the typed
    // one but puts the default in its place, ready to be saved. Had the action been at its default
    // already, the field would be empty instead.
    for (const auto& c : cases) {
        // Set before the recorder is made, and for each case, since the cases share two actions.
        c.action->setKeyCombo(c.current);
        RegisterHotKeyView view(context(), c.action);
        view.show();
        if (c.typeFirst) pressKey(view, kXKeyA, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        // Without typing, the recorder must start empty even though the action has a combination.
        ASSERT_EQ(view.newKeyCombo().has_value(), c.typeFirst);
        if (c.typeFirst) {
            ASSERT_EQ(*view.newKeyCombo(), typed);
        }
        QTest::mouseClick(view.resetButton(), Qt::LeftButton);
        EXPECT_EQ(view.newKeyCombo(), c.after) << c.action->id().toStdString() << " typed " << c.typeFirst;
        // The button follows the result: Save when there is something new, otherwise Remove.
        EXPECT_EQ(view.confirmButton(), c.after ? view.saveButton() : view.unassignButton());
    }
}

TEST_F(SettingsScreenTest, HotKeysPausedWhileTheRecorderShowsAndResumedHoweverItGoes) {
    const auto action = actionWithId(QStringLiteral("tarvo-targetcrop"));
    // Held by a plain pointer because the test itself deletes it at the end.
    auto* view = new RegisterHotKeyView(context(), action);
    // Making the recorder is not enough; the pause begins when it is shown. One that is built and
    // never shown must not silence the shortcuts.
    EXPECT_FALSE(hotKeyModel->isPaused());
    view->show();
    EXPECT_TRUE(hotKeyModel->isPaused());
    view->hide();
    EXPECT_FALSE(hotKeyModel->isPaused());
    view->show();
    // Showing it a second time pauses again, so the pause is tied to each show and not just to the
    // first.
    EXPECT_TRUE(hotKeyModel->isPaused());
    delete view;  // destroyed while shown, as a popover dropped at once
    // The destructor has to end the pause by itself here, as nobody called hide(). A pause left
    // behind would keep the shortcuts off with no screen to bring them back.
    EXPECT_FALSE(hotKeyModel->isPaused());
}

}  // namespace
