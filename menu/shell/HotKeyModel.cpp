/*
 * Keeps the capture shortcuts: their built-in list, the user's stored changes and their global
 * hotkeys. The constructor lays stored actions over the built-in ones by id, lists those whose
 * application can be opened in one of two lists chosen by isPloxa, and registers a hotkey for each
 * listed action whose combination has a key here. Releasing the hotkey runs the capture dependency
 * on its action. saveShortcuts() writes both lists, and the records kept for absent applications,
 * as one JSON array that the next construction reads back. makeShared() must run before shared()
 * is used.
 */
#include "menu/shell/HotKeyModel.h"

#include "menu/apps/AppInfo.h"
#include "menu/apps/Apps.h"
#include "menu/apps/JsonRecord.h"
#include "platform/core/Localization.h"
#include "platform/core/Logger.h"
#include "shared/BuildText.h"
#include "shared/TarvoAppDestination.h"
#include "tarvo/BuildInfo.h"

#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace tarvo::menu {
namespace {

plat::Logger logger() { return plat::Logger::forCategory(QStringLiteral("HotKeyModel")); }

// Returns a reference to the pointer so that callers can also assign it. It does not own the
// model: the unique_ptr from makeShared() does.
HotKeyModel*& sharedInstance() {
    static HotKeyModel* instance = nullptr;
    return instance;
}

// Shift-Option: the modifiers of the four built-in combinations.
constexpr std::uint32_t kShiftOption = KeyCombination::kShift | KeyCombination::kOption;
// Key codes, not character values. KeyCombination::hotKeyCombination() turns them into what is
// registered, and may find no key for one.
constexpr std::uint32_t kC = 8;
constexpr std::uint32_t kV = 9;
constexpr std::uint32_t kT = 17;
constexpr std::uint32_t kY = 16;

// F13 to F20: keys no program types with, so they may stand alone.
constexpr std::array<std::uint32_t, 8> kLoneFunctionKeys{105, 107, 113, 106, 64, 79, 80, 90};

constexpr std::uint32_t kCommand = KeyCombination::kCommand;
constexpr std::uint32_t kShiftCommand = KeyCombination::kShift | KeyCombination::kCommand;
constexpr std::uint32_t kOptionCommand = KeyCombination::kOption | KeyCombination::kCommand;
constexpr std::uint32_t kControlCommand = KeyCombination::kControl | KeyCombination::kCommand;
constexpr std::uint32_t kOptionShiftCommand =
    KeyCombination::kOption | KeyCombination::kShift | KeyCombination::kCommand;

// The combinations ordinary programs use (with command as Ctrl: new, open, save, print, undo, cut,
// copy, paste, find, quit and their kin), which a capture shortcut must not take from them.
constexpr std::array<KeyCombination, 46> kCommonCombinations{{
    {43, kCommand},       {4, kCommand},        {4, kOptionCommand},
    {12, kCommand},       {45, kCommand},       {31, kCommand},
    {13, kCommand},       {1, kCommand},        {1, kShiftCommand},
    {15, kCommand},       {35, kShiftCommand},  {35, kCommand},
    {6, kCommand},        {6, kShiftCommand},   {7, kCommand},
    {8, kCommand},        {9, kCommand},        {9, kOptionShiftCommand},
    {0, kCommand},        {3, kCommand},        {3, kOptionCommand},
    {5, kCommand},        {5, kShiftCommand},   {14, kCommand},
    {38, kCommand},       {41, kShiftCommand},  {41, kCommand},
    {17, kCommand},       {11, kCommand},       {34, kCommand},
    {32, kCommand},       {24, kShiftCommand},  {27, kCommand},
    {8, kShiftCommand},   {8, kOptionCommand},  {9, kOptionCommand},
    {33, kShiftCommand},  {42, kShiftCommand},  {30, kShiftCommand},
    {8, kControlCommand}, {9, kControlCommand}, {17, kOptionCommand},
    {1, kControlCommand}, {3, kControlCommand}, {46, kCommand},
    {44, kShiftCommand},
}};

// The one combination is both the current and the default one, so a new action starts out at its
// default. The single target becomes a configuration of one item.
std::shared_ptr<ShortcutAction> builtIn(const QString& title, Constants::Apps app, const TAppConfigurationItem& target,
                                        std::optional<KeyCombination> combination) {
    return std::make_shared<ShortcutAction>(title, Constants::appInfo(app), std::vector{target}, combination,
                                            combination);
}

// The first match wins when ids repeat; null when there is none.
std::shared_ptr<ShortcutAction> findById(const ShortcutActions& actions, const QString& id) {
    const auto found =
        std::find_if(actions.begin(), actions.end(), [&](const auto& action) { return action->id() == id; });
    return found == actions.end() ? nullptr : *found;
}

}  // namespace

