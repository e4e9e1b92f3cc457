/*
 * Checks the shortcut model and the key conversions it rests on without an X server. Stored JSON
 * entries are merged into the built-in actions, the result is limited to installed applications
 * and split into two lists, and actions with a combination get a registration; saving turns the
 * lists back into the same JSON. Stored entries have to be written before a model is made, since
 * the model takes them in when it is built, and temporary directories keep the store apart from
 * the user's own settings. The last two tests cover KeyCombination and its display text and need
 * no model.
 */
#include "menu/apps/AppInfo.h"
#include "menu/apps/Apps.h"
#include "menu/apps/TAppConfigurationItem.h"
#include "menu/shell/HotKeyModel.h"

#include "menu/shell/KeyComboText.h"
#include "platform/core/Localization.h"
#include "platform/x11/KeyboardLayout.h"
#include "shared/BuildText.h"
#include "tarvo/BuildInfo.h"
#include "tests/support/TempXdg.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace tarvo::menu;
using nlohmann::json;

// The bits keep names that do not match PC keys: kCmd stands for Ctrl, kOpt for Alt and kCtrl for
// Super, as ModifierFlagsMapToTheFourBits checks. Shift and Alt together make 2560.
constexpr std::uint32_t kCmd = KeyCombination::kCommand;
constexpr std::uint32_t kShift = KeyCombination::kShift;
constexpr std::uint32_t kOpt = KeyCombination::kOption;
constexpr std::uint32_t kCtrl = KeyCombination::kControl;
// Key codes name a place on the keyboard, not a letter: 8, 9, 17 and 16 are C, V, T and Y on a US
// layout, while 16 reads Z on a German one.
const KeyCombination kShiftOptionC{8, kShift | kOpt};
const KeyCombination kShiftOptionV{9, kShift | kOpt};
const KeyCombination kShiftOptionT{17, kShift | kOpt};
const KeyCombination kShiftOptionY{16, kShift | kOpt};

plat::Defaults menuDefaults() { return plat::Defaults::standard(tarvo::build::text(tarvo::build::kMenuBundleId)); }

json storedArray() {
    const auto data = menuDefaults().dataValue(QString::fromLatin1(HotKeyModel::kStoreKey));
    // Gives a JSON null when nothing is stored, which is why the saving test checks is_array
    // first; text that does not parse throws and fails the test.
    return data ? json::parse(data->toStdString()) : json();
}

// A failed write ends only this function, since ASSERT_TRUE returns from the function it stands
// in; the test then goes on with the old store.
void store(const json& array) {
    ASSERT_TRUE(
        menuDefaults().setData(QString::fromLatin1(HotKeyModel::kStoreKey), QByteArray::fromStdString(array.dump())));
}

std::vector<QString> ids(const ShortcutActions& actions) {
    std::vector<QString> result;
    for (const auto& action : actions) result.push_back(action->id());
    return result;
}

// A stored action as the store holds it.
json storedAction(const QString& title, Constants::Apps app, const TAppConfigurationItem& target,
                  const json& combination) {
    // The spelling of "configuraiton" is part of the stored form: the tests compare saved entries
    // with this object, so the key has to match letter for letter.
    return json{{"title", title.toStdString()},
                {"app", Constants::appInfo(app)},
                {"configuraiton", json::array({target})},
                {"keyComboDictionary", combination}};
}

// The model on temporary defaults, with the applications `installed` (by scheme) and hot keys on
// no display: every registration exists but is unavailable.
class HotKeyModelTest : public testing::Test {
protected:
    // The set is copied into the predicate, so the model can ask about installed applications
    // after this function has returned. The capture handler holds the fixture itself, so a model
    // must not outlive the test.
    std::unique_ptr<HotKeyModel> makeModel(std::set<QString> installed = {"tarvo", "tarvo-video", "tarvo-ploxa",
                                                                          "tarvo-video-ploxa"}) {
        return std::make_unique<HotKeyModel>(HotKeyModel::Dependencies{
            menuDefaults(), [installed](const QUrl& url) { return installed.contains(url.scheme()); }, &hotKeys,
            [this](const ShortcutAction& action) { captures.push_back(action.id()); }});
    }

