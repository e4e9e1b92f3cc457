#pragma once

namespace plat {

// Panels of the desktop's own settings that a user is sent to when a device is refused.
enum class SettingsPanel { sound, camera };

// Whether this desktop has a settings program that shows the panel.
bool canOpenSettingsPanel(SettingsPanel panel);
// Starts that program, detached from this process; false when there is none or it did not start.
bool openSettingsPanel(SettingsPanel panel);

}  // namespace plat