// ---- ShortcutAction ----------------------------------------------------------------------------

ShortcutAction::ShortcutAction(QString title, TApp app, std::vector<TAppConfigurationItem> configuration,
                               std::optional<KeyCombination> keyCombo, std::optional<KeyCombination> defaultKeyCombo)
    : title_(std::move(title)),
      app_(std::move(app)),
      configuration_(std::move(configuration)),
      keyCombo_(keyCombo),
      defaultKeyCombo_(defaultKeyCombo) {}

// Made of the scheme and the configuration only, so an action keeps its id when its title is
// translated differently or its combination changes. Scheme "s" with items "a"+"1" and "b"+"2"
// gives "s-a1+b2". The order of the items counts. Stored entries are matched by this text, so a
// change to its parts cuts users' saved combinations off from their actions.
QString ShortcutAction::id() const {
    QStringList items;
    for (const TAppConfigurationItem& item : configuration_) items.append(item.paramKey + item.paramValue);
    return app_.scheme.scheme() + QLatin1Char('-') + items.join(QLatin1Char('+'));
}

void ShortcutAction::performCapture() const { app_.openCapture(configuration_, std::nullopt); }

// The member names are the stored format and must stay letter for letter what fromJson() looks up,
// "configuraiton" included; otherwise saved shortcuts are skipped at the next start. An absent
// combination is written as an empty object rather than left out, because fromJson() refuses an
// entry without that member.
nlohmann::json ShortcutAction::toJson() const {
    return nlohmann::json{{"title", title_.toStdString()},
                          {"app", app_},
                          {"configuraiton", configuration_},
                          {"keyComboDictionary", keyCombo_ ? keyCombo_->dictionary() : nlohmann::json::object()}};
}

// Throws JsonRecordError for an entry that is not an object, lacks one of its four members or has
// a title or configuration of the wrong type.
std::shared_ptr<ShortcutAction> ShortcutAction::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) throw JsonRecordError("ShortcutAction: not a JSON object");
    const auto member = [&](const char* name) -> const nlohmann::json& {
        const auto found = json.find(name);
        if (found == json.end())
            throw JsonRecordError(std::string("ShortcutAction: member \"") + name + "\" is missing");
        return *found;
    };
    const nlohmann::json& title = member("title");
    // Checked before the value is read: the JSON library would otherwise throw its own exception
    // type, which decodeStoredShortcutActions() does not catch, and one bad entry would then cost
    // the whole list.
    if (!title.is_string()) throw JsonRecordError("ShortcutAction: member \"title\" is not a string");
    const nlohmann::json& configuration = member("configuraiton");
    if (!configuration.is_array()) throw JsonRecordError("ShortcutAction: member \"configuraiton\" is not an array");
    std::vector<TAppConfigurationItem> items;
    for (const nlohmann::json& item : configuration) items.push_back(item.get<TAppConfigurationItem>());
    const std::optional<KeyCombination> combination = KeyCombination::fromDictionary(member("keyComboDictionary"));
    return std::make_shared<ShortcutAction>(QString::fromStdString(title.get<std::string>()), member("app").get<TApp>(),
                                            std::move(items), combination, combination);
}