    tarvo::test::TempXdg xdg;
    plat::x11::GlobalHotKeys hotKeys{QByteArray(":no-such-display")};
    std::vector<QString> captures;
};

TEST_F(HotKeyModelTest, TenBuiltInActionsWithFourDefaults) {
    const auto model = makeModel();
    // An id is the URL scheme, then "-target" and the target: tarvo-video with crop gives
    // tarvo-video-targetcrop. The order matters too, since the other tests pick actions by index.
    const std::vector<std::pair<QString, std::optional<KeyCombination>>> expected{
        {"tarvo-targetcrop", kShiftOptionC},
        {"tarvo-targetactiveWindow", std::nullopt},
        {"tarvo-targetdisplay", std::nullopt},
        {"tarvo-video-targetcrop", kShiftOptionV},
        {"tarvo-video-targetdisplay", std::nullopt},
        {"tarvo-ploxa-targetcrop", kShiftOptionT},
        {"tarvo-ploxa-targetactiveWindow", std::nullopt},
        {"tarvo-ploxa-targetdisplay", std::nullopt},
        {"tarvo-video-ploxa-targetcrop", kShiftOptionY},
        {"tarvo-video-ploxa-targetdisplay", std::nullopt},
    };
    ASSERT_EQ(model->baseShortcutActions().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& action = *model->baseShortcutActions()[i];
        EXPECT_EQ(action.id(), expected[i].first);
        EXPECT_EQ(action.keyCombo(), expected[i].second) << i;
        EXPECT_EQ(action.defaultKeyCombo(), expected[i].second) << i;
        EXPECT_FALSE(action.title().isEmpty());
    }
    EXPECT_EQ(model->baseShortcutActions()[0]->title(), plat::localized(QStringLiteral("take-a-screenshot")));
    // The four defaults are registered; the others have no registration.
    for (const auto& action : model->baseShortcutActions()) {
        EXPECT_EQ(action->hotkey() != nullptr, action->keyCombo().has_value()) << qPrintable(action->id());
    }
}

// Merging and splitting as a table of stored entries and installed applications.
TEST_F(HotKeyModelTest, StoredActionsMergeByIdAndSplitByInstalledApplications) {
    const KeyCombination f13{105, 0};
    store(json::array({
        // A stored title is kept, and its combination becomes its default.
        storedAction("Old title", Constants::Apps::tarvo, TAppConfigurationItem::crop(), f13.dictionary()),
        // A second entry of the same id loses to the first.
        storedAction("Later", Constants::Apps::tarvo, TAppConfigurationItem::crop(), kShiftOptionY.dictionary()),
        // Unassigned on purpose.
        storedAction("Video", Constants::Apps::tarvoVideo, TAppConfigurationItem::crop(), json::object()),
        // No built-in has the Studio target: dropped.
        storedAction("Studio", Constants::Apps::tarvo, TAppConfigurationItem::studio(), f13.dictionary()),
    }));
    // tarvo-ploxa is left out, so its built-ins must be absent from the lists below, and a lookup
    // of its crop action must find nothing.
    const auto model = makeModel({"tarvo", "tarvo-video", "tarvo-video-ploxa"});

    EXPECT_EQ(ids(model->shortcutActions()),
              (std::vector<QString>{"tarvo-targetcrop", "tarvo-targetactiveWindow", "tarvo-targetdisplay",
                                    "tarvo-video-targetcrop", "tarvo-video-targetdisplay"}));
    EXPECT_EQ(ids(model->ploxaShortcutActions()),
              (std::vector<QString>{"tarvo-video-ploxa-targetcrop", "tarvo-video-ploxa-targetdisplay"}));
    const auto& screenshot = *model->shortcutActions()[0];
    EXPECT_EQ(screenshot.title(), QStringLiteral("Old title"));
    EXPECT_EQ(screenshot.keyCombo(), f13);
    EXPECT_EQ(screenshot.defaultKeyCombo(), f13);
    // An empty dictionary is a choice, not a gap: it overrides the default Shift+Alt+V, and
    // without a combination there is no registration.
    EXPECT_FALSE(model->shortcutActions()[3]->keyCombo());
    EXPECT_FALSE(model->shortcutActions()[3]->hotkey());
    // The pointers are compared, so the lookup has to hand back the listed action itself, not a
    // copy.
    EXPECT_EQ(model->action(Constants::appInfo(Constants::Apps::tarvoVideoPloxa), {TAppConfigurationItem::crop()}),
              model->ploxaShortcutActions()[0]);
    EXPECT_FALSE(model->action(Constants::appInfo(Constants::Apps::tarvoPloxa), {TAppConfigurationItem::crop()}));
}

