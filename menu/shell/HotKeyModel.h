#pragma once

#include "menu/apps/TApp.h"
#include "menu/apps/TAppConfigurationItem.h"
#include "menu/shell/KeyCombination.h"
#include "platform/core/Defaults.h"
#include "platform/x11/GlobalHotKeys.h"

#include <nlohmann/json_fwd.hpp>

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo::menu {

// One capture that can carry a global hot key: a target of one sibling application. Its identity
// is id(). Main thread only.
class ShortcutAction {
public:
    ShortcutAction(QString title, TApp app, std::vector<TAppConfigurationItem> configuration,
                   std::optional<KeyCombination> keyCombo, std::optional<KeyCombination> defaultKeyCombo);

    // The title, translated when the built-in action was made, or as stored.
    const QString& title() const { return title_; }
    const TApp& app() const { return app_; }
    const std::vector<TAppConfigurationItem>& configuration() const { return configuration_; }
    // None: unassigned.
    const std::optional<KeyCombination>& keyCombo() const { return keyCombo_; }
    void setKeyCombo(std::optional<KeyCombination> keyCombo) { keyCombo_ = keyCombo; }
    // What "use the default" restores: the built-in combination, or the stored one of an action
    // read from the store.
    const std::optional<KeyCombination>& defaultKeyCombo() const { return defaultKeyCombo_; }
    // The live registration of keyCombo(); replacing or clearing it unregisters the old one.
    plat::x11::GlobalHotKey* hotkey() const { return hotkey_.get(); }
    void setHotkey(std::unique_ptr<plat::x11::GlobalHotKey> hotkey) { hotkey_ = std::move(hotkey); }

    // The application's scheme, "-", then each item's key and value, joined with "+":
    // "tarvo-video-targetcrop".
    QString id() const;

    // Asks the application to capture this target, on the main screen, without a timer.
    void performCapture() const;

    // {"title", "app", "configuraiton", "keyComboDictionary"} (the misspelt member is the stored
    // form's own); an unassigned action stores {} as its combination.
    nlohmann::json toJson() const;
    // Reads a stored action; its combination becomes its default too. Throws JsonRecordError
    // when a member is missing or malformed.
    static std::shared_ptr<ShortcutAction> fromJson(const nlohmann::json& json);

private:
    QString title_;
    TApp app_;
    std::vector<TAppConfigurationItem> configuration_;
    std::optional<KeyCombination> keyCombo_;
    std::optional<KeyCombination> defaultKeyCombo_;
    std::unique_ptr<plat::x11::GlobalHotKey> hotkey_;
};

using ShortcutActions = std::vector<std::shared_ptr<ShortcutAction>>;

// Whether a newly recorded combination may be saved for an action: only valid ones may.
enum class KeyComboValidity {
    modifierRequired,       // a key other than F13 to F20 needs a modifier
    takenByAnotherProgram,  // another program holds it now
    usedByApp,              // another listed action has it
    commonlyUsed,           // ordinary programs use it for their own commands
    valid,
};

// The text key of a validity's message; empty for valid.
QString validityMessageKey(KeyComboValidity validity);

// The ten capture shortcuts: which combination starts which capture, stored in Tarvo Menu's own
// defaults under "hotKeys" and registered as global hot keys. Made once at start-up; the split
// into personal and team actions follows the applications installed then. A combination fires
// when it is released. Main thread only.
class HotKeyModel {
public:
    static constexpr auto kStoreKey = "hotKeys";

    struct Dependencies {
        // Tarvo Menu's own defaults.
        plat::Defaults defaults;
        // Whether an application is there to take a URL of its scheme.
        std::function<bool(const QUrl& url)> canOpenURL;
        plat::x11::GlobalHotKeys* hotKeys = nullptr;
        // Starts an action's capture (ShortcutAction::performCapture in the program).
        std::function<void(const ShortcutAction& action)> capture;

        static Dependencies standard();
    };

    // Builds the ten built-in actions, reads the store, merges, splits by the installed
    // applications and registers every listed action that has a combination.
    explicit HotKeyModel(Dependencies dependencies);
    ~HotKeyModel();
    HotKeyModel(const HotKeyModel&) = delete;
    HotKeyModel& operator=(const HotKeyModel&) = delete;

    // Makes the process's one model, which shared() answers while it lives.
    static std::unique_ptr<HotKeyModel> makeShared(Dependencies dependencies);
    // The model makeShared() made; asking before that is a programming error.
    static HotKeyModel& shared();

    // The ten built-in actions with their built-in combinations, in their fixed order.
    const ShortcutActions& baseShortcutActions() const { return baseShortcutActions_; }
    // The effective actions of the installed personal applications, then of the team ones.
    const ShortcutActions& shortcutActions() const { return shortcutActions_; }
    const ShortcutActions& ploxaShortcutActions() const { return ploxaShortcutActions_; }
    // The listed action of this application and configuration, if any.
    std::shared_ptr<ShortcutAction> action(const TApp& app,
                                           const std::vector<TAppConfigurationItem>& configuration) const;

    bool isPaused() const { return isPaused_; }
    // While paused every registration lets its combination go, so that a combination being
    // recorded reaches the recorder.
    void setPaused(bool paused);

    // Registers the action's combination (replacing its registration), or clears the registration
    // of an unassigned action. A new registration starts unpaused.
    void registerHotKey(const std::shared_ptr<ShortcutAction>& action);

    // Stores the listed actions, then the stored ones of applications not installed now.
    void saveShortcuts();

    KeyComboValidity validateKeyCombo(const KeyCombination& combination, const ShortcutAction& action) const;

    // Why global shortcuts cannot work in this session (a Wayland session, no X display); empty
    // while they can.
    QString unavailableReason() const;

private:
    Dependencies dependencies_;
    ShortcutActions baseShortcutActions_;
    ShortcutActions shortcutActions_;
    ShortcutActions ploxaShortcutActions_;
    // Stored actions of applications that are not installed now, written back as they were read.
    std::vector<nlohmann::json> keptStoredActions_;
    bool isPaused_ = false;
};

// The built-in actions, in their fixed order, with their built-in combinations.
ShortcutActions builtInShortcutActions();
// Each built-in action replaced by the first stored action of the same id; stored actions of no
// built-in id are dropped.
ShortcutActions mergeShortcutActions(const ShortcutActions& builtIns, const ShortcutActions& stored);
// The stored "hotKeys" array, read entry by entry: a damaged entry is skipped (and logged), the
// others are kept. Not an array: nothing.
ShortcutActions decodeStoredShortcutActions(const QByteArray& data);

}  // namespace tarvo::menu