// Gives a localization key, not display text; a valid combination has no message and gives an
// empty string. The switch has no default, so the compiler can warn when a new validity lacks a
// case.
QString validityMessageKey(KeyComboValidity validity) {
    switch (validity) {
        case KeyComboValidity::modifierRequired:
            return QStringLiteral("modifier-key-is-required");
        case KeyComboValidity::takenByAnotherProgram:
            return QStringLiteral("this-key-combination-is-deprecated-because-it-is-used-in-common");
        case KeyComboValidity::commonlyUsed:
            return QStringLiteral("this-key-combination-is-commonly-used-in-programs");
        case KeyComboValidity::usedByApp:
            return QStringLiteral("this-key-combination-is-not-available-because-it-is-used-in-tarvo");
        case KeyComboValidity::valid:
            return {};
    }
    Q_UNREACHABLE();
}

// ---- Building, merging, reading ----------------------------------------------------------------

ShortcutActions builtInShortcutActions() {
    using Constants::Apps;
    // Titles are looked up when the list is made, so a built-in action keeps the language of that
    // moment.
    const QString screenshot = plat::localized(QStringLiteral("take-a-screenshot"));
    const QString activeWindow = plat::localized(QStringLiteral("capture-active-window"));
    const QString fullScreen = plat::localized(QStringLiteral("capture-full-screen"));
    const QString video = plat::localized(QStringLiteral("take-a-video"));
    // Crop, active window and display are the three targets. An application appears once per
    // target, which keeps the ids within it distinct, and ids must be distinct for the merge to
    // find the right stored entry. Only the four crop actions have a combination from the start.
    const auto& crop = TAppConfigurationItem::crop();
    const auto& window = TAppConfigurationItem::activeWindow();
    const auto& display = TAppConfigurationItem::display();
    return {
        builtIn(screenshot, Apps::tarvo, crop, KeyCombination{kC, kShiftOption}),
        builtIn(activeWindow, Apps::tarvo, window, std::nullopt),
        builtIn(fullScreen, Apps::tarvo, display, std::nullopt),
        builtIn(video, Apps::tarvoVideo, crop, KeyCombination{kV, kShiftOption}),
        builtIn(fullScreen, Apps::tarvoVideo, display, std::nullopt),
        builtIn(screenshot, Apps::tarvoPloxa, crop, KeyCombination{kT, kShiftOption}),
        builtIn(activeWindow, Apps::tarvoPloxa, window, std::nullopt),
        builtIn(fullScreen, Apps::tarvoPloxa, display, std::nullopt),
        builtIn(video, Apps::tarvoVideoPloxa, crop, KeyCombination{kY, kShiftOption}),
        builtIn(fullScreen, Apps::tarvoVideoPloxa, display, std::nullopt),
    };
}

// The result has the length and order of the built-in list. A stored action replaces its built-in
// one whole, even when its combination is empty, so a shortcut the user cleared does not come
// back. Stored actions whose id matches no built-in one are dropped. Where nothing is stored, the
// result shares the built-in object instead of copying it.
ShortcutActions mergeShortcutActions(const ShortcutActions& builtIns, const ShortcutActions& stored) {
    ShortcutActions merged;
    for (const auto& action : builtIns) {
        const auto storedAction = findById(stored, action->id());
        merged.push_back(storedAction ? storedAction : action);
    }
    return merged;
}

ShortcutActions decodeStoredShortcutActions(const QByteArray& data) {
    // Parsing with exceptions off turns malformed text into a discarded value, which fails the
    // array test below.
    const nlohmann::json array = nlohmann::json::parse(data.constBegin(), data.constEnd(), nullptr, false);
    if (!array.is_array()) {
        // Empty data is treated as nothing stored and is not logged.
        if (!data.isEmpty()) logger().error(QStringLiteral("The stored shortcuts are not a JSON array; none is read"));
        return {};
    }
    ShortcutActions actions;
    for (std::size_t i = 0; i < array.size(); ++i) {
        try {
            actions.push_back(ShortcutAction::fromJson(array[i]));
        } catch (const JsonRecordError& error) {
            // One damaged entry costs only its own shortcut, which takes its built-in combination.
            logger().error(
                QStringLiteral("Stored shortcut %1 is skipped: %2").arg(i).arg(QString::fromUtf8(error.what())));
        }
    }
    return actions;
}