// Each stored entry is read on its own: a damaged one costs only its own shortcut.
TEST_F(HotKeyModelTest, DamagedEntriesAreSkippedOneByOne) {
    // F14 is no built-in default, so finding it on the video action shows that the sound entry was
    // read, not that the default was used.
    const KeyCombination f14{107, 0};
    const auto screenshot = [&](const json& combination) {
        return storedAction("Shot", Constants::Apps::tarvo, TAppConfigurationItem::crop(), combination);
    };
    // Each of these three breaks a different member of a sound entry: one is absent, one has the
    // wrong type, one target lacks its tooltip.
    json missingMember = screenshot(f14.dictionary());
    missingMember.erase("keyComboDictionary");
    json wrongTitle = screenshot(f14.dictionary());
    wrongTitle["title"] = 5;
    json badTarget = screenshot(f14.dictionary());
    badTarget["configuraiton"][0].erase("tooltip");
    // The rest break the combination or the entry itself. A key code given as a string is refused,
    // as are -1 and 0x10000, the first value past 16 bits; an extra member of 1.5 fails the entry
    // even beside two good ones.
    const json damaged[] = {
        missingMember,
        wrongTitle,
        badTarget,
        screenshot(json{{"keyCode", "8"}, {"modifiers", 2560}}),
        screenshot(json{{"keyCode", 8}, {"modifiers", 2560}, {"extra", 1.5}}),
        screenshot(json{{"keyCode", 0x10000}, {"modifiers", 2560}}),
        screenshot(json{{"keyCode", -1}, {"modifiers", 2560}}),
        screenshot(json{{"keyCode", 8}, {"modifiers", 2560 | 0x10000}}),
        screenshot(json::array()),
        json("not an action"),
    };
    for (const json& entry : damaged) {
        SCOPED_TRACE(entry.dump());
        store(json::array({entry, storedAction("Video", Constants::Apps::tarvoVideo, TAppConfigurationItem::crop(),
                                               f14.dictionary())}));
        const auto model = makeModel();
        EXPECT_EQ(model->shortcutActions()[0]->keyCombo(), kShiftOptionC) << "the damaged entry was not skipped";
        EXPECT_EQ(model->shortcutActions()[3]->keyCombo(), f14) << "a sound entry was lost";
    }
    // A dictionary without both members is an unassigned action, not a damaged one.
    for (const json& partial : {json::object(), json{{"keyCode", 8}}, json{{"modifiers", 2560}, {"other", 3}}}) {
        // Here the entry counts, so the action ends up with no combination instead of falling back
        // to Shift+Alt+C.
        store(json::array({screenshot(partial)}));
        const auto model = makeModel();
        EXPECT_FALSE(model->shortcutActions()[0]->keyCombo()) << partial.dump();
    }
    // Not an array, or not a data value: the built-ins.
    store(json::object({{"a", 1}}));
    EXPECT_EQ(makeModel()->shortcutActions()[0]->keyCombo(), kShiftOptionC);
    ASSERT_TRUE(menuDefaults().setString(QString::fromLatin1(HotKeyModel::kStoreKey), QStringLiteral("[]")));
    EXPECT_EQ(makeModel()->shortcutActions()[0]->keyCombo(), kShiftOptionC);
}

TEST_F(HotKeyModelTest, SavingWritesTheListsAndKeepsAbsentApplications) {
    const KeyCombination f15{113, 0};
    store(json::array({
        storedAction("Team shot", Constants::Apps::tarvoPloxa, TAppConfigurationItem::crop(), f15.dictionary()),
        storedAction("Studio", Constants::Apps::tarvo, TAppConfigurationItem::studio(), f15.dictionary()),
    }));
    const auto model = makeModel({"tarvo"});
    ASSERT_EQ(model->shortcutActions().size(), 3u);
    EXPECT_TRUE(model->ploxaShortcutActions().empty());
    // Key code 0 is the A key, a real code; it has to be saved and read back as set, not taken for
    // an empty value. The save takes it from the action, without a new registration being made
    // first.
    model->shortcutActions()[1]->setKeyCombo(KeyCombination{0, kCtrl | kOpt});
    model->saveShortcuts();

    const json saved = storedArray();
    ASSERT_TRUE(saved.is_array());
    // Three actions of tarvo and the one entry kept for tarvo-ploxa; built-ins of absent
    // applications with nothing stored add no entry.
    ASSERT_EQ(saved.size(), 4u);
    EXPECT_EQ(saved[0], storedAction(plat::localized(QStringLiteral("take-a-screenshot")), Constants::Apps::tarvo,
                                     TAppConfigurationItem::crop(), json{{"keyCode", 8}, {"modifiers", 2560}}));
    EXPECT_EQ(saved[1]["keyComboDictionary"], (json{{"keyCode", 0}, {"modifiers", kCtrl | kOpt}}));
    EXPECT_EQ(saved[2]["keyComboDictionary"], json::object()) << "an unassigned action stores {}";
    EXPECT_TRUE(saved[2].contains("configuraiton"));
    // The team application is away: its stored action is written back as it was. The Studio entry
    // had no built-in action and is gone.
    EXPECT_EQ(saved[3],
              storedAction("Team shot", Constants::Apps::tarvoPloxa, TAppConfigurationItem::crop(), f15.dictionary()));

    // What was saved reads back the same.
    const auto reread = makeModel({"tarvo", "tarvo-ploxa"});
    EXPECT_EQ(reread->shortcutActions()[1]->keyCombo(), (KeyCombination{0, kCtrl | kOpt}));
    // tarvo-ploxa is installed this time, so the entry kept through the save comes back with its
    // title and combination.
    EXPECT_EQ(reread->ploxaShortcutActions()[0]->keyCombo(), f15);
    EXPECT_EQ(reread->ploxaShortcutActions()[0]->title(), QStringLiteral("Team shot"));
}

TEST_F(HotKeyModelTest, ValidationTakesTheFirstRuleThatApplies) {
    const auto allInstalled = makeModel();
    // Both models read the same empty store and differ only in whether tarvo-ploxa is installed,
    // whose crop action holds Shift+Alt+T.
    const auto withoutTeamStill = makeModel({"tarvo", "tarvo-video", "tarvo-video-ploxa"});
    const auto& screenshot = *allInstalled->shortcutActions()[0];
    const auto& fullScreen = *allInstalled->shortcutActions()[2];
    // F13 and F20 may stand alone, while F12, A, Print Screen and the code 0xBEEF need a modifier.
    // A combination counts as used by the app when another action holds it, so Shift+Alt+C is
    // valid for the action that has it already and refused for full screen.
    const struct {
        KeyCombination combination;
        const HotKeyModel* model;
        const ShortcutAction* action;
        KeyComboValidity expected;
    } cases[] = {
        {{105, 0}, allInstalled.get(), &fullScreen, KeyComboValidity::valid},             // F13 alone
        {{90, 0}, allInstalled.get(), &fullScreen, KeyComboValidity::valid},              // F20 alone
        {{111, 0}, allInstalled.get(), &fullScreen, KeyComboValidity::modifierRequired},  // F12
        {{0, 0}, allInstalled.get(), &fullScreen, KeyComboValidity::modifierRequired},    // A
        {{0xBEEF, 0}, allInstalled.get(), &fullScreen, KeyComboValidity::modifierRequired},
        {{8, kCmd}, allInstalled.get(), &fullScreen, KeyComboValidity::commonlyUsed},  // Ctrl+C
        {{44, kShift | kCmd}, allInstalled.get(), &fullScreen, KeyComboValidity::commonlyUsed},
        {{9, kOpt | kShift | kCmd}, allInstalled.get(), &fullScreen, KeyComboValidity::commonlyUsed},
        {kShiftOptionC, allInstalled.get(), &screenshot, KeyComboValidity::valid},  // its own
        {kShiftOptionC, allInstalled.get(), &fullScreen, KeyComboValidity::usedByApp},
        {kShiftOptionT, allInstalled.get(), &fullScreen, KeyComboValidity::usedByApp},
        // The team still-capture application is not installed, so its combination is free.
        {kShiftOptionT, withoutTeamStill.get(), withoutTeamStill->shortcutActions()[2].get(), KeyComboValidity::valid},
        {{8, kCtrl | kOpt}, allInstalled.get(), &fullScreen, KeyComboValidity::valid},
        {{3, kOpt | kCmd}, allInstalled.get(), &fullScreen, KeyComboValidity::commonlyUsed},  // Ctrl+Alt+F
        {{0x80, 0}, allInstalled.get(), &fullScreen, KeyComboValidity::modifierRequired},     // Print Screen
        {{0x80, kShift}, allInstalled.get(), &fullScreen, KeyComboValidity::valid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.model->validateKeyCombo(c.combination, *c.action), c.expected)
            << c.combination.keyCode << "/" << c.combination.modifiers;
    }
}