// ---- HotKeyModel -------------------------------------------------------------------------------

HotKeyModel::Dependencies HotKeyModel::Dependencies::standard() {
    return Dependencies{
        plat::Defaults::standard(build::text(build::kMenuBundleId)),
        [](const QUrl& url) { return tarvo::canOpenURL(url); },
        &plat::x11::GlobalHotKeys::shared(),
        [](const ShortcutAction& action) { action.performCapture(); },
    };
}

HotKeyModel::HotKeyModel(Dependencies dependencies)
    : dependencies_(std::move(dependencies)), baseShortcutActions_(builtInShortcutActions()) {
    ShortcutActions stored;
    // Three cases: a data value is decoded, a value of another type is logged and ignored, and a
    // missing key passes silently as on a first start. The last two leave every action at its
    // built-in state.
    if (const auto data = dependencies_.defaults.dataValue(QString::fromLatin1(kStoreKey))) {
        stored = decodeStoredShortcutActions(*data);
    } else if (dependencies_.defaults.contains(QString::fromLatin1(kStoreKey))) {
        logger().error(QStringLiteral("The stored shortcuts are not a data value; none is read"));
    }
    for (const auto& action : mergeShortcutActions(baseShortcutActions_, stored)) {
        // An application that cannot be opened gets neither a place in the lists nor a hotkey.
        // This is decided only here, so one installed later shows up when the next model is made.
        if (dependencies_.canOpenURL(action->app().scheme)) {
            (action->app().isPloxa ? ploxaShortcutActions_ : shortcutActions_).push_back(action);
        } else if (const auto storedAction = findById(stored, action->id())) {
            // Its application may only be away for now (being updated, on an unmounted disk):
            // its combination is written back rather than lost at the next save.
            keptStoredActions_.push_back(storedAction->toJson());
        }
    }
    for (const auto& action : shortcutActions_) registerHotKey(action);
    for (const auto& action : ploxaShortcutActions_) registerHotKey(action);
    // A missing hotkey service does not stop construction: the actions stay listed and can still
    // be saved.
    if (const QString reason = unavailableReason(); !reason.isEmpty()) {
        logger().notice(QStringLiteral("Shortcuts are listed but inactive: %1").arg(reason));
    }
}

HotKeyModel::~HotKeyModel() {
    // Cleared only when it still points here. If a second model was made shared before the first
    // one goes, the pointer already names the second and must stay.
    if (sharedInstance() == this) sharedInstance() = nullptr;
}

std::unique_ptr<HotKeyModel> HotKeyModel::makeShared(Dependencies dependencies) {
    auto model = std::make_unique<HotKeyModel>(std::move(dependencies));
    // Set only once construction is complete, so shared() cannot be used from within the
    // constructor. The caller owns the model and must keep it alive while shared() is in use.
    sharedInstance() = model.get();
    return model;
}

HotKeyModel& HotKeyModel::shared() {
    // Ends the program with a message instead of handing out a null reference.
    if (sharedInstance() == nullptr) qFatal("HotKeyModel::shared() used before makeShared()");
    return *sharedInstance();
}

// Both the scheme and the whole configuration, in its order, must match. Null also when the action
// exists but its application was not found at construction, since only the listed actions are
// searched.
std::shared_ptr<ShortcutAction> HotKeyModel::action(const TApp& app,
                                                    const std::vector<TAppConfigurationItem>& configuration) const {
    for (const ShortcutActions* list : {&shortcutActions_, &ploxaShortcutActions_}) {
        for (const auto& action : *list) {
            if (action->app().scheme == app.scheme && action->configuration() == configuration) return action;
        }
    }
    return nullptr;
}

void HotKeyModel::setPaused(bool paused) {
    isPaused_ = paused;
    for (const ShortcutActions* list : {&shortcutActions_, &ploxaShortcutActions_}) {
        for (const auto& action : *list) {
            // Actions without a combination, or with a key code that has no key here, hold no
            // hotkey.
            if (action->hotkey()) action->hotkey()->setPaused(paused);
        }
    }
}