TEST_F(HotKeyModelTest, PausingPausesEveryRegistration) {
    const auto model = makeModel();
    model->setPaused(true);
    EXPECT_TRUE(model->isPaused());
    for (const auto* list : {&model->shortcutActions(), &model->ploxaShortcutActions()}) {
        for (const auto& action : *list) {
            if (action->hotkey()) {
                EXPECT_TRUE(action->hotkey()->isPaused()) << qPrintable(action->id());
            }
        }
    }
    // A registration made while paused starts unpaused.
    const auto& fullScreen = model->shortcutActions()[2];
    fullScreen->setKeyCombo(KeyCombination{105, 0});
    model->registerHotKey(fullScreen);
    ASSERT_TRUE(fullScreen->hotkey());
    // setPaused acts on the registrations there are when it is called, so one made later is not
    // held back by the model's paused state.
    EXPECT_FALSE(fullScreen->hotkey()->isPaused());
    fullScreen->setKeyCombo(std::nullopt);
    // With the combination cleared, the same call drops the old registration instead of making a
    // new one.
    model->registerHotKey(fullScreen);
    EXPECT_FALSE(fullScreen->hotkey());
    model->setPaused(false);
    EXPECT_FALSE(model->shortcutActions()[0]->hotkey()->isPaused());
    // The fixture's display does not exist, and the model has to pass that on as a text that is
    // not empty.
    EXPECT_FALSE(model->unavailableReason().isEmpty());
}

TEST(KeyCombinationTest, ModifierFlagsMapToTheFourBits) {
    const struct {
        Qt::KeyboardModifiers flags;
        std::uint32_t mask;
    } cases[] = {
        {Qt::ControlModifier, kCmd},
        {Qt::ShiftModifier, kShift},
        {Qt::AltModifier, kOpt},
        {Qt::MetaModifier, kCtrl},
        {Qt::ShiftModifier | Qt::AltModifier, 2560},
        {Qt::KeypadModifier | Qt::GroupSwitchModifier, 0},
        {Qt::ControlModifier | Qt::KeypadModifier, kCmd},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KeyCombination::modifiersFromFlags(c.flags), c.mask) << c.mask;
        // The keypad and group-switch flags have no bit, so they are taken out before the return
        // trip is compared: Ctrl with the keypad flag becomes kCmd, which comes back as Ctrl
        // alone.
        const Qt::KeyboardModifiers kept = c.flags & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
        EXPECT_EQ((KeyCombination{0, c.mask}.modifierFlags()), kept);
    }
    EXPECT_FALSE((KeyCombination{105, 0}.hasModifiers()));
    EXPECT_EQ(kShiftOptionC.dictionary(), (json{{"keyCode", 8}, {"modifiers", 2560}}));
    EXPECT_EQ(KeyCombination::fromDictionary(kShiftOptionC.dictionary()), kShiftOptionC);
    // The X server's form: the key by its place, the modifiers as Qt names them.
    const auto grabbed = kShiftOptionC.hotKeyCombination();
    ASSERT_TRUE(grabbed);
    // 46 is KEY_C, the evdev code for the place that key code 8 names; the same key arrives as 54
    // in an X event, 8 higher.
    EXPECT_EQ(grabbed->evdevCode, 46u);
    EXPECT_EQ(grabbed->modifiers, Qt::ShiftModifier | Qt::AltModifier);
    EXPECT_FALSE((KeyCombination{63, kShift}.hotKeyCombination())) << "the Fn key cannot be grabbed";
    // A key event on X11: key code 54 is C's place, 199 (F21) and 3 no place the codes name.
    EXPECT_EQ(KeyCombination::fromKeyEvent(54, Qt::ShiftModifier | Qt::AltModifier | Qt::KeypadModifier),
              kShiftOptionC);
    // Print Screen, Scroll Lock and Pause (X key codes 107, 78 and 127) have codes past the ANSI ones.
    EXPECT_EQ(KeyCombination::fromKeyEvent(107, Qt::ShiftModifier), (KeyCombination{0x80, kShift}));
    EXPECT_EQ(KeyCombination::fromKeyEvent(78, Qt::ShiftModifier), (KeyCombination{0x81, kShift}));
    EXPECT_EQ(KeyCombination::fromKeyEvent(127, Qt::ShiftModifier), (KeyCombination{0x82, kShift}));
    EXPECT_FALSE(KeyCombination::fromKeyEvent(199, Qt::ShiftModifier));
    // X key codes start at 8, so 3 has no evdev code behind it.
    EXPECT_FALSE(KeyCombination::fromKeyEvent(3, Qt::ShiftModifier));
}