void HotKeyModel::registerHotKey(const std::shared_ptr<ShortcutAction>& action) {
    // The old hotkey is dropped first, so that each early return below leaves the action without
    // one rather than with its former combination.
    action->setHotkey(nullptr);
    if (!action->keyCombo() || dependencies_.hotKeys == nullptr) return;
    // Empty when the key code has no counterpart on this keyboard; the action then keeps its
    // combination but has no hotkey.
    const std::optional<plat::x11::HotKeyCombination> combination = action->keyCombo()->hotKeyCombination();
    if (!combination) {
        logger().notice(QStringLiteral("Shortcut %1 names key code %2, which has no key here")
                            .arg(action->id())
                            .arg(action->keyCombo()->keyCode));
        return;
    }
    // The release starts the capture. The handler holds the action weakly: one that has gone
    // starts nothing.
    action->setHotkey(dependencies_.hotKeys->registerHotKey(
        *combination, {}, [weakAction = std::weak_ptr(action), capture = dependencies_.capture] {
            if (const auto target = weakAction.lock(); target && capture) capture(*target);
        }));
}

// Writes the whole array anew each time, so whatever is not added here is lost from the store.
void HotKeyModel::saveShortcuts() {
    nlohmann::json array = nlohmann::json::array();
    for (const ShortcutActions* list : {&shortcutActions_, &ploxaShortcutActions_}) {
        for (const auto& action : *list) array.push_back(action->toJson());
    }
    // Records of absent applications go back as they were read at construction, and the merge
    // finds them by id once the application returns.
    for (const nlohmann::json& kept : keptStoredActions_) array.push_back(kept);
    const std::string compact = array.dump();
    if (!dependencies_.defaults.setData(QString::fromLatin1(kStoreKey), QByteArray::fromStdString(compact))) {
        logger().error(QStringLiteral("The shortcuts could not be stored"));
    }
}

// The checks run in order and the first that fails gives the answer, so a combination that is both
// taken by another program and commonly used is reported as taken.
KeyComboValidity HotKeyModel::validateKeyCombo(const KeyCombination& combination, const ShortcutAction& action) const {
    if (!combination.hasModifiers()) {
        // Key code 105 may stand alone, while kC (8) without a modifier answers modifierRequired,
        // as it would take an ordinary typing key from every program.
        const bool loneKey = std::find(kLoneFunctionKeys.begin(), kLoneFunctionKeys.end(), combination.keyCode) !=
                             kLoneFunctionKeys.end();
        return loneKey ? KeyComboValidity::valid : KeyComboValidity::modifierRequired;
    }
    if (const auto grabbed = combination.hotKeyCombination();
        grabbed && dependencies_.hotKeys && dependencies_.hotKeys->isTakenByAnotherProgram(*grabbed)) {
        return KeyComboValidity::takenByAnotherProgram;
    }
    // The action's own id is left out, so entering its present combination again is no conflict.
    // With Shift-Option and code 8 held by one action, the same keys answer usedByApp for another
    // action, but for the holder the search goes on to the common list, which has no such entry.
    const QString id = action.id();
    for (const ShortcutActions* list : {&shortcutActions_, &ploxaShortcutActions_}) {
        for (const auto& other : *list) {
            if (other->keyCombo() == combination && other->id() != id) return KeyComboValidity::usedByApp;
        }
    }
    // Key code and modifiers must both match: code 45 with command is refused, while 45 with shift
    // and command is not in the list.
    if (std::find(kCommonCombinations.begin(), kCommonCombinations.end(), combination) != kCommonCombinations.end()) {
        return KeyComboValidity::commonlyUsed;
    }
    return KeyComboValidity::valid;
}

// Empty when there is no hotkey service at all, the same answer as when the service reports no
// obstacle.
QString HotKeyModel::unavailableReason() const {
    return dependencies_.hotKeys ? dependencies_.hotKeys->unavailableReason() : QString();
}

}  // namespace tarvo::menu