TEST(KeyComboTextTest, ModifierNamesThenTheKeyOfTheLayout) {
    const auto us = plat::x11::KeyboardLayout::fromNames(QStringLiteral("us"));
    const auto de = plat::x11::KeyboardLayout::fromNames(QStringLiteral("de"));
    // Both layouts are dereferenced in the loop, so the test stops here if either could not be
    // loaded.
    ASSERT_TRUE(us && de);
    // The names come in a fixed order, Super, Ctrl, Alt, Shift, whatever order the bits are
    // written in, and the key follows as the layout labels it: place 16 is Y on the US layout and
    // Z on the German one. A code without a key leaves just the modifiers, with no trailing plus;
    // 0x10000 must not be cut to 16 bits, where it would become 0, the A key.
    const struct {
        KeyCombination combination;
        const char* us;
        const char* de;
    } cases[] = {
        {kShiftOptionC, "Alt+Shift+C", "Alt+Shift+C"},
        // The Super key by the desktop's name for it, not Qt's "Meta".
        {{49, kCtrl | kCmd}, "Super+Ctrl+␣", "Super+Ctrl+␣"},
        {{8, kCtrl | kOpt | kShift | kCmd}, "Super+Ctrl+Alt+Shift+C", "Super+Ctrl+Alt+Shift+C"},
        {{15, kCtrl | kShift}, "Super+Shift+R", "Super+Shift+R"},
        {{55, kShift}, "Shift+Super", "Shift+Super"},  // the Super key itself
        // PC keys by their names, as written.
        {{114, kOpt}, "Alt+Insert", "Alt+Insert"},
        {{0x80, kShift}, "Shift+Print Screen", "Shift+Print Screen"},
        {{0x81, kCmd}, "Ctrl+Scroll Lock", "Ctrl+Scroll Lock"},
        {{0x82, kOpt}, "Alt+Pause", "Alt+Pause"},
        {{96, 0}, "F5", "F5"},
        {{105, 0}, "F13", "F13"},
        {{16, kShift | kOpt}, "Alt+Shift+Y", "Alt+Shift+Z"},
        {{41, kCmd}, "Ctrl+;", "Ctrl+Ö"},
        {{36, kCmd}, "Ctrl+↩︎", "Ctrl+↩︎"},
        {{123, kOpt}, "Alt+←", "Alt+←"},
        {{50, kOpt}, "Alt+`", "Alt+^"},
        {{83, kOpt}, "Alt+1", "Alt+1"},  // the keypad's 1
        {{0x10000, kOpt}, "Alt", "Alt"},
        {{52, kOpt}, "Alt", "Alt"},  // a code of no key
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keyComboDisplayText(c.combination, *us), QString::fromUtf8(c.us)) << c.us;
        EXPECT_EQ(keyComboDisplayText(c.combination, *de), QString::fromUtf8(c.de)) << c.de;
    }
}

}  // namespace
